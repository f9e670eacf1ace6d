// The BFNT reader: what it registers from a font file on drive C:, and that
// every refusal leaves no file open, no temporary space taken and nothing
// registered that should not be.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "font/bfnt.h"
#include "graphics/graphics.h"
#include "graphics/pattern.h"
#include "memory/segment.h"
#include "platform/transfer_area.h"
#include "support/bfnt_builder.h"
#include "support/machine_fixture.h"

namespace {

// One extension entry: tag, bytes 1..3, padding, and the size of the next entry last.
std::string entry(uint8_t tag, uint8_t byte3, uint16_t bytes, uint16_t next_bytes) {
    // The string starts zero-filled, so the bytes no line below sets stay 0. `bytes` must be at
    // least 6, or the size field in the last two bytes would overlap byte 3.
    std::string e(bytes, '\0');
    e[0] = static_cast<char>(tag);
    e[3] = static_cast<char>(byte3);
    // Low byte first: entry(0x01, 0x07, 6, 10) gives 01 00 00 07 0A 00. A next size of 0 ends the
    // chain.
    e[bytes - 2] = static_cast<char>(next_bytes & 0xFF);
    e[bytes - 1] = static_cast<char>(next_bytes >> 8);
    return e;
}

// Tests build a file, pass it to load() and then read the registered patterns back from simulated
// memory. Each stored pattern is a mask plane followed by four colour planes, all of the same
// size.
class FontTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        make_drive_c();
        // A temporary block held across the load: the reader must give back
        // exactly what it took, not more.
        ASSERT_EQ(temp_alloc(16, &held_), 0);
        // Taken after the held block is allocated, so a reader that released one block too many
        // shows up as clearly as one that kept its buffers.
        temp_top_before_ = segment_state().temp_top;
    }

    // Returns the reader's result untouched: the number of glyphs registered when the whole file
    // was taken, or a result code. The name is fixed, so a second load in one test goes through
    // the same file name.
    ResultCode load(const std::string& bytes) {
        write_host_file("FONT.BFT", bytes);
        return font_load_bfnt("FONT.BFT");
    }

    // What must hold after every call, whatever its result.
    void expect_nothing_left_behind() {
        // EXPECT, not ASSERT, so that a file left open does not hide temporary space that was also
        // kept.
        EXPECT_EQ(dos().open_file_count(), 0);
        EXPECT_EQ(segment_state().temp_top, temp_top_before_);
    }

    // Offsets count from the start of the pattern's own segment, where the mask plane begins.
    uint8_t block_byte(uint16_t number, uint16_t offset) {
        return far_read8(far_address(pattern_segment(number), offset));
    }
    // Colour of pixel (x, y) of a registered pattern, from its four stored planes.
    int stored_colour(uint16_t number, int x, int y) {
        // The size word holds the width in bytes in its high byte and the height in rows in its
        // low byte: 0A80h is 80 pixels by 128 rows.
        const uint16_t w = pattern_size(number) >> 8;
        const uint16_t plane = static_cast<uint16_t>(w * (pattern_size(number) & 0xFF));
        // In a 24 x 5 pattern a plane is 15 bytes, and pixel (10, 2) lies in byte 2 * 3 + 1 = 7 of
        // it, at bit 5, because the leftmost pixel of a byte is bit 7.
        const uint16_t at = static_cast<uint16_t>(y * w + x / 8);
        int colour = 0;
        for (int q = 0; q < 4; ++q) {
            // q + 1 steps over the mask plane. Plane q supplies bit q of the colour, so set bits
            // in planes 1 and 3 give 10.
            colour |= ((block_byte(number, static_cast<uint16_t>(plane * (q + 1) + at)) >> (7 - x % 8)) & 1) << q;
        }
        return colour;
    }
    // The mask comes first in the block, so no plane offset is added. A set bit marks a pixel that
    // is drawn, a clear one a transparent pixel.
    int mask_bit(uint16_t number, int x, int y) {
        const uint16_t w = pattern_size(number) >> 8;
        return (block_byte(number, static_cast<uint16_t>(y * w + x / 8)) >> (7 - x % 8)) & 1;
    }
    // Every pixel of every glyph registered from `font` as patterns first.. on.
    void expect_glyphs_registered(const BfntBuilder& font, uint16_t first_number, int count) {
        for (int g = 0; g < count; ++g) {
            const uint16_t n = static_cast<uint16_t>(first_number + g);
            // Checked before any pixel, because stored_colour works out its offsets from this
            // size. A failed ASSERT leaves this helper, not the test that called it.
            ASSERT_EQ(pattern_size(n), static_cast<PatternSize>(((font.width / 8) << 8) | font.height));
            for (int y = 0; y < font.height; ++y) {
                // Rounds the width down to whole bytes: a font 21 pixels wide is compared over 16
                // pixels.
                for (int x = 0; x < (font.width / 8) * 8; ++x) {
                    ASSERT_EQ(stored_colour(n, x, y), font.pixel(g, x, y)) << "glyph " << g << " pixel " << x << "," << y;
                }
            }
        }
    }

    // Receives the block taken in SetUp. No test here gives it back, so it stays below whatever
    // the reader allocates.
    uint16_t held_ = 0;
    uint16_t temp_top_before_ = 0;
};

