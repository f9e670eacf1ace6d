// The archive behind a program image, read by host code (the packer's
// listing, the plain-line screen's digit font): where it starts behind the MZ
// load image, its members, and their contents as a reader gets them. The
// program itself reads the same format through its member streams.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace image {

using Bytes = std::vector<uint8_t>;

// A damaged archive, or an image whose header cannot be read.
struct ArchiveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The reading rule: a pair at the very end stands for its byte once.
Bytes rle_decode(const Bytes& stored);
// A stored byte s stands for the plain byte (s XOR key) rotated by 4.
uint8_t descramble(uint8_t stored, uint8_t key);
// The byte with its two halves swapped, both ways of the scrambling.
uint8_t rotate4(uint8_t v);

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
// Every member from `start` to the end; throws ArchiveError on a damaged header
// or a member that runs past the end of the file.
std::vector<ListedMember> list_archive(const Bytes& file, uint32_t start);
// The member's contents as a reader gets them.
Bytes unpack_member(const Bytes& file, const ListedMember& member, uint8_t key);

}  // namespace image
