// The pattern store: four-plane bitmaps by number, drawn opaque or magnified.
#pragma once

#include <stdint.h>

#include "common/types.h"
#include "platform/platform.h"

// High byte width in bytes, low byte height in lines.
using PatternSize = uint16_t;

ResultCode pattern_register(PatternSize size, FarAddress data, uint16_t colour_key);
void pattern_put_opaque(int16_t x, int16_t y, uint16_t number);
void pattern_put_magnified(int16_t x, int16_t y, uint16_t number, int16_t n);
uint16_t pattern_count_value();
// The table entry of a number, and the work block's segment (0 until the first registration).
uint16_t pattern_segment(uint16_t number);
PatternSize pattern_size(uint16_t number);
uint16_t pattern_work_block_value();

void pattern_reset();
