#include "archive_writer.h"

#include "attached/archive.h"

namespace pack {

namespace {

void put16(Bytes& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& out, size_t at, uint32_t v) {
    put16(out, at, static_cast<uint16_t>(v));
    put16(out, at + 2, static_cast<uint16_t>(v >> 16));
}

uint16_t get16(const Bytes& in, size_t at) { return static_cast<uint16_t>(in[at] | (in[at + 1] << 8)); }

uint32_t get32(const Bytes& in, size_t at) { return get16(in, at) | (static_cast<uint32_t>(get16(in, at + 2)) << 16); }

uint8_t rotate4(uint8_t v) { return static_cast<uint8_t>((v << 4) | (v >> 4)); }

// The program in front of the archive, loaded at offset 0 of its segment:
//   0000  0E        push cs
//   0001  1F        pop  ds             ; the text is in the code segment
//   0002  BA 0E 00  mov  dx, 000Eh      ; offset of the text below
//   0005  B4 09     mov  ah, 09h        ; MS-DOS: write a "$"-terminated text
//   0007  CD 21     int  21h
//   0009  B8 01 4C  mov  ax, 4C01h      ; MS-DOS: end with status 1
//   000C  CD 21     int  21h
//   000E  text
const uint8_t kStubCode[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
const char kStubText[] = "This program needs the VELMOX machine.\r\n$";
constexpr uint16_t kStubHeaderParagraphs = 2;  // the 28 header bytes, padded to 32
constexpr uint16_t kStubStackParagraphs = 16;

}  // namespace

uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

uint16_t dos_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

const uint16_t kShippedTime = dos_time(22, 18, 24);
const uint16_t kShippedDate = dos_date(1996, 4, 14);

Bytes rle_encode(const Bytes& plain) {
    Bytes out;
    size_t i = 0;
    while (i < plain.size()) {
        uint8_t b = plain[i];
        size_t run = 1;
        while (i + run < plain.size() && plain[i + run] == b) ++run;
        // Runs are maximal, so the byte differs from the one before it and
        // stands for itself; each further equal byte carries a count.
        out.push_back(b);
        size_t rest = run - 1;
        while (rest > 0) {
            size_t group = rest < 256 ? rest : 256;
            out.push_back(b);
            out.push_back(static_cast<uint8_t>(group - 1));
            rest -= group;
        }
        i += run;
    }
    return out;
}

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

uint8_t scramble(uint8_t plain, uint8_t key) { return static_cast<uint8_t>(rotate4(plain) ^ key); }

uint8_t descramble(uint8_t stored, uint8_t key) { return rotate4(static_cast<uint8_t>(stored ^ key)); }

Bytes encode_member(const Member& member, uint8_t key) {
    if (member.name.empty() || member.name.size() >= kHeaderNameBytes) {
        throw PackError("member name \"" + member.name + "\" must have 1 to 12 characters");
    }
    if (member.name.find('\0') != std::string::npos) throw PackError("member name contains a NUL byte");
    if (member.complemented_name && member.name.find('\xFF') != std::string::npos) {
        throw PackError("member name \"" + member.name + "\" cannot be complemented: a byte FFh would end it");
    }
    if (member.contents.size() > UINT32_MAX) throw PackError("member \"" + member.name + "\" is too large");

    Bytes stored = member.method == Method::kRunLength ? rle_encode(member.contents) : member.contents;
    if (member.scrambled) {
        for (uint8_t& b : stored) b = scramble(b, key);
    }

    Bytes out(kMemberHeaderBytes, 0);
    out[kHeaderMethod] = static_cast<uint8_t>(member.method);
    out[kHeaderMethodCheck] = static_cast<uint8_t>(~static_cast<uint8_t>(member.method));
    out[kHeaderFlags] = static_cast<uint8_t>((member.scrambled ? kMemberFlagScrambled : 0) |
                                             (member.complemented_name ? kMemberFlagNameComplemented : 0));
    for (size_t i = 0; i < member.name.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(member.name[i]);
        out[kHeaderName + i] = member.complemented_name ? static_cast<uint8_t>(~c) : c;
    }
    put32(out, kHeaderStoredSize, static_cast<uint32_t>(stored.size()));
    put32(out, kHeaderUnpackedSize, static_cast<uint32_t>(member.contents.size()));
    put16(out, kHeaderTime, member.time);
    put16(out, kHeaderDate, member.date);
    out.insert(out.end(), stored.begin(), stored.end());
    return out;
}

Bytes build_archive(const std::vector<Member>& members, uint8_t key) {
    Bytes out;
    for (const Member& m : members) {
        Bytes one = encode_member(m, key);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

Bytes stub_program() {
    Bytes code(std::begin(kStubCode), std::end(kStubCode));
    code.insert(code.end(), kStubText, kStubText + sizeof kStubText - 1);
    const uint16_t header_bytes = kStubHeaderParagraphs * 16;
    const uint32_t image_bytes = header_bytes + static_cast<uint32_t>(code.size());
    const uint16_t code_paragraphs = static_cast<uint16_t>((code.size() + 15) / 16);

    // MZ header:
    //   00 'MZ'            02 bytes in the last page   04 pages (512 bytes)
    //   06 relocations     08 header paragraphs        0A/0C min/max extra paragraphs
    //   0E SS, 10 SP       12 checksum                 14 IP, 16 CS
    //   18 relocation table offset                     1A overlay number
    Bytes out(header_bytes, 0);
    out[0] = 'M';
    out[1] = 'Z';
    put16(out, 0x02, static_cast<uint16_t>(image_bytes % 512));
    put16(out, 0x04, static_cast<uint16_t>((image_bytes + 511) / 512));
    put16(out, 0x06, 0);
    put16(out, 0x08, kStubHeaderParagraphs);
    put16(out, 0x0A, kStubStackParagraphs);
    put16(out, 0x0C, 0xFFFF);
    // The stack sits in the extra paragraphs right behind the code.
    put16(out, 0x0E, code_paragraphs);
    put16(out, 0x10, kStubStackParagraphs * 16);
    put16(out, 0x12, 0);
    put16(out, 0x14, 0);
    put16(out, 0x16, 0);
    put16(out, 0x18, 0x1C);
    put16(out, 0x1A, 0);
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

Bytes build_image(const std::vector<Member>& members, uint8_t key) { return build_image(stub_program(), members, key); }

Bytes build_image(const Bytes& program, const std::vector<Member>& members, uint8_t key) {
    if (program.size() < 0x1C || program[0] != 'M' || program[1] != 'Z') throw PackError("the program is no MS-DOS program");
    if (archive_start(program) != program.size()) {
        throw PackError("the program is " + std::to_string(program.size()) + " bytes, its header says " +
                        std::to_string(archive_start(program)));
    }
    Bytes out = program;
    Bytes archive = build_archive(members, key);
    out.insert(out.end(), archive.begin(), archive.end());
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

uint32_t archive_start(const Bytes& file) {
    if (file.size() < 6 || file[0] != 'M' || file[1] != 'Z') return 0;
    uint16_t last_page = get16(file, 2);
    uint16_t pages = get16(file, 4);
    if (pages == 0) throw PackError("MZ header with 0 pages");
    return last_page == 0 ? uint32_t{pages} * 512 : (uint32_t{pages} - 1) * 512 + last_page;
}

std::vector<ListedMember> list_archive(const Bytes& file, uint32_t start) {
    std::vector<ListedMember> out;
    uint64_t at = start;
    while (at + kMemberHeaderBytes <= file.size()) {
        if ((file[at + kHeaderMethod] ^ file[at + kHeaderMethodCheck]) != 0xFF) {
            throw PackError("damaged member header at offset " + std::to_string(at));
        }
        ListedMember m{};
        m.method = file[at + kHeaderMethod];
        m.flags = file[at + kHeaderFlags];
        for (size_t i = 0; i < kHeaderNameBytes; ++i) {
            uint8_t c = file[at + kHeaderName + i];
            if (c == 0) break;
            m.name.push_back(static_cast<char>((m.flags & kMemberFlagNameComplemented) ? ~c : c));
        }
        m.stored_size = get32(file, at + kHeaderStoredSize);
        m.unpacked_size = get32(file, at + kHeaderUnpackedSize);
        m.time = get16(file, at + kHeaderTime);
        m.date = get16(file, at + kHeaderDate);
        m.data_offset = static_cast<uint32_t>(at + kMemberHeaderBytes);
        if (m.data_offset + uint64_t{m.stored_size} > file.size()) {
            throw PackError("member \"" + m.name + "\" runs past the end of the file");
        }
        out.push_back(m);
        at = m.data_offset + uint64_t{m.stored_size};
    }
    return out;
}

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
            throw PackError("member \"" + member.name + "\" has unknown method " + std::to_string(member.method));
    }
}

}  // namespace pack
