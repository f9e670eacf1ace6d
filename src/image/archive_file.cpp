/*
 * Reads an archive held wholly in memory. archive_start finds the offset of the first member,
 * list_archive walks from there header by header and records where each member's data lies, and
 * unpack_member uses such a record to cut out the bytes, undo the scrambling and then the
 * run-length coding. Nothing is kept between calls, and damage is reported by throwing
 * ArchiveError.
 */
#include "image/archive_file.h"

#include "attached/archive.h"

namespace image {

namespace {

uint16_t get16(const Bytes& in, size_t at) { return static_cast<uint16_t>(in[at] | (in[at + 1] << 8)); }

uint32_t get32(const Bytes& in, size_t at) { return get16(in, at) | (static_cast<uint32_t>(get16(in, at + 2)) << 16); }

}  // namespace

uint8_t rotate4(uint8_t v) { return static_cast<uint8_t>((v << 4) | (v >> 4)); }

uint8_t descramble(uint8_t stored, uint8_t key) { return rotate4(static_cast<uint8_t>(stored ^ key)); }

// A byte equal to the one before it is followed by a count: hex 41 41 03 gives one 41, then 3 + 1
// more, five in all. last survives the run, so another 41 right after it takes a count again.
Bytes rle_decode(const Bytes& stored) {
    Bytes out;
    int last = -1;
    for (size_t i = 0; i < stored.size(); ++i) {
        uint8_t b = stored[i];
        if (b != last) {
            out.push_back(b);
            last = b;
            continue;
        }
        if (i + 1 == stored.size()) {
            out.push_back(b);
            break;
        }
        out.insert(out.end(), static_cast<size_t>(stored[++i]) + 1, b);
    }
    return out;
}

bool names_equal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// The header counts 512-byte pages: 3 pages with 16 bytes in the last give 2 * 512 + 16 = 1040. A
// last-page value of 0 means that page is full.
uint32_t archive_start(const Bytes& file) {
    if (file.size() < 6 || file[0] != 'M' || file[1] != 'Z') return 0;
    uint16_t last_page = get16(file, 2);
    uint16_t pages = get16(file, 4);
    if (pages == 0) throw ArchiveError("MZ header with 0 pages");
    return last_page == 0 ? uint32_t{pages} * 512 : (uint32_t{pages} - 1) * 512 + last_page;
}

std::vector<ListedMember> list_archive(const Bytes& file, uint32_t start) {
    std::vector<ListedMember> out;
    uint64_t at = start;
    while (at + kMemberHeaderBytes <= file.size()) {
        if ((file[at + kHeaderMethod] ^ file[at + kHeaderMethodCheck]) != 0xFF) {
            throw ArchiveError("damaged member header at offset " + std::to_string(at));
        }
        ListedMember m{};
        m.method = file[at + kHeaderMethod];
        m.flags = file[at + kHeaderFlags];
        for (size_t i = 0; i < kHeaderNameBytes; ++i) {
            uint8_t c = file[at + kHeaderName + i];
            // Tested before complementing, so the terminator is a stored 0 even in a complemented
            // name.
            if (c == 0) break;
            m.name.push_back(static_cast<char>((m.flags & kMemberFlagNameComplemented) ? ~c : c));
        }
        m.stored_size = get32(file, at + kHeaderStoredSize);
        m.unpacked_size = get32(file, at + kHeaderUnpackedSize);
        m.time = get16(file, at + kHeaderTime);
        m.date = get16(file, at + kHeaderDate);
        m.data_offset = static_cast<uint32_t>(at + kMemberHeaderBytes);
        // Summed in 64 bits, since a huge stored_size could wrap a 32-bit sum and pass the test.
        if (m.data_offset + uint64_t{m.stored_size} > file.size()) {
            throw ArchiveError("member \"" + m.name + "\" runs past the end of the file");
        }
        out.push_back(m);
        at = m.data_offset + uint64_t{m.stored_size};
    }
    return out;
}

// The member must come from listing this same file, as its range is not checked again here.
Bytes unpack_member(const Bytes& file, const ListedMember& member, uint8_t key) {
    Bytes stored(file.begin() + member.data_offset, file.begin() + member.data_offset + member.stored_size);
    if (member.flags & kMemberFlagScrambled) {
        for (uint8_t& b : stored) b = descramble(b, key);
    }
    switch (member.method) {
        case kMethodStored:
            return stored;
        case kMethodRunLength:
            return rle_decode(stored);
        default:
            throw ArchiveError("member \"" + member.name + "\" has unknown method " + std::to_string(member.method));
    }
}

}  // namespace image