// A file that cannot be opened gives an empty string rather than an error, so callers must check
// the size.
std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// --- the shipped font --------------------------------------------------------

TEST_F(FontTest, ShippedFontBecomesPatternsZeroToNine) {
    const std::string shipped = read_host_file(VELMOX_BINARY_DIR "/velmox.bft");
    // 32 header bytes plus ten glyphs of 5,120 bytes, each 128 rows of 40 bytes. The glyph offsets
    // below rely on this layout.
    ASSERT_EQ(shipped.size(), 51232u) << "the build writes velmox.bft";
    write_host_file("VELMOX.BFT", shipped);

    EXPECT_EQ(font_load_bfnt("VELMOX.BFT"), 10);
    expect_nothing_left_behind();
    ASSERT_EQ(pattern_count_value(), 10);
    for (uint16_t d = 0; d < 10; ++d) {
        ASSERT_EQ(pattern_size(d), 0x0A80) << d;
        const std::string glyph = shipped.substr(32 + d * 5120u, 5120);
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 80; ++x) {
                // Two pixels share a byte, the left one in the high nibble: pixel (3, 2) is the
                // low nibble of byte 2 * 40 + 1 = 81.
                const uint8_t pair = static_cast<uint8_t>(glyph[y * 40 + x / 2]);
                const int colour = x % 2 == 0 ? pair >> 4 : pair & 0x0F;
                ASSERT_EQ(stored_colour(d, x, y), colour) << "digit " << d << " pixel " << x << "," << y;
                // Transparent colour 0: the mask marks exactly the strokes.
                ASSERT_EQ(mask_bit(d, x, y), colour != 0 ? 1 : 0) << "digit " << d << " pixel " << x << "," << y;
            }
        }
    }
}

// --- what a well-formed file gives -------------------------------------------

TEST_F(FontTest, GlyphsAreConvertedToPlanesInFileOrder) {
    BfntBuilder font;
    font.width = 24;  // three byte columns, so the row and column offsets both matter
    font.height = 5;
    font.first = 0x30;
    // Both ends count, so 30h to 33h is four glyphs. The codes do not affect the pattern numbers,
    // which still start at 0.
    font.last = 0x33;
    EXPECT_EQ(load(font.bytes()), 4);
    expect_nothing_left_behind();
    EXPECT_EQ(pattern_count_value(), 4);
    expect_glyphs_registered(font, 0, 4);
}

TEST_F(FontTest, AWidthNotAMultipleOfEightKeepsWholeGroupsOnly) {
    BfntBuilder font;
    font.width = 21;  // two bytes a plane row; the file holds 16 pixels a row too
    EXPECT_EQ(load(font.bytes()), 3);
    // 21 / 8 rounds down to two byte columns, and the builder's height of 3 is left alone, hence
    // 0203h.
    EXPECT_EQ(pattern_size(0), 0x0203);
    expect_glyphs_registered(font, 0, 3);
}

