// The CRT's picture: the text layer over the graphics, its attributes, the
// cursor and the blinking, and the composer that redraws only what changed.
// The cells use the box font (no font files), whose glyph is known here;
// one test draws with the Debian font where it is installed.
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/screen/frame.h"
#include "platform/host/text/text_font.h"
#include "platform/pc98/display.h"
#include "platform/pc98/text_vram.h"
#include "support/case_name.h"
#include "support/machine_fixture.h"
#include "support/pinned_glyphs.h"

namespace host {
// Failures show the rectangles.
void PrintTo(const FrameArea& a, std::ostream* out) { *out << a.x << "," << a.y << " " << a.width << "x" << a.height; }
}  // namespace host

namespace {

namespace attr = pc98::text_attribute;
using Dots = std::array<uint8_t, 16>;
using Rgb = std::array<uint8_t, 3>;
using host::BlinkPhase;
using host::Frame;

const std::string kMissing = "/nonexistent-velmox-font-dir/none.pcf.gz";

// All three paths name a file that does not exist, so the font falls back to its boxes and the
// expected dots do not depend on what is installed.
host::TextFontFiles box_font_files() {
    host::TextFontFiles files;
    files.half_width = files.full_width = files.unicode = kMissing;
    return files;
}

// The box font's glyph of any half-width character but a space.
constexpr Dots kBox = {0, 0, 0x7E, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x7E, 0, 0};
constexpr Dots kNone{};
constexpr Dots kFull = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
// Palette levels have 4 bits and are spread over 0 to 255 by a factor of 17, so blue level 8
// becomes 136.
constexpr Rgb kNavy{0, 0, 136};  // graphics colour 1 as the tests set it

// Applies f to each of the 16 rows, passing the row's dots and its number. The array is taken by
// value, so constants such as kBox stay as they are. The parameter is a plain function pointer, so
// a lambda given here cannot capture anything.
Dots map(Dots d, uint8_t (*f)(uint8_t, int)) {
    for (int y = 0; y < 16; ++y) d[y] = f(d[y], y);
    return d;
}

// Both ends are included, as in the changed_ fields of a Frame, so a single row has first_row
// equal to last_row.
struct Rect {
    int first_row, last_row, first_column, last_column;
    bool operator==(const Rect&) const = default;
};
Rect changed_of(const Frame& f) {
    return {f.changed_first_row, f.changed_last_row, f.changed_first_column, f.changed_last_column};
}
// Cells are numbered along the rows, 80 to a row, and measure 8 x 16 pixels. Cell 402 is row 5,
// column 2, which gives pixel rows 80 to 95 and columns 16 to 23.
Rect cell_rect(int cell) {
    int row = cell / 80, column = cell % 80;
    return {row * 16, row * 16 + 15, column * 8, column * 8 + 7};
}
// What an update without a change reports: the first values lie past the 640 x 400 picture and the
// last ones before it, so the range is empty both ways.
constexpr Rect kNothing{400, -1, 640, -1};

struct Messages {
    std::vector<std::string> said;
};

class CrtTest : public MachineTest {
protected:
    // The base class sets up the machine and must run first. Filling the screen with plain spaces
    // and hiding the cursor means that whatever a test finds in the text layer was put there by
    // the test.
    void SetUp() override {
        MachineTest::SetUp();
        machine().text_layer_shown = true;
        machine().text_cursor = {0, false};
        for (int cell = 0; cell < pc98::kTextCells; ++cell) put(cell, ' ', attr::kNormal);
    }

    // A cell's code and its attribute live at separate addresses, both found from the cell number,
    // so both have to be written to define what the cell shows.
    void put(int cell, uint16_t code, uint8_t attribute) {
        machine().write16(pc98::text_code_address(cell), code);
        machine().write16(pc98::text_attribute_address(cell), attribute);
    }
    // The character takes this cell and the next one, so the cell must not be the last on the
    // screen. Both halves are given the same attribute, and a test that wants them to differ
    // rewrites one with put.
    void put_wide(int cell, uint16_t jis, uint8_t attribute) {
        put(cell, pc98::jis_left_cell(jis), attribute);
        put(cell + 1, pc98::jis_right_cell(jis), attribute);
    }
    // Graphics on, every pixel colour 1 (navy), colour 2 green.
    void navy_graphics() {
        port_out(0x6A, 0x01);
        set_colour(1, 0, 0, 8);
        set_colour(2, 15, 0, 0);
        machine().display->set_graphics_on(true);
        for (uint32_t i = 0; i < pc98::kPlaneBytes; ++i) {
            // A pixel's colour number takes one bit from each plane. All ones in plane 0 and zeros
            // in the other three make every pixel colour 1.
            for (int p = 0; p < 4; ++p) machine().ram()[pc98::kPlaneBase[p] + i] = p == 0 ? 0xFF : 0;
        }
    }
    // The colour number goes out first because it selects the entry that the three levels are then
    // written to. Note the order of the arguments: green, red, blue.
    void set_colour(uint8_t colour, uint8_t green, uint8_t red, uint8_t blue) {
        port_out(0xA8, colour);
        port_out(0xAA, green);
        port_out(0xAC, red);
        port_out(0xAE, blue);
    }

