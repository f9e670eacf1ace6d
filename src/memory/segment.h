// The segment allocator: one arena of conventional memory taken from MS-DOS
// at the first request; lasting blocks with a one-paragraph header carved
// from its top, temporary blocks stacked from its bottom.
#pragma once

#include <stdint.h>

#include "common/types.h"

// Paragraph address of a block; the block starts at offset 0; 0 is no block.
using SegmentHandle = uint16_t;

// Owner tags a caller puts in owner_tag before a lasting allocation.
constexpr uint16_t kOwnerPatterns = 4;
constexpr uint16_t kOwnerBufferedFile = 6;
constexpr uint16_t kOwnerMemberStream = 7;
constexpr uint16_t kOwnerVoiceBuffer = 8;
constexpr uint16_t kOwnerEffectBuffer = 9;

// The tag the next lasting allocation records; every allocation resets it to 0.
extern uint16_t owner_tag;

SegmentHandle seg_alloc(uint16_t bytes);
SegmentHandle seg_alloc_paragraphs(uint16_t paragraphs);
void seg_free(SegmentHandle handle);
// 0 and the block's segment in *segment, or kResultNoMemory.
ResultCode temp_alloc(uint16_t bytes, uint16_t* segment);
void temp_release(uint16_t segment);

// The module variables, for tests.
struct SegmentState {
    uint16_t arena_start;
    uint16_t arena_end;
    uint16_t temp_top;
    uint16_t heap_bottom;
    uint16_t first_free;
    bool operator==(const SegmentState&) const = default;
};
SegmentState segment_state();

void segment_reset();
