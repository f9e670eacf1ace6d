// Writing and reading the archive that stands behind the program image: the
// run-length coding, the scrambling, the member headers, and the small MS-DOS
// program that stands in front of the archive.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pack {

using Bytes = std::vector<uint8_t>;

// Bad input to the packer: a name that does not fit, a damaged archive.
struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// MS-DOS packed time (seconds in steps of two) and date (years from 1980).
uint16_t dos_time(int hour, int minute, int second);
uint16_t dos_date(int year, int month, int day);
// The time stamp every shipped member carries, so that builds are reproducible.
extern const uint16_t kShippedTime;  // 22:18:24
extern const uint16_t kShippedDate;  // 14 April 1996

Bytes rle_encode(const Bytes& plain);
// The reading rule: a pair at the very end stands for its byte once.
Bytes rle_decode(const Bytes& stored);
// A plain byte p is stored as s with (s XOR key) rotated by 4 equal to p.
uint8_t scramble(uint8_t plain, uint8_t key);
uint8_t descramble(uint8_t stored, uint8_t key);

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

// One member as found in an archive.
struct ListedMember {
    uint8_t method;
    uint8_t flags;
    std::string name;  // decoded
    uint32_t stored_size;
    uint32_t unpacked_size;
    uint16_t time;
    uint16_t date;
    uint32_t data_offset;  // in the file
};

// Member names compare with a to z folded to A to Z, as the program compares them.
bool names_equal(const std::string& a, const std::string& b);

// Where the archive starts: behind the load image for an MZ file, else at 0.
uint32_t archive_start(const Bytes& file);
// Every member from `start` to the end; throws PackError on a damaged header
// or a member that runs past the end of the file.
std::vector<ListedMember> list_archive(const Bytes& file, uint32_t start);
// The member's contents as a reader gets them.
Bytes unpack_member(const Bytes& file, const ListedMember& member, uint8_t key);

}  // namespace pack
