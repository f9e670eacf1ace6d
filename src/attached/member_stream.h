// Reading an archive member as a stream of bytes: a BufferedFile reads the
// archive file through a 512-byte buffer, a MemberStream on top of it
// delivers the member's bytes, descrambled and run-length decoded as its
// header says. Both live in allocator blocks; their fields are in the
// machine's memory at offset 0 of the block.
#pragma once

#include <stdint.h>

#include "memory/segment.h"
#include "platform/platform.h"

// The scrambling key; it must be the one the archive was written with.
extern uint8_t archive_key;
// Size of a BufferedFile's buffer.
extern uint16_t buffered_capacity;

// Buffered file over an MS-DOS handle.
SegmentHandle buffered_open(const char* name);
int16_t buffered_refill(SegmentHandle file);
int16_t buffered_getc(SegmentHandle file);
int16_t buffered_read(SegmentHandle file, void* destination, int16_t count);
int16_t buffered_skip(SegmentHandle file, uint32_t count);
int16_t buffered_seek(SegmentHandle file, uint32_t offset, uint8_t method);
void buffered_close(SegmentHandle file);

// The byte readers a stream's two slots hold.
enum class ByteReader : uint16_t {
    kNone = 0,
    kStored = 1,
    kDescrambled = 2,
    kRunLength = 3,
};

// Bytes of a MemberStream block.
constexpr uint16_t kMemberStreamBytes = 32;

// Chooses the readers from a 32-byte MemberHeader and resets the counters;
// -1 for a method other than stored and run-length.
int16_t member_stream_setup(SegmentHandle stream, const uint8_t* header);
int16_t read_stored(SegmentHandle stream);
int16_t read_descrambled(SegmentHandle stream);
int16_t read_rle(SegmentHandle stream);
uint16_t member_read(SegmentHandle stream, FarAddress destination, uint16_t count);
uint32_t member_skip(SegmentHandle stream, uint32_t count);
int16_t member_rewind(SegmentHandle stream);
void member_close(SegmentHandle stream);

// The fields the lookup sets on a stream it builds.
void member_stream_set_file(SegmentHandle stream, SegmentHandle file);
void member_stream_set_data_offset(SegmentHandle stream, uint32_t offset);

// The fields, for the lookup, the interception and tests.
struct BufferedFileFields {
    uint16_t handle;
    uint16_t left;
    uint16_t next_index;
    uint16_t capacity;
};
BufferedFileFields buffered_fields(SegmentHandle file);

struct MemberStreamFields {
    SegmentHandle file;
    ByteReader next_byte;
    ByteReader raw_byte;
    uint32_t stored_size;
    uint32_t raw_taken;
    uint32_t data_offset;
    uint32_t position;
    uint32_t unpacked_size;
    uint16_t run_left;
    uint16_t last_byte;
    uint8_t key;
};
MemberStreamFields member_stream_fields(SegmentHandle stream);

void member_stream_reset();
