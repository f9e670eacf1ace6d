// The archive appended to the program image: a plain run of members, each a
// 32-byte MemberHeader and its data, found by name and opened as a member
// stream. The layout constants here are shared with the packer.
#pragma once

#include <stdint.h>

#include "memory/segment.h"

// MemberHeader, little-endian:
//   0   method        0 stored, 1 run-length coded
//   1   method check  complement of byte 0
//   2   flags         bit 0 scrambled, bit 1 name stored complemented
//   3   name          13 bytes, NUL-terminated, NUL-filled
//   16  stored size   32 bits
//   20  unpacked size 32 bits
//   24  time, 26 date MS-DOS packed form (not read)
//   28  reserved      32 bits, 0
constexpr uint16_t kMemberHeaderBytes = 32;
constexpr uint16_t kHeaderMethod = 0;
constexpr uint16_t kHeaderMethodCheck = 1;
constexpr uint16_t kHeaderFlags = 2;
constexpr uint16_t kHeaderName = 3;
constexpr uint16_t kHeaderNameBytes = 13;
constexpr uint16_t kHeaderStoredSize = 16;
constexpr uint16_t kHeaderUnpackedSize = 20;
constexpr uint16_t kHeaderTime = 24;
constexpr uint16_t kHeaderDate = 26;
constexpr uint16_t kHeaderReserved = 28;

constexpr uint8_t kMethodStored = 0;
constexpr uint8_t kMethodRunLength = 1;
constexpr uint8_t kMemberFlagScrambled = 0x01;
constexpr uint8_t kMemberFlagNameComplemented = 0x02;

// The scrambling key the archive is written with (archive_key starts here).
constexpr uint8_t kArchiveKeyDefault = 0xA7;

// archive_status: why the last lookup failed.
constexpr uint16_t kArchiveCannotOpen = 1;    // the archive file cannot be opened
constexpr uint16_t kArchiveNoSuchMember = 2;  // the walk reached the end of the file
constexpr uint16_t kArchiveNoMemory = 3;      // no block for the stream or its reader
constexpr uint16_t kArchiveBadMethod = 5;     // found, but neither stored nor run-length
constexpr uint16_t kArchiveDamaged = 6;       // a header's method check fails
constexpr uint16_t kArchiveShortImage = 7;    // ".exe" with fewer than 6 bytes
constexpr uint16_t kArchiveNoM = 10;          // ".exe" whose first byte is not 'M'
constexpr uint16_t kArchiveNoZ = 11;          // ".exe" whose second byte is not 'Z'

extern uint16_t archive_status;

// An open member stream on the member `name` of the archive at `path`, or 0
// with archive_status set.
SegmentHandle archive_member_open(const char* name, const char* path);
// The walk: 0 when found (header holds it, name decoded, and the stream's
// reader stands at its first data byte), else the status value.
uint16_t archive_find_member(const char* name, const char* path, SegmentHandle stream, uint8_t* header);
// Byte-wise equality up to the NUL with a to z folded to A to Z.
bool archive_name_equal(const char* a, const char* b);

void archive_reset();
