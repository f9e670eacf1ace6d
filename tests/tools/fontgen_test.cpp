// The digit font the build draws: its header, and the measures of the ten
// glyphs that the screen layout relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/machine_fixture.h"

namespace {

// At 4 bits a pixel a row takes 40 bytes and a glyph 40 * 128 = 5120.
constexpr int kWidth = 80;
constexpr int kHeight = 128;

// A file that cannot be opened gives an empty string, which SetUp() then reports as a wrong size.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One digit unpacked to a colour number per pixel. on() answers false outside the cell, so the
// scans below end at its edges without bounds checks of their own.
struct Glyph {
    std::array<std::array<uint8_t, kWidth>, kHeight> colour{};
    bool on(int x, int y) const { return x >= 0 && x < kWidth && y >= 0 && y < kHeight && colour[y][x] != 0; }
};

// The font is read and unpacked once for the whole suite; the tests share it and only read it.
class ShippedFont : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bytes_ = read_file(VELMOX_BINARY_DIR "/velmox.bft");
        // 32 header bytes and ten glyphs of 5120 make 51232. With any other size the glyphs stay
        // blank and nothing is indexed; SetUp() then fails every test.
        if (bytes_.size() != 51232) return;
        for (int g = 0; g < 10; ++g) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    // Two pixels share a byte, the left one in the high half. Pixel (5, 3) of
                    // digit 2 is at 32 + 10240 + 120 + 2 = 10394, in the low half because 5 is
                    // odd.
                    const uint8_t pair = static_cast<uint8_t>(bytes_[32 + g * 5120 + y * 40 + x / 2]);
                    glyphs_[g].colour[y][x] = static_cast<uint8_t>(x % 2 == 0 ? pair >> 4 : pair & 0x0F);
                }
            }
        }
    }
    void SetUp() override { ASSERT_EQ(bytes_.size(), 51232u) << "the build writes velmox.bft"; }

    static std::string bytes_;
    static std::array<Glyph, 10> glyphs_;
};
std::string ShippedFont::bytes_;
std::array<Glyph, 10> ShippedFont::glyphs_;

TEST_F(ShippedFont, HeaderIsFourBitsNoPaletteNoExtensionTenDigits) {
    // The length is given because the header holds NUL bytes; without it the string would end at
    // the first one.
    const std::string expected("BFNT\x1A\x03\x16\x00"
                               "\x50\x00\x80\x00\x00\x00\x09\x00"
                               "COUNTER\x00"
                               "\x00\x00\x00\x00\x00\x00\x00\x00",
                               32);
    EXPECT_EQ(bytes_.substr(0, 32), expected);
}

// The measuring tests take every nonzero colour as stroke, which is exact only while 0 and 15 are
// the only colours.
TEST_F(ShippedFont, OnlyBackgroundAndStrokeColours) {
    for (int g = 0; g < 10; ++g) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int c = glyphs_[g].colour[y][x];
                ASSERT_TRUE(c == 0 || c == 15) << "digit " << g << " pixel " << x << "," << y << " colour " << c;
            }
        }
    }
}

// The digits fill the same box so that they line up on the screen; the one is narrower.
TEST_F(ShippedFont, StrokesFillTheirBoxExactly) {
    for (int g = 0; g < 10; ++g) {
        // The limits start inside out, so a blank glyph keeps left at 80 and right at -1 and fails
        // the checks.
        int left = kWidth, right = -1, top = kHeight, bottom = -1;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (!glyphs_[g].on(x, y)) continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
        // Columns 6 to 75 and rows 9 to 118 make a box of 70 by 110; the one is 40 wide, columns
        // 16 to 55.
        EXPECT_EQ(left, g == 1 ? 16 : 6) << "digit " << g;
        EXPECT_EQ(right, g == 1 ? 55 : 75) << "digit " << g;
        EXPECT_EQ(top, 9) << "digit " << g;
        EXPECT_EQ(bottom, 118) << "digit " << g;
    }
}

// Counts the unbroken stroke through a pixel, both ways along (dx, dy), the pixel itself once. In
// a bar over columns 6 to 15, a start at 10 gives 1 + 5 + 4 = 10; a start off the stroke gives 0.
int run_length_through(const Glyph& glyph, int x, int y, int dx, int dy) {
    if (!glyph.on(x, y)) return 0;
    int n = 1;
    for (int i = 1; glyph.on(x + i * dx, y + i * dy); ++i) ++n;
    for (int i = 1; glyph.on(x - i * dx, y - i * dy); ++i) ++n;
    return n;
}

// A pixel on one of a digit's bars and the direction across that bar.
struct Probe {
    // across_row is true for an upright bar, whose thickness is measured along the row, and false
    // for a level bar, measured down the column.
    int x, y;
    bool across_row;
};
Probe left_bar(int y) { return {10, y, true}; }
Probe right_bar(int y) { return {70, y, true}; }
Probe top_bar() { return {40, 13, false}; }
Probe middle_bar() { return {40, 63, false}; }
Probe bottom_bar() { return {40, 113, false}; }