    // Composes the whole picture from the machine's state, with no memory of earlier frames. That
    // makes it the reference the composer's partial updates are compared with.
    Frame crt(BlinkPhase phase = {}) { return host::compose_crt_frame(machine(), font, phase); }

    // Must stay above the font: the font's callback appends to it, and members are built in order
    // of declaration and destroyed in reverse.
    Messages messages;
    host::TextFont font{box_font_files(), [this](const std::string& m) { messages.said.push_back(m); }};
};

Rgb at(const Frame& f, int x, int y) { return {f.pixel(x, y)[0], f.pixel(x, y)[1], f.pixel(x, y)[2]}; }

// Every pixel of a cell: `fg` where `dots` has a dot, `bg` elsewhere.
testing::AssertionResult cell_shows(const Frame& f, int cell, const Dots& dots, Rgb fg, Rgb bg) {
    int x0 = cell % 80 * 8, y0 = cell / 80 * 16;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Bit 7 is the leftmost dot. The row 0x7E therefore leaves x = 0 and x = 7 in the
            // background colour and sets the six between.
            Rgb want = (dots[y] >> (7 - x)) & 1 ? fg : bg;
            Rgb got = at(f, x0 + x, y0 + y);
            if (got != want) {
                return testing::AssertionFailure() << "cell " << cell << " pixel (" << x << ", " << y << ") is "
                                                   << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                                                   << ", not " << int(want[0]) << "," << int(want[1]) << ","
                                                   << int(want[2]);
            }
        }
    }
    return testing::AssertionSuccess();
}

// --- the picture at the prompt ------------------------------------------------

struct CellCase {
    const char* name;
    uint8_t attribute;
    BlinkPhase phase;
    bool cursor_here;
    // The dots expected after underline, reverse, blinking and cursor have been applied, not the
    // character's bare glyph.
    Dots dots;
    Rgb colour;
};

// These three model the attributes on a glyph: a full bottom row, a dot at the left edge of every
// row, and all dots inverted. The order of nesting matters: reversing an underlined box leaves its
// bottom row empty.
Dots underlined(Dots d) { d[15] = 0xFF; return d; }
Dots lined(Dots d) { return map(d, [](uint8_t v, int) { return static_cast<uint8_t>(v | 0x80); }); }
Dots reversed(Dots d) { return map(d, [](uint8_t v, int) { return static_cast<uint8_t>(~v); }); }

const BlinkPhase kOn{true, true};
const BlinkPhase kOff{false, false};

// CrtTest is already a test fixture, so the parameter comes from WithParamInterface. TestWithParam
// would bring in testing::Test a second time.
class CrtCell : public CrtTest, public testing::WithParamInterface<CellCase> {};

TEST_P(CrtCell, DrawsTheGlyphAsTheAttributeSaysOverBlackOrGraphics) {
    const CellCase& c = GetParam();
    const int cell = 3 * 80 + 10;
    // The stopped display has to come first, because navy_graphics switches the graphics on and
    // the loop does not switch them off again.
    for (bool graphics : {false, true}) {
        SCOPED_TRACE(graphics ? "over navy graphics" : "graphics display stopped");
        if (graphics) navy_graphics();
        put(cell, 'A', c.attribute);
        machine().text_cursor = {c.cursor_here ? cell : 0, c.cursor_here};
        Frame f = crt(c.phase);
        EXPECT_TRUE(f.text_composed);
        Rgb bg = graphics ? kNavy : kBlack;
        EXPECT_TRUE(cell_shows(f, cell, c.dots, c.colour, bg));
        // The neighbour is a space, so a glyph, underline or cursor that spills over the cell's
        // right edge is caught here.
        EXPECT_TRUE(cell_shows(f, cell + 1, kNone, kWhite, bg)) << "a space beside it";
    }
}