TEST_F(FontTest, PixelByteA5SplitsIntoThePlanesByBit) {
    BfntBuilder font;
    font.width = 8;
    font.height = 1;
    font.last = 0;
    // A5h: colour 10 (planes 1 and 3) on the left, colour 5 (planes 0 and 2) on the right.
    font.pixel = [](int, int x, int) -> uint8_t { return x == 0 ? 0xA : x == 1 ? 0x5 : 0; };
    // Checks the builder's own packing first, so that a failure further down points at the reader.
    ASSERT_EQ(static_cast<uint8_t>(font.glyph(0)[0]), 0xA5);
    ASSERT_EQ(load(font.bytes()), 1);
    // At one byte by one row each plane is a single byte: the mask at offset 0 and the colour
    // planes at 1 to 4. The right pixel is bit 6 (40h), the left one bit 7 (80h).
    EXPECT_EQ(block_byte(0, 1), 0x40);  // plane 0
    EXPECT_EQ(block_byte(0, 2), 0x80);  // plane 1
    EXPECT_EQ(block_byte(0, 3), 0x40);  // plane 2
    EXPECT_EQ(block_byte(0, 4), 0x80);  // plane 3
}

TEST_F(FontTest, NumbersFollowThoseAlreadyRegistered) {
    // One byte for each colour plane of an 8 x 1 pattern. It takes number 0, so the font's glyphs
    // must start at 1.
    const uint8_t dot[4] = {0x80, 0, 0, 0};
    far_copy_out(transfer_area(), dot, sizeof dot);
    ASSERT_EQ(pattern_register(0x0101, transfer_area(), 0), 0);
    BfntBuilder font;
    EXPECT_EQ(load(font.bytes()), 3);
    EXPECT_EQ(pattern_count_value(), 4);
    EXPECT_EQ(pattern_size(0), 0x0101);
    expect_glyphs_registered(font, 1, 3);
}

TEST_F(FontTest, PaletteIsStoredRedGreenBlueFromBlueRedGreen) {
    // Gives the working palette known contents, which the second half of the test puts back and
    // compares.
    palette_init();
    uint8_t before[16][3];
    std::memcpy(before, WorkingPalette, sizeof before);

    BfntBuilder font;
    font.format = 0x83;
    for (int i = 0; i < 16; ++i) {
        // The 48 bytes run from 1 to 48 without a repeat, so any swapped channel or shifted entry
        // shows. Entry 2 is 7, 8, 9 in the file (blue, red, green) and must be stored as 8, 9, 7.
        font.palette += static_cast<char>(3 * i + 1);
        font.palette += static_cast<char>(3 * i + 2);
        font.palette += static_cast<char>(3 * i + 3);
    }
    EXPECT_EQ(load(font.bytes()), 3);
    expect_nothing_left_behind();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(WorkingPalette[i][0], 3 * i + 2) << i;
        EXPECT_EQ(WorkingPalette[i][1], 3 * i + 3) << i;
        EXPECT_EQ(WorkingPalette[i][2], 3 * i + 1) << i;
    }
    expect_glyphs_registered(font, 0, 3);  // the glyphs start after the palette

    // Without bit 7 the glyphs follow the header and the palette stays.
    std::memcpy(WorkingPalette, before, sizeof before);
    BfntBuilder plain;
    plain.pixel = [](int g, int x, int y) { return static_cast<uint8_t>((g + 5 * x + y) % 16); };
    EXPECT_EQ(load(plain.bytes()), 3);
    EXPECT_EQ(std::memcmp(WorkingPalette, before, sizeof before), 0);
    // The first load's three patterns are still registered, so these glyphs are numbers 3 to 5.
    expect_glyphs_registered(plain, 3, 3);
}

// --- the transparent colour from the extension block -------------------------

struct ExtensionCase {
    const char* name;
    std::string block;
    // Goes into the header apart from the block itself, so a case can make the two disagree.
    uint16_t first_entry_bytes;
    // The colour whose mask bits must be clear; 0 is what remains when no usable tag 16 entry is
    // reached.
    int transparent;
};