TEST_F(ShippedFont, StrokesAreTenPixelsThick) {
    // Indexed by digit, so the order of the rows matters. Each probe must stand clear of other
    // strokes: where one joins the bar, the run comes out longer than 10. The one has probes of
    // its own because its strokes do not lie where the shared helpers look.
    const std::vector<std::vector<Probe>> bars = {
        {left_bar(50), left_bar(75), right_bar(53), right_bar(78), top_bar(), bottom_bar()},
        {{36, 64, true}, {20, 113, false}, {50, 113, false}},
        {top_bar(), right_bar(35), middle_bar(), left_bar(90), bottom_bar()},
        {top_bar(), right_bar(35), right_bar(90), middle_bar(), bottom_bar()},
        {left_bar(30), right_bar(30), right_bar(90), middle_bar()},
        {top_bar(), left_bar(35), middle_bar(), right_bar(90), bottom_bar()},
        {top_bar(), left_bar(40), left_bar(90), middle_bar(), right_bar(90), bottom_bar()},
        {top_bar(), right_bar(40), right_bar(90)},
        {left_bar(35), left_bar(90), right_bar(35), right_bar(90), top_bar(), middle_bar(), bottom_bar()},
        {top_bar(), left_bar(35), right_bar(35), right_bar(90), middle_bar(), bottom_bar()},
    };
    for (int g = 0; g < 10; ++g) {
        const Glyph& glyph = glyphs_[g];
        for (const Probe& p : bars[g]) {
            EXPECT_EQ(run_length_through(glyph, p.x, p.y, p.across_row ? 1 : 0, p.across_row ? 0 : 1), 10)
                << "digit " << g << " bar at " << p.x << "," << p.y;
        }
        // Nothing anywhere is thinner, the flag of the one and the slash of the zero included.
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (!glyph.on(x, y)) continue;
                const int across = run_length_through(glyph, x, y, 1, 0);
                const int down = run_length_through(glyph, x, y, 0, 1);
                // The longer of the two runs counts, since at a slanted edge one direction alone
                // may be short.
                ASSERT_GE(std::max(across, down), 10) << "digit " << g << " pixel " << x << "," << y;
            }
        }
    }
    // The 45-degree slash is ten thick across its direction: about 14 along a row.
    const int slash = run_length_through(glyphs_[0], 40, 64, 1, 0);
    EXPECT_GE(slash, 14);
    EXPECT_LE(slash, 15);
}

// Failure messages print these as numbers, 0 for top left to 3 for bottom right.
enum Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// The corner of the box seen as a top left one: mirrored so that the cut
// always starts at row 9 and runs down to column 6.
bool on_from_corner(const Glyph& glyph, Corner corner, int x, int y) {
    // The box edges add up to 81 across (6 + 75) and 127 down (9 + 118), so these mirror the box
    // onto itself: column 75 becomes 6 and row 118 becomes 9.
    if (corner == kTopRight || corner == kBottomRight) x = 81 - x;
    if (corner == kBottomLeft || corner == kBottomRight) y = 127 - y;
    return glyph.on(x, y);
}

struct CornerCase {
    int digit;
    std::vector<Corner> corners;
};

TEST_F(ShippedFont, OuterCornersAreCutAtFortyFiveDegrees) {
    // Only the corners listed are checked; the one and the four have no entry, and a corner left
    // out here is not required to be square.
    const std::vector<CornerCase> cases = {
        {0, {kTopLeft, kTopRight, kBottomLeft, kBottomRight}},
        {2, {kTopLeft, kTopRight, kBottomLeft}},
        {3, {kTopRight, kBottomRight}},
        {5, {kTopLeft, kBottomRight}},
        {6, {kTopLeft, kBottomLeft, kBottomRight}},
        {7, {kTopLeft, kTopRight}},
        {8, {kTopLeft, kTopRight, kBottomLeft, kBottomRight}},
        {9, {kTopLeft, kTopRight, kBottomRight}},
    };
    for (const CornerCase& c : cases) {
        for (Corner corner : c.corners) {
            const Glyph& glyph = glyphs_[c.digit];
            // First stroke column of a mirrored row, counted from the box edge; 40 when there is
            // none before it.
            auto first_on = [&](int y) {
                int x = 6;
                while (x < 40 && !on_from_corner(glyph, corner, x, y)) ++x;
                return x;
            };
            // The cut's size comes from the top row. If that starts at column 12, the cut is 6,
            // and rows 9 to 15 must start at 12, 11 and so on down to 6.
            const int cut = first_on(9) - 6;
            EXPECT_GE(cut, 5) << "digit " << c.digit << " corner " << corner;
            // One column further out for every row down: a straight 45-degree edge.
            for (int k = 0; k <= cut; ++k) {
                ASSERT_EQ(first_on(9 + k), 6 + cut - k) << "digit " << c.digit << " corner " << corner << " row " << k;
            }
        }
    }
}

