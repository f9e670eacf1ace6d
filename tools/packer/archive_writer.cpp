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

uint8_t scramble(uint8_t plain, uint8_t key) { return static_cast<uint8_t>(image::rotate4(plain) ^ key); }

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
    if (image::archive_start(program) != program.size()) {
        throw PackError("the program is " + std::to_string(program.size()) + " bytes, its header says " +
                        std::to_string(image::archive_start(program)));
    }
    Bytes out = program;
    Bytes archive = build_archive(members, key);
    out.insert(out.end(), archive.begin(), archive.end());
    return out;
}

}  // namespace pack
