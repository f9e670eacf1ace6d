// Writing the archive that stands behind the program image: the run-length
// coding, the scrambling, the member headers, and the small MS-DOS program
// that stands in front of the archive. Reading it back is image/archive_file.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/archive_file.h"

namespace pack {

using image::Bytes;

// Bad input to the packer: a name that does not fit, a damaged archive.
using PackError = image::ArchiveError;

// MS-DOS packed time (seconds in steps of two) and date (years from 1980).
uint16_t dos_time(int hour, int minute, int second);
uint16_t dos_date(int year, int month, int day);
// The time stamp every shipped member carries, so that builds are reproducible.
extern const uint16_t kShippedTime;  // 22:18:24
extern const uint16_t kShippedDate;  // 14 April 1996

Bytes rle_encode(const Bytes& plain);
// A plain byte p is stored as s with (s XOR key) rotated by 4 equal to p.
uint8_t scramble(uint8_t plain, uint8_t key);

enum class Method : uint8_t { kStored = 0, kRunLength = 1 };

struct Member {
    std::string name;  // at most 12 characters
    Method method = Method::kStored;
    bool scrambled = false;
    bool complemented_name = false;
    Bytes contents;
    uint16_t time = kShippedTime;
    uint16_t date = kShippedDate;
};

// The header and the stored bytes of one member.
Bytes encode_member(const Member& member, uint8_t key);
Bytes build_archive(const std::vector<Member>& members, uint8_t key);
// The MS-DOS program that runs when VELMOX.EXE is started on a real machine.
Bytes stub_program();
// stub_program() followed by the archive.
Bytes build_image(const std::vector<Member>& members, uint8_t key);
// An MS-DOS program followed by the archive. The program must end where its
// header says its load image ends, or the archive would not be found there.
Bytes build_image(const Bytes& program, const std::vector<Member>& members, uint8_t key);

}  // namespace pack