TEST_F(ShippedFont, ZeroHasADiagonalFromUpperRightToLowerLeft) {
    const Glyph& zero = glyphs_[0];
    const Glyph& eight = glyphs_[8];
    // Inside the ring, between the bars, only the zero's slash is drawn.
    std::vector<double> centre;
    // These rows and columns lie within the ring's bars. The eight serves as the comparison: it
    // must be empty here except in rows 58 to 70, left out for its middle bar.
    for (int y = 48; y <= 80; ++y) {
        int sum = 0, n = 0;
        for (int x = 17; x <= 64; ++x) {
            if (zero.on(x, y)) sum += x, ++n;
            if (y < 58 || y > 70) {
                ASSERT_FALSE(eight.on(x, y)) << x << "," << y;
            }
        }
        // Besides asking for a full stroke, this leaves the test before a row without pixels could
        // divide by zero.
        ASSERT_GE(n, 10) << "row " << y;
        centre.push_back(static_cast<double>(sum) / n);
    }
    for (size_t i = 1; i < centre.size(); ++i) EXPECT_LE(centre[i], centre[i - 1]) << "row " << 48 + i;
    // From row 48 to row 80 a true 45-degree line would move 32 columns left; more than 24 is
    // asked.
    EXPECT_GT(centre.front() - centre.back(), 24.0);  // nearer 45 degrees than upright
}

// --- the drawing tool refuses a broken description -------------------------

namespace fs = std::filesystem;

// Runs the tool on a description; its exit status.
int run_tool(const std::string& name, const std::string& text, fs::path* font) {
    // A folder of its own, so that runs from other build trees cannot meet.
    const fs::path folder = make_temp_folder("velmox-fontgen-" + name);
    const fs::path description = folder / "digits.txt";
    *font = folder / "out.bft";
    // No font may be there beforehand, or its existence after the run would prove nothing.
    fs::remove(*font);
    // The unnamed stream closes at the end of this statement, so the description is complete on
    // disk before the tool reads it.
    std::ofstream(description) << text;
    const std::string command = std::string(VELMOX_BINARY_DIR "/tools/fontgen/velmox_fontgen ") + description.string() +
                                " " + font->string() + " 2>/dev/null";
    // This is the value of std::system, not a decoded exit code, so callers compare it only with 0
    // and -1.
    return std::system(command.c_str());
}

// Glyphs 1 to 9, each a plain bar; a case adds glyph 0.
const std::string kOtherGlyphs = [] {
    // The thickness set here also holds for the glyph 0 that a case appends.
    std::string s = "set thickness 10\n";
    for (int g = 1; g < 10; ++g) s += "glyph " + std::to_string(g) + "\nline 10,10 10,100\n";
    return s;
}();

TEST(FontTool, DrawsAValidDescription) {
    fs::path font;
    // Also the control for the broken cases: the shared glyphs with a good glyph 0 are accepted,
    // so a refusal there comes from the added defect. L+60 is 65 here.
    EXPECT_EQ(run_tool("valid", "set L 5\n" + kOtherGlyphs + "glyph 0\nline L,10 L+60,10\n", &font), 0);
    EXPECT_EQ(fs::file_size(font), 51232u);
    fs::remove_all(font.parent_path());
}

// The name becomes part of both the test's name and its folder's, so it must be unique and made of
// letters, digits or underscores.
struct BrokenDescription {
    const char* name;
    std::string text;
};

class FontToolTest : public ::testing::TestWithParam<BrokenDescription> {};

TEST_P(FontToolTest, FailsAndWritesNoFont) {
    fs::path font;
    const int status = run_tool(GetParam().name, GetParam().text, &font);
    ASSERT_NE(status, -1) << "no temporary folder";
    EXPECT_NE(status, 0);
    EXPECT_FALSE(fs::exists(font));
    // A failed run must not leave a half-written font under the .part name either.
    EXPECT_FALSE(fs::exists(font.string() + ".part"));
    fs::remove_all(font.parent_path());
}

// Each case has one defect. At thickness 10 a stroke along column 2 reaches about 5 to the left,
// past column 0; GlyphTwice repeats the glyph 1 already in kOtherGlyphs, and GlyphMissing lacks
// only glyph 0.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, FontToolTest,
    ::testing::Values(BrokenDescription{"UnknownName", kOtherGlyphs + "glyph 0\nline X,10 10,100\n"},
                      BrokenDescription{"StrokeLeavesTheCell", kOtherGlyphs + "glyph 0\nline 2,10 2,100\n"},
                      BrokenDescription{"GlyphMissing", kOtherGlyphs},
                      BrokenDescription{"GlyphTwice", kOtherGlyphs + "glyph 0\nline 10,10 10,100\nglyph 1\n"},
                      BrokenDescription{"RepeatedPoint", kOtherGlyphs + "glyph 0\nline 10,10 10,10\n"},
                      BrokenDescription{"PointWithoutComma", kOtherGlyphs + "glyph 0\nline 10,10 10\n"}),
    [](const ::testing::TestParamInfo<BrokenDescription>& info) { return std::string(info.param.name); });

}  // namespace