// The cases fix the order in which effects apply. Blinking removes the glyph first, so the
// underline stays and a reversed cell turns full. Without kShown nothing is drawn, even with
// reverse and underline set. The cursor inverts last: it turns a reversed box back into a box, and
// an unshown red cell into a full red block.
INSTANTIATE_TEST_SUITE_P(
    Attributes, CrtCell,
    testing::Values(CellCase{"White", attr::kNormal, kOn, false, kBox, kWhite},
                    CellCase{"Red", attr::kRed | attr::kShown, kOn, false, kBox, {255, 0, 0}},
                    CellCase{"Green", attr::kGreen | attr::kShown, kOn, false, kBox, {0, 255, 0}},
                    CellCase{"Blue", attr::kBlue | attr::kShown, kOn, false, kBox, {0, 0, 255}},
                    CellCase{"GreenBlue", attr::kGreen | attr::kBlue | attr::kShown, kOn, false, kBox, {0, 255, 255}},
                    CellCase{"RedBlue", attr::kRed | attr::kBlue | attr::kShown, kOn, false, kBox, {255, 0, 255}},
                    CellCase{"Reverse", attr::kNormal | attr::kReverse, kOn, false, reversed(kBox), kWhite},
                    CellCase{"Underline", attr::kNormal | attr::kUnderline, kOn, false, underlined(kBox), kWhite},
                    CellCase{"VerticalLine", attr::kNormal | attr::kVerticalLine, kOn, false, lined(kBox), kWhite},
                    CellCase{"ReverseUnderline", attr::kNormal | attr::kReverse | attr::kUnderline, kOn, false,
                             reversed(underlined(kBox)), kWhite},
                    CellCase{"Secret", attr::kColourMask | attr::kReverse | attr::kUnderline, kOn, false, kNone,
                             kWhite},
                    CellCase{"BlinkShown", attr::kNormal | attr::kBlink, kOn, false, kBox, kWhite},
                    CellCase{"BlinkHidden", attr::kNormal | attr::kBlink, {true, false}, false, kNone, kWhite},
                    CellCase{"BlinkHiddenKeepsTheUnderline", attr::kNormal | attr::kBlink | attr::kUnderline,
                             {true, false}, false, underlined(kNone), kWhite},
                    CellCase{"BlinkHiddenReversed", attr::kNormal | attr::kBlink | attr::kReverse, {true, false},
                             false, kFull, kWhite},
                    CellCase{"CursorOn", attr::kNormal, kOn, true, reversed(kBox), kWhite},
                    CellCase{"CursorOff", attr::kNormal, kOff, true, kBox, kWhite},
                    CellCase{"CursorOnReverse", attr::kNormal | attr::kReverse, kOn, true, kBox, kWhite},
                    CellCase{"CursorOnSecret", attr::kRed, kOn, true, kFull, {255, 0, 0}},
                    CellCase{"CursorElsewhere", attr::kNormal, kOn, false, kBox, kWhite}),
    [](const testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

TEST_F(CrtTest, AFullWidthCharacterSpansTwoCellsFromItsJisCode) {
    navy_graphics();
    // Row 24, columns 78 and 79, so a right half drawn one cell too far would leave the picture.
    const int cell = 80 * 24 + 78;  // the last two cells of the screen
    put_wide(cell, 0x3021, attr::kNormal);
    Frame f = crt();
    // The full-width box is 16 dots wide with bars in rows 2 and 13 and sides between them. Split
    // in two, its bar is 0x7F and 0xFE, and its side is 0x40 on the left and 0x02 on the right.
    Dots left = map(kNone, [](uint8_t, int y) -> uint8_t { return y == 2 || y == 13 ? 0x7F : y > 2 && y < 13 ? 0x40 : 0; });
    Dots right = map(kNone, [](uint8_t, int y) -> uint8_t { return y == 2 || y == 13 ? 0xFE : y > 2 && y < 13 ? 0x02 : 0; });
    EXPECT_TRUE(cell_shows(f, cell, left, kWhite, kNavy));
    EXPECT_TRUE(cell_shows(f, cell + 1, right, kWhite, kNavy));
    // Each half keeps its own attribute.
    put(cell + 1, pc98::jis_right_cell(0x3021), attr::kNormal | attr::kReverse);
    EXPECT_TRUE(cell_shows(crt(), cell + 1, reversed(right), kWhite, kNavy));
}

// The cells show the Debian font's glyphs as they are known to look, not as
// the font object gives them (which would only restate the drawing).
TEST_F(CrtTest, TheDebianFontsGlyphsAreThePixelsOfTheirCells) {
    host::TextFontFiles files;
    // The default paths are where the font is looked for. On a machine without the files the test
    // is skipped and does not fail.
    if (!std::filesystem::exists(files.half_width) || !std::filesystem::exists(files.full_width)) {
        GTEST_SKIP() << "xfonts-shinonome is not installed";
    }
    host::TextFont debian(files, [this](const std::string& m) { messages.said.push_back(m); });
    // If the font had fallen back to another source, all the comparisons below would fail for a
    // reason they do not show, so the test stops here.
    ASSERT_EQ(debian.source(), host::TextFontSource::kJisFonts);
    put(0, 'A', attr::kNormal);
    put(1, 0xB1, attr::kGreen | attr::kShown);  // half-width katakana A
    put_wide(2, 0x2422, attr::kNormal);  // あ
    put_wide(4, 0x3021, attr::kBlue | attr::kShown);  // 亜
    Frame f = host::compose_crt_frame(machine(), debian, kOn);
    // A full-width row is 16 bits with the leftmost dot highest, so the high byte is the left cell
    // and the low byte the right one.
    auto halves = [](const host::FullGlyph& g, Dots& left, Dots& right) {
        for (int y = 0; y < 16; ++y) left[y] = static_cast<uint8_t>(g[y] >> 8), right[y] = static_cast<uint8_t>(g[y]);
    };
    EXPECT_TRUE(cell_shows(f, 0, kShinonomeGlyphs.capital_a, kWhite, kBlack));
    EXPECT_TRUE(cell_shows(f, 1, kShinonomeGlyphs.katakana_a, {0, 255, 0}, kBlack));
    Dots left, right;
    halves(kShinonomeGlyphs.hiragana_a, left, right);
    EXPECT_TRUE(cell_shows(f, 2, left, kWhite, kBlack));
    EXPECT_TRUE(cell_shows(f, 3, right, kWhite, kBlack));
    halves(kShinonomeGlyphs.kanji_a, left, right);
    EXPECT_TRUE(cell_shows(f, 4, left, {0, 0, 255}, kBlack));
    EXPECT_TRUE(cell_shows(f, 5, right, {0, 0, 255}, kBlack));
    EXPECT_TRUE(messages.said.empty());
}

TEST_F(CrtTest, InTheCountdownTheTextLayerIsOffAndOnlyGraphicsShow) {
    navy_graphics();
    // Blinking text and a cursor are left in place on purpose: with the layer off they must
    // neither show nor make the composer wake for a blink.
    for (int cell = 0; cell < 80; ++cell) put(cell, 'X', attr::kNormal | attr::kBlink);
    machine().text_cursor = {5, true};
    machine().text_layer_shown = false;
    Frame f = crt();
    EXPECT_TRUE(f.same_picture(host::compose_frame(machine())));
    host::FrameComposer composer;
    composer.update(machine(), font, std::chrono::seconds(7));
    EXPECT_EQ(composer.next_change_after(std::chrono::seconds(7)), std::nullopt) << "nothing blinks";
    // The fixture's font files are missing, so loading the font would have left a message. None
    // here means the font was not touched.
    EXPECT_TRUE(messages.said.empty()) << "the font is not even loaded";

    // With both layers off, cell 5 still holds an X and the cursor, and neither may appear.
    machine().display->set_graphics_on(false);
    EXPECT_TRUE(cell_shows(crt(), 5, kNone, kWhite, kBlack)) << "a stopped display with the text off is black";
}

TEST_F(CrtTest, WithoutAFontTheBoxesComeWithOneMessage) {
    put(0, 'A', attr::kNormal);
    host::FrameComposer composer;
    for (int second = 0; second < 3; ++second) {
        // A new character each time, B, C and D, makes the composer redraw the cell and ask the
        // font again. The complaint about the missing files must still come just once.
        put(1, static_cast<uint16_t>('B' + second), attr::kNormal);
        EXPECT_TRUE(cell_shows(composer.update(machine(), font, std::chrono::seconds(second)), 1, kBox, kWhite, kBlack));
    }
    ASSERT_EQ(messages.said.size(), 1u);
    EXPECT_NE(messages.said[0].find("xfonts-shinonome"), std::string::npos);
}

// --- the blinking's clock -----------------------------------------------------

TEST(BlinkPhase, CursorChangesEveryHalfSecondCharactersEverySecond) {
    using std::chrono::milliseconds;
    struct Case {
        long long ms;
        BlinkPhase phase;
    };
    // A state is on while its count of elapsed periods is even. At 1500 ms the cursor is at 3 half
    // seconds and the characters at 1 second, both odd, so both are off. Times before zero must
    // round down: -1 ms is half second -1, so off, and -501 ms is half second -2, so on. Rounding
    // towards zero would put -1 ms in period 0.
    for (Case c : {Case{0, {true, true}}, Case{499, {true, true}}, Case{500, {false, true}}, Case{999, {false, true}},
                   Case{1000, {true, false}}, Case{1500, {false, false}}, Case{2000, {true, true}},
                   Case{-1, {false, false}}, Case{-500, {false, false}}, Case{-501, {true, false}}}) {
        BlinkPhase p = host::blink_phase_at(milliseconds(c.ms));
        EXPECT_EQ(p.cursor_on, c.phase.cursor_on) << c.ms << " ms";
        EXPECT_EQ(p.characters_on, c.phase.characters_on) << c.ms << " ms";
    }
}

TEST_F(CrtTest, TheNextChangeIsTheNextBlinkOfWhatIsOnTheScreen) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    // At 10,250 ms the cursor's current half second ends at 10,500 and the characters' second at
    // 11,000. With both on the screen the earlier one counts.
    const nanoseconds t = milliseconds(10'250);
    struct Case {
        const char* name;
        bool cursor;
        bool blinking_cell;
        bool text_layer;
        // A point on the same clock as t, not a waiting time. It is empty when nothing on the
        // screen blinks.
        std::optional<nanoseconds> next;
    };
    for (const Case& c : {Case{"cursor", true, false, true, milliseconds(10'500)},
                          Case{"blinking cell", false, true, true, milliseconds(11'000)},
                          Case{"both", true, true, true, milliseconds(10'500)},
                          Case{"neither", false, false, true, std::nullopt},
                          Case{"text layer off", true, true, false, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        machine().text_cursor = {42, c.cursor};
        machine().text_layer_shown = c.text_layer;
        // The cell is rewritten in each case, so the blinking character of one case does not carry
        // over into the next.
        put(7, 'Z', attr::kNormal | (c.blinking_cell ? attr::kBlink : 0));
        host::FrameComposer composer;
        composer.update(machine(), font, t);
        EXPECT_EQ(composer.next_change_after(t), c.next);
        // The same after an update that was not a whole composing.
        composer.update(machine(), font, t + milliseconds(1));
        // Asked about the same t as before, so the answer must not depend on how much the last
        // update had to compose.
        EXPECT_EQ(composer.next_change_after(t), c.next);
    }
}

// What starts to blink after the first composing (a blinking character
// written, the cursor shown), with the text layer on all along: the next
// composing finds it, wakes for its blink and draws it off and on.
TEST_F(CrtTest, BlinkingThatStartsAfterTheFirstComposingIsFound) {
    using std::chrono::milliseconds;
    for (bool cursor : {true, false}) {
        SCOPED_TRACE(cursor ? "the cursor shown" : "a blinking character written");
        power_up();
        machine().text_cursor = {80 * 3 + 9, false};
        put(80 * 3, 'A', attr::kNormal);
        host::FrameComposer composer;
        composer.update(machine(), font, milliseconds(10'100));
        // The composer has now seen a screen without blinking. What follows checks that it does
        // not hold on to that finding.
        EXPECT_EQ(composer.next_change_after(milliseconds(10'100)), std::nullopt) << "nothing blinks yet";
        // The cursor goes onto a blank cell and so shows as a full block, while the blinking
        // character shows as the box.
        const int cell = cursor ? 80 * 3 + 9 : 80 * 3 + 1;
        if (cursor) {
            machine().text_cursor.shown = true;
        } else {
            put(cell, 'B', attr::kNormal | attr::kBlink);
        }
        const Frame& on = composer.update(machine(), font, milliseconds(10'200));
        EXPECT_TRUE(cell_shows(on, cell, cursor ? kFull : kBox, kWhite, kBlack));
        EXPECT_EQ(composer.next_change_after(milliseconds(10'200)), milliseconds(cursor ? 10'500 : 11'000));
        // Both times lie in an off period: 10,600 ms is in half second 21 for the cursor, and
        // 11,100 ms in second 11 for the characters.
        const Frame& off = composer.update(machine(), font, milliseconds(cursor ? 10'600 : 11'100));
        EXPECT_TRUE(cell_shows(off, cell, kNone, kWhite, kBlack)) << "blinked off";
    }
}

// --- redrawing only what changed ----------------------------------------------

struct Step {
    const char* name;
    // The phase comes by reference and is kept from step to step, so a step that blinks something
    // off leaves it off for the steps after it.
    std::function<void(BlinkPhase&)> change;
    Rect changed;
};

TEST_F(CrtTest, TheComposerRedrawsOnlyTheCellsThatChanged) {
    navy_graphics();
    const char* prompt = "A>";
    for (int i = 0; prompt[i]; ++i) put(80 * 5 + i, static_cast<uint8_t>(prompt[i]), attr::kNormal);
    // Two blinking cells in different rows and columns: when they go off, the change reported is
    // the one rectangle around both, rows 320 to 351 and columns 40 * 8 = 320 to 50 * 8 + 7 = 407.
    put(80 * 20 + 40, 'B', attr::kNormal | attr::kBlink);
    put(80 * 21 + 50, 'C', attr::kNormal | attr::kBlink);
    machine().text_cursor = {80 * 5 + 2, true};
    BlinkPhase phase{true, true};
    host::FrameComposer composer;
    composer.update(machine(), font, phase);

    // The row is a pixel row, not a row of cells. It holds 80 bytes of 8 pixels, so a byte number
    // is also a cell column.
    auto set_plane_byte = [this](int plane, int row, int byte, uint8_t v) {
        machine().ram()[pc98::kPlaneBase[plane] + row * 80 + byte] = v;
    };
    // The steps build on each other and cannot be reordered freely. Moving the cursor from column
    // 2 to 3, for instance, must redraw the cell it leaves and the one it enters, hence columns 16
    // to 31. Moving it while hidden redraws nothing, which holds because the step before hid it.
    const Step steps[] = {
        {"nothing", [](BlinkPhase&) {}, kNothing},
        {"a character typed at the cursor",
         [&](BlinkPhase&) { put(80 * 5 + 2, 'd', attr::kNormal); }, cell_rect(80 * 5 + 2)},
        {"the cursor blinks off", [](BlinkPhase& p) { p.cursor_on = false; }, cell_rect(80 * 5 + 2)},
        {"the cursor blinks on", [](BlinkPhase& p) { p.cursor_on = true; }, cell_rect(80 * 5 + 2)},
        {"the cursor moves on a cell",
         [&](BlinkPhase&) { machine().text_cursor.cell = 80 * 5 + 3; },
         {80, 95, 16, 31}},
        {"the cursor is hidden", [&](BlinkPhase&) { machine().text_cursor.shown = false; },
         cell_rect(80 * 5 + 3)},
        {"the cursor moves while hidden", [&](BlinkPhase&) { machine().text_cursor.cell = 0; },
         kNothing},
        {"the characters blink off", [](BlinkPhase& p) { p.characters_on = false; },
         {320, 351, 320, 407}},
        {"an attribute changes", [&](BlinkPhase&) { put(80 * 24 + 79, ' ', attr::kNormal | attr::kReverse); },
         cell_rect(80 * 24 + 79)},
        {"a plane byte under the prompt",
         [&](BlinkPhase&) { set_plane_byte(1, 5 * 16 + 3, 1, 0x0F); },
         cell_rect(80 * 5 + 1)},
        {"plane bytes over two rows of cells",
         [&](BlinkPhase&) {
             // Pixel rows 31 and 32 are the end of one row of cells and the start of the next.
             // With text composed, changes are rounded out to whole cells, so two bytes give rows
             // 16 to 47 and columns 70 * 8 = 560 to 71 * 8 + 7 = 575.
             set_plane_byte(0, 31, 70, 0);
             set_plane_byte(0, 32, 71, 0);
         },
         {16, 47, 560, 575}},
        {"a full-width character", [&](BlinkPhase&) { put_wide(80 * 12 + 30, 0x3021, attr::kNormal); },
         {192, 207, 240, 255}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change(phase);
        const Frame& f = composer.update(machine(), font, phase);
        EXPECT_EQ(changed_of(f), s.changed);
        // The rectangle alone could be right over wrong pixels, so the whole picture is compared
        // too. It includes the parts kept from earlier steps.
        EXPECT_TRUE(f.same_picture(crt(phase))) << "the same picture as a whole composing";
    }

    // A palette change or a switch recomposes all of it.
    set_colour(1, 3, 3, 3);
    EXPECT_EQ(composer.update(machine(), font, phase).changed_first_row, 0);
    // The update in the line above has already taken in the new palette. This one finds no further
    // change and must still return the full, correct picture.
    EXPECT_TRUE(composer.update(machine(), font, phase).same_picture(crt(phase)));
    machine().text_layer_shown = false;
    EXPECT_EQ(composer.update(machine(), font, phase).changed_first_row, 0);
    EXPECT_TRUE(composer.update(machine(), font, phase).same_picture(host::compose_frame(machine())));
    // With the text layer off, graphics changes cost what they cost without text.
    set_plane_byte(2, 300, 77, 0x81);
    const Frame& f = composer.update(machine(), font, phase);
    // Without text the rows are not rounded out to cells: just row 300 is reported, with the 8
    // pixels of byte 77, from 77 * 8 = 616 to 623. The extra parentheses keep the commas of the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(changed_of(f), (Rect{300, 300, 616, 623}));
    EXPECT_TRUE(f.same_picture(host::compose_frame(machine())));
}

TEST_F(CrtTest, TheCursorBlinksOverAStoppedGraphicsDisplayCellByCell) {
    machine().text_cursor = {80 * 2 + 5, true};
    put(80 * 2, 'A', attr::kNormal);
    host::FrameComposer composer;
    composer.update(machine(), font, kOn);
    // The graphics display was not started in this test. A stopped display must not make the
    // composer fall back to redrawing the whole picture for a blink.
    const Frame& off = composer.update(machine(), font, BlinkPhase{false, true});
    EXPECT_EQ(changed_of(off), cell_rect(80 * 2 + 5));
    EXPECT_TRUE(off.same_picture(crt({false, true})));
    const Frame& on = composer.update(machine(), font, kOn);
    EXPECT_TRUE(cell_shows(on, 80 * 2 + 5, kFull, kWhite, kBlack));
}

TEST_F(CrtTest, SwitchingBetweenTheTwoComposingsRecomposesAll) {
    navy_graphics();
    put(0, 'A', attr::kNormal);
    host::FrameComposer composer;
    composer.update(machine(), font, kOn);
    // The overload without a font composes the graphics alone. The composer's last picture had
    // text in it, so the letter in cell 0 must go although neither the planes nor the text cells
    // changed.
    const Frame& graphics = composer.update(machine());
    EXPECT_FALSE(graphics.text_composed);
    EXPECT_TRUE(graphics.same_picture(host::compose_frame(machine())));
    const Frame& text = composer.update(machine(), font, kOn);
    EXPECT_TRUE(text.text_composed);
    EXPECT_TRUE(text.same_picture(crt()));
}


// The tiles the window sends on: where two frames differ, whole tiles from
// the area's corner, runs merged along a band and down the bands below.
namespace differing {

using host::FrameArea;

// The default size is 4 x 3 tiles of 16 pixels, enough for runs along a band, runs down the bands
// and gaps in both.
Frame blank(int width = 64, int height = 48) {
    Frame f;
    f.width = width;
    f.height = height;
    f.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    return f;
}

// Flips one bit of the green byte, so a single channel's difference has to be noticed. Touching
// the same pixel twice puts it back as it was.
void touch(Frame& f, int x, int y) { f.rgb[(static_cast<size_t>(y) * f.width + x) * 3 + 1] ^= 0x40; }

struct Case {
    const char* name;
    std::vector<std::array<int, 2>> touched;
    FrameArea area;
    // Compared as a whole vector, so the order counts too: by band from the top, and from left to
    // right within a band.
    std::vector<FrameArea> want;
};

class DifferingTiles : public testing::TestWithParam<Case> {};

TEST_P(DifferingTiles, AreTheChangedTilesOnly) {
    const Case& c = GetParam();
    Frame before = blank(), after = blank();
    for (auto [x, y] : c.touched) touch(after, x, y);
    EXPECT_EQ(host::differing_tiles(before, after, c.area), c.want);
}

const FrameArea kAll{0, 0, 64, 48};

// Runs are joined downwards when their left edge and width agree: {20, 5}, {20, 20} and {20, 40}
// make one rectangle 48 high, while a second band 32 wide stays apart from a first one 16 wide.
// Tiles are cut off at the area's edge, so with the area starting at 5 and 20 wide, the second
// tile runs from 21 to 25 and is 4 wide. An area reaching past the frame is cut to the frame
// first.
INSTANTIATE_TEST_SUITE_P(
    Frames, DifferingTiles,
    testing::Values(Case{"nothing", {}, kAll, {}},
                    Case{"one_pixel", {{20, 5}}, kAll, {{16, 0, 16, 16}}},
                    Case{"the_last_pixel", {{63, 47}}, kAll, {{48, 32, 16, 16}}},
                    Case{"two_apart_in_a_band", {{1, 1}, {50, 1}}, kAll, {{0, 0, 16, 16}, {48, 0, 16, 16}}},
                    Case{"neighbours_are_one_run", {{15, 3}, {16, 3}}, kAll, {{0, 0, 32, 16}}},
                    Case{"a_run_grows_down", {{20, 5}, {20, 20}, {20, 40}}, kAll, {{16, 0, 16, 48}}},
                    Case{"a_gap_ends_the_run", {{20, 5}, {20, 40}}, kAll, {{16, 0, 16, 16}, {16, 32, 16, 16}}},
                    Case{"other_widths_stand_apart", {{20, 5}, {20, 20}, {40, 20}}, kAll,
                         {{16, 0, 16, 16}, {16, 16, 32, 16}}},
                    Case{"outside_the_area", {{2, 2}, {60, 40}}, {16, 16, 32, 16}, {}},
                    Case{"tiles_from_the_areas_corner", {{24, 12}}, {5, 3, 20, 10}, {{21, 3, 4, 10}}},
                    Case{"an_area_past_the_frame", {{63, 47}}, {40, 40, 100, 100}, {{56, 40, 8, 8}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Scattered changes: every differing pixel is in one rectangle, no two
// rectangles overlap, and each holds a differing pixel in its first band.
TEST(DifferingTilesScattered, CoverEveryChangeOnce) {
    Frame before = blank(640, 400);
    // A fixed seed makes every run draw the same places, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int round = 0; round < 20; ++round) {
        Frame after = before;
        for (int i = 0; i < 40; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, so the coordinates are
            // taken from higher ones.
            touch(after, static_cast<int>((seed >> 8) % 640), static_cast<int>((seed >> 20) % 400));
        }
        std::vector<FrameArea> tiles = host::differing_tiles(before, after, FrameArea{0, 0, 640, 400});
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 640; ++x) {
                int holding = 0;
                // Counts the rectangles that hold this pixel, with the right and bottom edges left
                // out. More than one means an overlap, and none at a differing pixel means a
                // missed change.
                for (const FrameArea& t : tiles) holding += x >= t.x && x < t.x + t.width && y >= t.y && y < t.y + t.height;
                // Looks at the pixels themselves and not at the list of touches, because two
                // touches in the same place cancel each other.
                bool differs = std::memcmp(before.pixel(x, y), after.pixel(x, y), 3) != 0;
                ASSERT_LE(holding, 1) << x << "," << y << " in round " << round;
                if (differs) ASSERT_EQ(holding, 1) << x << "," << y << " in round " << round;
            }
        }
        for (const FrameArea& t : tiles) {
            bool any = false;
            // One band is enough to show that a rectangle does not start too high. The frame's 400
            // rows are 25 whole tiles, so the band stays inside it.
            for (int y = t.y; y < t.y + host::kTileSize; ++y) {
                for (int x = t.x; x < t.x + t.width; ++x) any = any || std::memcmp(before.pixel(x, y), after.pixel(x, y), 3);
            }
            EXPECT_TRUE(any) << "an unchanged band at " << t.x << "," << t.y;
        }
        // The next round compares with this round's picture, so the differences are also found
        // between two frames that are not blank.
        before = after;
    }
}

}  // namespace differing

}  // namespace