class ExtensionTest : public FontTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(ExtensionTest, TransparentColourFromTheTag16Entry) {
    const ExtensionCase& c = GetParam();
    BfntBuilder font;
    font.extension = c.block;
    font.first_entry_bytes = c.first_entry_bytes;
    // Every third pixel along a row is 15, the value carried by the entries that must be ignored.
    // Taking one of them by mistake would clear mask bits that are expected to be set.
    font.pixel = [](int g, int x, int y) { return static_cast<uint8_t>((x + y + g) % 3 == 0 ? 15 : (x + g) % 16); };
    EXPECT_EQ(load(font.bytes()), 3);
    expect_nothing_left_behind();
    ASSERT_EQ(pattern_count_value(), 3);
    for (int g = 0; g < 3; ++g) {
        for (int y = 0; y < font.height; ++y) {
            // Runs to the full width, so the builder's default width must stay a multiple of eight
            // for mask_bit to read inside the row.
            for (int x = 0; x < font.width; ++x) {
                ASSERT_EQ(mask_bit(static_cast<uint16_t>(g), x, y), font.pixel(g, x, y) != c.transparent ? 1 : 0)
                    << "glyph " << g << " pixel " << x << "," << y;
            }
        }
    }
}

// In SecondEntry the header gives 6 for the first entry, whose last word gives 10 for the next;
// that one starts at offset 6, has tag 16, and its 0Ah makes colour 10 transparent. In
// FirstEntryLowNibbleOfByte3, 2Fh counts as 15. A broken chain does not refuse the font: a size
// that is too small (3 or 2) or runs past the block (7 of 6, or 40 with 6 left) just ends the
// search with colour 0, and all three glyphs still load.
INSTANTIATE_TEST_SUITE_P(
    Chains, ExtensionTest,
    ::testing::Values(
        ExtensionCase{"FirstEntryLowNibbleOfByte3", entry(0x10, 0x2F, 8, 0), 8, 15},
        ExtensionCase{"SecondEntry", entry(0x01, 0x07, 6, 10) + entry(0x10, 0x0A, 10, 0), 6, 10},
        ExtensionCase{"NoTag16", entry(0x01, 0x0F, 6, 6) + entry(0x02, 0x0F, 6, 0), 6, 0},
        ExtensionCase{"ChainEndsBeforeTag16", entry(0x01, 0x0F, 6, 0) + entry(0x10, 0x0F, 6, 0), 6, 0},
        ExtensionCase{"BlockEndsAfterTheLastEntry", entry(0x01, 0x0F, 6, 6), 6, 0},
        ExtensionCase{"FirstEntryTooSmall", entry(0x10, 0x0F, 6, 0), 3, 0},
        ExtensionCase{"FirstEntryPastTheBlock", entry(0x10, 0x0F, 6, 0), 7, 0},
        ExtensionCase{"NextEntryPastTheBlock", entry(0x01, 0x0F, 6, 40) + entry(0x10, 0x0F, 6, 0), 6, 0},
        ExtensionCase{"NextEntryTooSmall", entry(0x01, 0x0F, 6, 2) + entry(0x10, 0x0F, 6, 0), 6, 0}),
    [](const ::testing::TestParamInfo<ExtensionCase>& info) { return std::string(info.param.name); });

// --- refusals ----------------------------------------------------------------

struct RefusalCase {
    const char* name;
    // A function rather than a string, so each file is built when its test runs and not when the
    // cases are listed.
    std::function<std::string()> file;
};

class RefusalTest : public FontTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, RefusedWithBadDataAndNothingRegistered) {
    palette_init();
    uint8_t before[16][3];
    std::memcpy(before, WorkingPalette, sizeof before);
    EXPECT_EQ(load(GetParam().file()), kResultBadData);
    expect_nothing_left_behind();
    EXPECT_EQ(pattern_count_value(), 0);
    // Some of these files carry all or part of a palette. None of it may reach the working palette
    // once the file is refused.
    EXPECT_EQ(std::memcmp(WorkingPalette, before, sizeof before), 0);
}

// Starts from a well-formed font and changes just what the case is about, so nothing else in the
// header can cause the refusal. Returning by value lets a case go straight on to bytes() or
// header().
BfntBuilder with(std::function<void(BfntBuilder&)> change) {
    BfntBuilder b;
    change(b);
    return b;
}

