// The program loader on small malformed MZ images: each header its reader
// must refuse, with the reason, the edges it must still accept, and the
// memory it gives an odd but valid header.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/msdos/loader.h"
#include "support/machine_fixture.h"

namespace {

// A one-page image: a 32-byte header (room for one relocation entry at 1Ch)
// and a load module of 480 bytes, so the whole last page counts (02h = 0).
constexpr size_t kModuleBytes = 0x1E0;

struct ImageCase {
    const char* what;
    std::vector<std::pair<size_t, uint16_t>> words;  // header words set over the good image: offset, value
    const char* refusal;                             // a part of the message; null: accepted
};

std::string image_of(const ImageCase& c) {
    std::string bytes(0x20 + kModuleBytes, '\x90');
    auto put = [&](size_t at, uint16_t value) {
        bytes[at] = static_cast<char>(value & 0xFF);
        bytes[at + 1] = static_cast<char>(value >> 8);
    };
    for (size_t at = 0; at < 0x20; at += 2) put(at, 0);
    put(0x00, 'M' | ('Z' << 8));
    put(0x04, 1);     // one page
    put(0x08, 2);     // header paragraphs
    put(0x10, 0x100); // SP
    put(0x18, 0x1C);  // the relocation table
    for (auto [at, value] : c.words) put(at, value);
    return bytes;
}

constexpr const char* kSizes = "the MZ header's sizes make no sense";
constexpr const char* kTable = "the relocation table lies outside the MZ header";
constexpr const char* kEntry = "a relocation points outside the load module";

const ImageCase kCases[] = {
    {"the good image", {}, nullptr},
    {"the signature written ZM", {{0x00, 'Z' | ('M' << 8)}}, nullptr},
    {"a last page of 513 bytes", {{0x02, 513}}, kSizes},
    {"a last page but no pages", {{0x02, 16}, {0x04, 0}}, kSizes},
    {"a header shorter than its own words", {{0x08, 1}}, kSizes},
    {"a header longer than the load part", {{0x08, 0x21}}, kSizes},
    {"a header that is the whole load part", {{0x08, 0x20}}, nullptr},
    {"a table reaching past the header", {{0x06, 1}, {0x18, 0x1E}}, kTable},
    {"a table past the end of the file", {{0x06, 1}, {0x18, 0xFFF0}}, kTable},
    {"more entries than the header holds", {{0x06, 2}}, kTable},
    {"an entry count with the table nowhere", {{0x06, 0xFFFF}, {0x18, 0xFFFF}}, kTable},
    {"no entries, the table anywhere", {{0x18, 0xFFFF}}, nullptr},
    {"an entry on the module's last word", {{0x06, 1}, {0x1C, kModuleBytes - 2}}, nullptr},
    {"an entry across the module's end", {{0x06, 1}, {0x1C, kModuleBytes - 1}}, kEntry},
    {"an entry past the module by its segment", {{0x06, 1}, {0x1E, kModuleBytes / 16}}, kEntry},
    {"an entry 64 KiB past the module, onto it in 16 bits", {{0x06, 1}, {0x1C, 0x0010}, {0x1E, 0x1000}}, kEntry},
};

class LoaderTest : public MachineTest {};

TEST_F(LoaderTest, MalformedHeadersAreRefusedWithTheirReason) {
    std::string folder = make_drive_c();
    for (const ImageCase& c : kCases) {
        write_host_file("CASE.EXE", image_of(c));
        try {
            msdos::ProgramImage image = msdos::read_image(folder + "/CASE.EXE");
            EXPECT_EQ(c.refusal, nullptr) << c.what << ": accepted";
            EXPECT_LE(image.load_module.size(), kModuleBytes) << c.what;
        } catch (const msdos::ImageError& e) {
            if (c.refusal == nullptr) {
                ADD_FAILURE() << c.what << ": refused with " << e.what;
            } else {
                EXPECT_NE(e.what.find(c.refusal), std::string::npos) << c.what << ": " << e.what;
            }
        }
    }
}

TEST_F(LoaderTest, AFileShorterThanTheHeadersWordsIsNoProgram) {
    std::string folder = make_drive_c();
    write_host_file("MZ.EXE", "MZ\x00\x01");
    try {
        msdos::read_image(folder + "/MZ.EXE");
        ADD_FAILURE() << "accepted";
    } catch (const msdos::ImageError& e) {
        EXPECT_NE(e.what.find("no MZ header"), std::string::npos) << e.what;
    }
}

// MS-DOS gives a program at least its minimum, also when the header's
// maximum is smaller: less would leave its data past the end of its block.
TEST_F(LoaderTest, AMaximumBelowTheMinimumGetsTheMinimum) {
    std::string folder = make_drive_c();
    write_host_file("CASE.EXE", image_of({"min 100h, max 10h", {{0x0A, 0x100}, {0x0C, 0x10}}, nullptr}));
    msdos::ProgramImage image = msdos::read_image(folder + "/CASE.EXE");
    msdos::LoadedProgram loaded = msdos::load_image(machine(), dos(), image, "C:\\CASE.EXE", {});
    EXPECT_EQ(loaded.block_paragraphs, 0x10 + image.module_paragraphs() + 0x100);
    EXPECT_EQ(machine().read16((uint32_t{loaded.psp} << 4) + 2), loaded.psp + loaded.block_paragraphs)
        << "the prefix's top of memory";
}

}  // namespace
