// The text screen's font: the Debian bitmap fonts through FreeType, Unifont
// as the second choice, and boxes with one message when neither can be had.
#include "platform/host/text/text_font.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pinned_glyphs.h"

namespace {

using host::TextFont;
using host::TextFontFiles;
using host::TextFontSource;

// Put in place of a font's path to make that font unavailable, whatever the host has installed.
const std::string kMissing = "/nonexistent-velmox-font-dir/none.pcf.gz";

bool have(const std::string& path) { return std::filesystem::exists(path); }

int pixels(const host::HalfGlyph& g) {
    int n = 0;
    for (uint8_t row : g) n += __builtin_popcount(row);
    return n;
}

// Bit 15 is the leftmost column, so a mask of 0xFF00 counts the left half and 0x00FF the right.
int pixels(const host::FullGlyph& g, uint16_t mask = 0xFFFF) {
    int n = 0;
    for (uint16_t row : g) n += __builtin_popcount(row & mask);
    return n;
}

// Rows that hold a pixel of the glyph: first and last.
std::pair<int, int> inked_rows(const host::HalfGlyph& g) {
    // Both stay -1 for a blank glyph, which then fails the checks that expect ink at a given row.
    int first = -1, last = -1;
    for (int y = 0; y < 16; ++y) {
        if (!g[y]) continue;
        if (first < 0) first = y;
        last = y;
    }
    return {first, last};
}

struct Messages {
    std::vector<std::string> said;
    // The callback keeps a pointer to this object, so Messages must outlive the font and stay
    // where it is; the tests declare it before the font.
    TextFont::Report report() {
        return [this](const std::string& m) { said.push_back(m); };
    }
};

TEST(TextFont, JisFontsGiveGlyphsOnTheBaselineInTheirCells) {
    TextFontFiles files;
    // Both files are needed: with the half-width one gone the font no longer comes from the JIS
    // pair, as UnifontIsTheSecondChoice shows.
    if (!have(files.half_width) || !have(files.full_width)) GTEST_SKIP() << "xfonts-shinonome is not installed";
    Messages messages;
    TextFont font(files, messages.report());
    ASSERT_EQ(font.source(), TextFontSource::kJisFonts);
    EXPECT_TRUE(messages.said.empty());

    EXPECT_EQ(pixels(font.half_width(' ')), 0);
    EXPECT_NE(font.half_width('A'), font.half_width('B'));
    // Capitals stand on the baseline (row 13), descenders go below it, and
    // the underscore lies at the bottom: a glyph placed a row off shows here.
    auto [a_top, a_bottom] = inked_rows(font.half_width('A'));
    EXPECT_GT(a_top, 0);
    EXPECT_EQ(a_bottom, 13);
    EXPECT_GT(inked_rows(font.half_width('g')).second, 13);
    EXPECT_GE(inked_rows(font.half_width('_')).first, 13);
    EXPECT_GT(pixels(font.half_width(0xB1)), 0) << "half-width katakana A";

    // `a` is compared again after the next lookup, so a glyph must keep its rows when another one
    // is asked for.
    const host::FullGlyph& a = font.full_width(0x3021);  // 亜
    EXPECT_GT(pixels(a, 0xFF00), 0) << "left half";
    EXPECT_GT(pixels(a, 0x00FF), 0) << "right half";
    EXPECT_NE(font.full_width(0x2422), a);  // あ
    EXPECT_EQ(pixels(font.full_width(0x2121)), 0) << "full-width space";
    // Both bytes of a JIS code run from 21h to 7Eh. 2020h lies just below that range, 217Fh has
    // its column one too high and 7F21h its row; all must come back blank.
    for (uint16_t outside : {0x0000, 0x2020, 0x217F, 0x7F21, 0xFFFF}) {
        EXPECT_EQ(pixels(font.full_width(outside)), 0) << std::hex << outside;
    }
}

TEST(TextFont, KnownGlyphsAreDrawnByTheirOwnRowsThroughEachFont) {
    struct Case {
        const char* name;
        bool jis_fonts;
        const PinnedGlyphs& glyphs;
    };
    for (const Case& c : {Case{"the JIS fonts", true, kShinonomeGlyphs}, Case{"Unifont", false, kUnifontGlyphs}}) {
        SCOPED_TRACE(c.name);
        TextFontFiles files;
        // Taking the half-width file away is enough to bring Unifont in, even where the full-width
        // one is installed.
        if (!c.jis_fonts) files.half_width = kMissing;
        // The conditional binds loosest: the JIS case needs both of its files, the Unifont case
        // only the one.
        if (c.jis_fonts ? !have(files.half_width) || !have(files.full_width) : !have(files.unicode)) {
            // GTEST_SKIP would return from the whole test and drop the other font's case as well,
            // so the loop prints a line and goes on.
            std::printf("skipped: %s not installed\n", c.name);
            continue;
        }
        TextFont font(files, [](const std::string&) {});
        ASSERT_EQ(font.source(), c.jis_fonts ? TextFontSource::kJisFonts : TextFontSource::kUnicode);
        EXPECT_EQ(font.half_width('A'), c.glyphs.capital_a);
        EXPECT_EQ(font.half_width(0xB1), c.glyphs.katakana_a);
        EXPECT_EQ(font.full_width(0x2422), c.glyphs.hiragana_a);
        EXPECT_EQ(font.full_width(0x3021), c.glyphs.kanji_a);
    }
}

TEST(TextFont, UnifontIsTheSecondChoice) {
    TextFontFiles files;
    files.half_width = kMissing;
    if (!have(files.unicode)) GTEST_SKIP() << "xfonts-unifont is not installed";
    Messages messages;
    TextFont font(files, messages.report());
    ASSERT_EQ(font.source(), TextFontSource::kUnicode);
    // Falling back to Unifont is no failure to tell of; a message is due only when boxes are
    // drawn.
    EXPECT_TRUE(messages.said.empty());
    EXPECT_GT(pixels(font.half_width('A')), 0);
    EXPECT_GT(pixels(font.half_width(0xB1)), 0) << "katakana through its half-width code point";
    EXPECT_EQ(pixels(font.half_width(' ')), 0);
    const host::FullGlyph& kanji = font.full_width(0x3021);
    EXPECT_GT(pixels(kanji, 0xFF00), 0);
    EXPECT_GT(pixels(kanji, 0x00FF), 0);
    // Greek capital alpha is a narrow glyph in Unifont: centred in its two cells.
    const host::FullGlyph& alpha = font.full_width(0x2621);
    EXPECT_GT(pixels(alpha), 0);
    // Eight columns centred in sixteen fill bits 4 to 11, so the outer four on each side, F00Fh,
    // must be empty. A glyph left in the first cell would light some of bits 12 to 15 unless its
    // own margin hid them.
    EXPECT_EQ(pixels(alpha, 0xF00F), 0);
}

struct Fallback {
    const char* name;
    bool freetype;     // a FreeType that loads
    bool fonts_bogus;  // font files that are no fonts (else none at all)
    // The reported message must contain this name, so that the user learns what to install.
    const char* package;
};

class TextFontFallback : public testing::TestWithParam<Fallback> {
protected:
    // Runs even when an ASSERT has left the test early, so the bogus file does not stay behind. An
    // empty path means that none was written.
    void TearDown() override {
        if (!bogus_.empty()) std::filesystem::remove(bogus_);
    }
    std::string bogus_;
};

TEST_P(TextFontFallback, CharactersBecomeBoxesAndTheReasonIsToldOnce) {
    const Fallback& c = GetParam();
    TextFontFiles files;
    // The font files are missing in this case too, yet the message must name FreeType's package:
    // the library's absence comes before the fonts'.
    if (!c.freetype) files.freetype = "libvelmox-no-such-freetype.so.6";
    std::string font_path = kMissing;
    if (c.fonts_bogus) {
        // The process id keeps test processes that run at the same time from sharing, or removing,
        // one another's file.
        bogus_ = testing::TempDir() + "velmox_bogus_" + std::to_string(getpid()) + ".pcf";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the font opens it.
        std::ofstream(bogus_) << "not a font\n";
        font_path = bogus_;
    }
    files.half_width = files.full_width = files.unicode = font_path;
    Messages messages;
    TextFont font(files, messages.report());
    EXPECT_EQ(font.source(), TextFontSource::kBoxes);

    // A frame from row 2 to row 13: 7Eh draws columns 1 to 6, and 42h only the two sides. The wide
    // box has the same rows, with 7FFEh and 4002h.
    host::HalfGlyph box{0, 0, 0x7E, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x7E, 0, 0};
    EXPECT_EQ(font.half_width('A'), box);
    EXPECT_EQ(font.half_width(0xB1), box);
    EXPECT_EQ(pixels(font.half_width(' ')), 0) << "a space stays blank";
    const host::FullGlyph& wide = font.full_width(0x3021);
    EXPECT_EQ(wide[2], 0x7FFE);
    EXPECT_EQ(wide[7], 0x4002);
    EXPECT_EQ(wide[13], 0x7FFE);
    EXPECT_EQ(pixels(font.full_width(0x2121)), 0);
    // More lookups, characters not asked for before among them, must not add a second message.
    for (int i = 0; i < 3; ++i) font.half_width('B'), font.full_width(0x2422), font.source();

    // ASSERT, since the lines below read said[0], which an empty list does not have.
    ASSERT_EQ(messages.said.size(), 1u);
    EXPECT_NE(messages.said[0].find(c.package), std::string::npos) << messages.said[0];
    EXPECT_NE(messages.said[0].find("boxes"), std::string::npos) << messages.said[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFontFallback,
                         testing::Values(Fallback{"NoFontFiles", true, false, "xfonts-shinonome"},
                                         Fallback{"FilesThatAreNoFonts", true, true, "xfonts-shinonome"},
                                         Fallback{"NoFreeType", false, false, "libfreetype6"}),
                         [](const testing::TestParamInfo<Fallback>& info) { return std::string(info.param.name); });



// The table a host without FreeType carries: every glyph comes back as it
// was drawn, and a table cut short or with bytes left over is boxes.
TEST(TextFontTable, GivesBackEveryGlyphAndRefusesATableThatIsNotWhole) {
    TextFontFiles files;
    if (!have(files.half_width) || !have(files.full_width)) GTEST_SKIP() << "xfonts-shinonome is not installed";
    // No callback is given: both fonts were found above, so there should be nothing to report.
    TextFont drawn(files, nullptr);
    std::vector<uint8_t> table = drawn.table();
    TextFont carried{std::span<const uint8_t>(table)};
    ASSERT_EQ(carried.source(), TextFontSource::kJisFonts);
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(carried.half_width(static_cast<uint8_t>(code)), drawn.half_width(static_cast<uint8_t>(code))) << code;
    }
    // All 94 x 94 codes are compared, blank ones included, so a glyph stored one place off shows
    // up. ASSERT stops at the first, as one shift would otherwise fail thousands of times.
    for (int row = 0x21; row <= 0x7E; ++row) {
        for (int column = 0x21; column <= 0x7E; ++column) {
            uint16_t jis = static_cast<uint16_t>(row << 8 | column);
            ASSERT_EQ(carried.full_width(jis), drawn.full_width(jis)) << std::hex << jis;
        }
    }
    // 亜 (3021h) and a blank code keep their places: the rows are not shifted.
    EXPECT_GT(pixels(carried.full_width(0x3021)), 0);
    // Row 2Fh has no characters in JIS X 0208, so its place in the table must be there and empty.
    EXPECT_EQ(pixels(carried.full_width(0x2F21)), 0);

    // Nothing at all, a part, and all but the last byte: even one missing byte must turn the table
    // down.
    for (size_t cut : {size_t{0}, size_t{100}, table.size() - 1}) {
        std::vector<uint8_t> short_table(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(TextFont{std::span<const uint8_t>(short_table)}.source(), TextFontSource::kBoxes) << cut;
    }
    // Growing the vector may move its bytes, so this waits until `carried`, built on a span of
    // them, is no longer used.
    table.push_back(0);
    EXPECT_EQ(TextFont{std::span<const uint8_t>(table)}.source(), TextFontSource::kBoxes);
}

}  // namespace