// The limits come from the size word, which has one byte for each dimension: 2048 pixels are 256
// bytes a row, and 256 rows are likewise one too many. A width of 7 leaves no whole byte at all.
INSTANTIATE_TEST_SUITE_P(
    Headers, RefusalTest,
    ::testing::Values(
        RefusalCase{"FifthByteNot1A", [] { return with([](BfntBuilder& b) { b.magic = "BFNT\x1B"; }).bytes(); }},
        RefusalCase{"LowerCaseMagic", [] { return with([](BfntBuilder& b) { b.magic = "bfnt\x1A"; }).bytes(); }},
        RefusalCase{"ColourFormat04", [] { return with([](BfntBuilder& b) { b.format = 0x04; }).bytes(); }},
        RefusalCase{"ColourFormat84",
                    [] {
                        return with([](BfntBuilder& b) {
                                   b.format = 0x84;
                                   // Bit 7 of the format promises a palette, so its 48 bytes are
                                   // supplied and the file is complete; the refusal has to come
                                   // from the format's other bits.
                                   b.palette = std::string(48, '\x11');
                               }).bytes();
                    }},
        RefusalCase{"WidthBelowEight", [] { return with([](BfntBuilder& b) { b.width = 7; }).bytes(); }},
        RefusalCase{"WidthOver255Bytes", [] { return with([](BfntBuilder& b) { b.width = 2048; }).header(); }},
        RefusalCase{"HeightZero", [] { return with([](BfntBuilder& b) { b.height = 0; }).bytes(); }},
        RefusalCase{"HeightOver255", [] { return with([](BfntBuilder& b) { b.height = 256; }).header(); }},
        RefusalCase{"LastBelowFirst",
                    [] {
                        return with([](BfntBuilder& b) {
                                   // With both ends counted, 5 to 4 is zero glyphs.
                                   b.first = 5;
                                   b.last = 4;
                               }).header() +
                               std::string(200, '\0');
                    }},
        // 255 x 52: a 53,040-byte glyph, but 66,300 bytes in the pattern store.
        RefusalCase{"PatternBlockOver64K",
                    [] {
                        return with([](BfntBuilder& b) {
                                   // A plane is 13,260 bytes. Four of them fit in 64K; the mask
                                   // makes a fifth and takes the block past 65,536.
                                   b.width = 2040;
                                   b.height = 52;
                                   b.last = 0;
                               }).bytes();
                    }},
        RefusalCase{"FileShorterThanTheHeader", [] { return BfntBuilder{}.header().substr(0, 20); }},
        RefusalCase{"EmptyFile", [] { return std::string(); }},
        RefusalCase{"FileEndsInsideThePalette",
                    [] {
                        return with([](BfntBuilder& b) {
                                   // The 30 bytes that follow the header are ten whole entries of
                                   // the sixteen, enough to change colours if they were stored as
                                   // they arrived.
                                   b.format = 0x83;
                                   b.last = 0;
                               }).header() +
                               std::string(30, '\x22');
                    }},
        RefusalCase{"FileEndsInsideTheExtension",
                    [] {
                        BfntBuilder b;
                        // The cut at 12 bytes leaves the tag and byte 3 readable, so the missing
                        // length alone must cause the refusal.
                        b.extension = entry(0x10, 0x0F, 20, 0);
                        b.first_entry_bytes = 20;
                        return b.header() + b.extension.substr(0, 12);
                    }},
        RefusalCase{"FileEndsInsideTheFirstGlyph",
                    [] { return BfntBuilder{}.header() + BfntBuilder{}.glyph(0).substr(0, 10); }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(FontTest, FileEndingInsideTheThirdGlyphKeepsTheFirstTwo) {
    BfntBuilder font;
    font.last = 3;
    const std::string whole = font.bytes();
    const size_t glyph_bytes = font.glyph(0).size();
    // The header, two whole glyphs and half of the third, out of four promised.
    EXPECT_EQ(load(whole.substr(0, 32 + 2 * glyph_bytes + glyph_bytes / 2)), kResultBadData);
    expect_nothing_left_behind();
    // Glyphs are registered one at a time and stay when a later one fails, so an error result does
    // not mean that nothing was added.
    EXPECT_EQ(pattern_count_value(), 2);
    expect_glyphs_registered(font, 0, 2);
}

TEST_F(FontTest, MissingFileRegistersNothing) {
    EXPECT_EQ(font_load_bfnt("NOFONT.BFT"), kResultCannotOpen);
    EXPECT_EQ(font_load_bfnt("NODIR\\VELMOX.BFT"), kResultCannotOpen);
    expect_nothing_left_behind();
    EXPECT_EQ(pattern_count_value(), 0);
    // When the open fails, no read may be attempted.
    EXPECT_EQ(dos().fault_calls[msdos::Dos::Fault::kRead], 0);
}

// --- MS-DOS failing part-way -------------------------------------------------

struct ReadFaultCase {
    const char* name;
    int failing_read;  // counting from 1: header, extension block, palette, glyphs
    // Just the header read passes on the MS-DOS error; a failure in a later read is reported as
    // bad data.
    ResultCode result;
    // The first glyph is read 4, so a fault in read 5 leaves one pattern behind.
    int registered;
};

class ReadFaultTest : public FontTest, public ::testing::WithParamInterface<ReadFaultCase> {};

TEST_P(ReadFaultTest, AFailedReadEndsTheLoad) {
    const ReadFaultCase& c = GetParam();
    BfntBuilder font;
    // The font has both an extension and a palette so that each takes its place in the count;
    // without one of them the glyph reads would come earlier.
    font.format = 0x83;
    font.palette = std::string(48, '\x05');
    font.extension = entry(0x10, 0x03, 8, 0);
    font.first_entry_bytes = 8;
    dos().inject_fault(msdos::Dos::Fault::kRead, c.failing_read);
    EXPECT_EQ(load(font.bytes()), c.result);
    expect_nothing_left_behind();
    EXPECT_EQ(pattern_count_value(), c.registered);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadFaultTest,
    ::testing::Values(ReadFaultCase{"Header", 1, -5, 0},  // MS-DOS's own error number, negated
                      ReadFaultCase{"Extension", 2, kResultBadData, 0},
                      ReadFaultCase{"Palette", 3, kResultBadData, 0},
                      ReadFaultCase{"SecondGlyph", 5, kResultBadData, 1}),
    [](const ::testing::TestParamInfo<ReadFaultCase>& info) { return std::string(info.param.name); });

TEST_F(FontTest, NoRoomForTheGlyphBuffersIsNotEnoughMemory) {
    // A font whose two 52,000-byte glyph buffers cannot both fit beside the held block.
    power_up();
    // Each 52,000-byte buffer needs 3,250 paragraphs. One fits in the 5,256 set here, two do not.
    // The drive, the held block and the temporary top are set up again for the restarted machine.
    dos().set_free_paragraphs(256 + 5000);
    make_drive_c();
    ASSERT_EQ(temp_alloc(16, &held_), 0);
    temp_top_before_ = segment_state().temp_top;
    BfntBuilder font;
    // 250 bytes by 52 rows by five planes is 65,000 bytes, just under 64K, so the font passes the
    // size check and gets as far as asking for memory.
    font.width = 2000;
    font.height = 52;
    font.last = 0;
    EXPECT_EQ(load(font.bytes()), kResultNoMemory);
    expect_nothing_left_behind();
    EXPECT_EQ(pattern_count_value(), 0);
}

TEST_F(FontTest, AFullPatternTableStopsTheLoadWithItsCode) {
    const uint8_t dot[4] = {0x80, 0, 0, 0};
    far_copy_out(transfer_area(), dot, sizeof dot);
    // The table takes 512 patterns, so two numbers are left for a font of five glyphs.
    for (int n = 0; n < 510; ++n) ASSERT_EQ(pattern_register(0x0101, transfer_area(), 0), n);
    BfntBuilder font;
    font.last = 4;
    EXPECT_EQ(load(font.bytes()), kResultNothing);
    expect_nothing_left_behind();
    // The two glyphs that fitted stay registered; the third one's refusal is what the load
    // returns.
    EXPECT_EQ(pattern_count_value(), 512);
    expect_glyphs_registered(font, 510, 2);
}

}  // namespace
