// The frame on a terminal: cells, colours, the fit, redrawing only what
// changed, and the screen chooser's switching back to the normal screen.
#include <string>

#include "graphics/graphics.h"
#include "platform/host/screen.h"
#include "platform/host/terminal_renderer.h"
#include "support/machine_fixture.h"
#include "support/case_name.h"

namespace {

using host::ColourDepth;
using host::Frame;
using host::TerminalRenderer;
using host::TerminalSize;

// Pixels are packed three bytes each, red, green, blue, with no padding between rows, which is the
// layout set_pixel counts on. The flags say graphics on and text layer off, so a frame made here
// stands for a pure graphics picture.
Frame solid_frame(int width, int height, uint32_t rgb) {
    Frame f;
    f.width = width;
    f.height = height;
    f.graphics_on = true;
    f.text_layer_shown = false;
    // The cast makes the whole product a size_t, so it is not computed in int first.
    f.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < f.rgb.size(); i += 3) {
        f.rgb[i] = static_cast<uint8_t>(rgb >> 16);
        f.rgb[i + 1] = static_cast<uint8_t>(rgb >> 8);
        f.rgb[i + 2] = static_cast<uint8_t>(rgb);
    }
    return f;
}

// x and y must lie inside the frame: an x past the width would land in the next row. In a frame 4
// wide, (2, 3) is pixel 3 * 4 + 2 = 14, so its bytes are 42 to 44.
void set_pixel(Frame& f, int x, int y, uint32_t rgb) {
    uint8_t* p = &f.rgb[(static_cast<size_t>(y) * f.width + x) * 3];
    p[0] = static_cast<uint8_t>(rgb >> 16);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb);
}

// Stands in for the terminal: the sink appends whatever the renderer sends and counts the calls.
// The lambda holds a pointer to this object, so a Captured must stay in place and outlive the
// renderer. The tests declare it first for that reason, since the renderer can still write while
// it is being destroyed.
struct Captured {
    std::string all;
    int writes = 0;
    TerminalRenderer::Sink sink() {
        return [this](std::string_view bytes) {
            all.append(bytes);
            ++writes;
        };
    }
    // Hands over the bytes so far and starts afresh, the write count included, so the next
    // expectation sees only what was sent after this call.
    std::string take() {
        std::string s;
        s.swap(all);
        writes = 0;
        return s;
    }
};

TEST(TerminalRenderer, FirstDrawEntersAlternateScreenAndWritesEveryCell) {
    // 2 x 4 pixels on a 2 x 2 terminal: one pixel per column, two per cell.
    Frame f = solid_frame(2, 4, 0x000000);
    set_pixel(f, 0, 0, 0xFF0000);  // cell (0, 0): red over black
    set_pixel(f, 1, 2, 0x00FF00);  // cell (1, 1): green over green
    set_pixel(f, 1, 3, 0x00FF00);
    Captured out;
    TerminalRenderer r(out.sink(), ColourDepth::kTrueColour);
    r.draw(f, TerminalSize{2, 2});
    EXPECT_EQ(out.writes, 1) << "one draw is one write";
    // The expected bytes show what is saved. The second black cell needs no code because the
    // background is already black, the cursor is placed again at the start of row 2, and just the
    // last cell changes the background to green. Positions are row first and count from 1.
    EXPECT_EQ(out.take(),
              "\x1b[?1049h\x1b[?25l"
              "\x1b[0m\x1b[2J"
              "\x1b[1;1H\x1b[48;2;0;0;0m\x1b[38;2;255;0;0m\xe2\x96\x80"
              " "
              "\x1b[2;1H "
              "\x1b[48;2;0;255;0m "
              "\x1b[0m");
    EXPECT_TRUE(r.shown());
}

TEST(TerminalRenderer, RedrawsOnlyTheCellsThatChanged) {
    Frame f = solid_frame(4, 4, 0x0000FF);
    Captured out;
    TerminalRenderer r(out.sink(), ColourDepth::kTrueColour);
    r.draw(f, TerminalSize{4, 2});
    // Dropping the first full draw also zeroes the write count, which the check for no writes
    // below depends on.
    out.take();

    r.draw(f, TerminalSize{4, 2});
    EXPECT_EQ(out.writes, 0) << "nothing changed, nothing written";

    set_pixel(f, 2, 3, 0xFFFFFF);  // lower half of cell (2, 1)
    r.draw(f, TerminalSize{4, 2});
    // Frame row 3 is the lower half of cell row 1, so the cell is 2;3 counted from 1. The upper
    // half stays blue and becomes the foreground of the upper half block, with white behind it.
    // Both colours are sent because the last draw ended with a reset.
    EXPECT_EQ(out.take(), "\x1b[2;3H\x1b[48;2;255;255;255m\x1b[38;2;0;0;255m\xe2\x96\x80\x1b[0m");
}

TEST(TerminalRenderer, DrawsEachCellTheWayThatNeedsTheFewestColourCodes) {
    // One row of cells: red over blue, blue over red, blue, red.
    Frame f = solid_frame(4, 2, 0x0000FF);
    set_pixel(f, 0, 0, 0xFF0000);
    set_pixel(f, 1, 1, 0xFF0000);
    set_pixel(f, 3, 0, 0xFF0000);
    set_pixel(f, 3, 1, 0xFF0000);
    Captured out;
    TerminalRenderer r(out.sink(), ColourDepth::kTrueColour);
    // With blue as background and red as foreground, all four cells can be drawn without another
    // code: U+2580 for red on top, U+2584 for red below, a space for blue and U+2588 for red.
    r.draw(f, TerminalSize{4, 1});
    std::string drawn = out.take();
    // After the first cell's two codes: a lower half block, a space and a
    // full block in the colours already set.
    EXPECT_NE(drawn.find("\x1b[1;1H\x1b[48;2;0;0;255m\x1b[38;2;255;0;0m\xe2\x96\x80"
                         "\xe2\x96\x84 \xe2\x96\x88\x1b[0m"),
              std::string::npos)
        << drawn;
}

TEST(TerminalRenderer, ResizeRefitsAndRedrawsEverything) {
    Frame f = solid_frame(640, 400, 0x112233);
    Captured out;
    TerminalRenderer r(out.sink(), ColourDepth::kTrueColour);
    r.draw(f, TerminalSize{80, 25});
    out.take();
    r.draw(f, TerminalSize{100, 30});
    std::string redraw = out.take();
    // rfind with position 0 can match only at the start, so this asks whether the string begins
    // with the reset and the clear.
    EXPECT_EQ(redraw.rfind("\x1b[0m\x1b[2J", 0), 0u) << "cleared first";
    host::PictureFit fit = host::fit_picture(640, 400, TerminalSize{100, 30});
    // Every cell is written again: one position per row, as a solid cell a space.
    size_t spaces = 0;
    // Counting spaces counts cells here because the escape sequences contain none and a one-colour
    // cell is drawn as a space. By the aspect, 60 half-cells of height allow 96 columns, so 96 *
    // 30 = 2880.
    for (char c : redraw) spaces += c == ' ';
    EXPECT_EQ(spaces, static_cast<size_t>(fit.columns) * fit.rows);
}

// All values are in cells: column and row are the picture's offset from the top left, counted from
// 0, and columns and rows are its size.
struct FitCase {
    TerminalSize size;
    int column, row, columns, rows;
};

// The fixture has the same name as the struct host::PictureFit, so the test body must write the
// host:: prefix to get the struct.
class PictureFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(PictureFit, KeepsTheAspectAndCentres) {
    const FitCase& c = GetParam();
    host::PictureFit fit = host::fit_picture(640, 400, c.size);
    EXPECT_EQ(fit.column, c.column);
    EXPECT_EQ(fit.row, c.row);
    EXPECT_EQ(fit.columns, c.columns);
    EXPECT_EQ(fit.rows, c.rows);
}

// A cell is two picture pixels high, so 200 x 25 cells give 50 pixels of height, and 50 * 640 /
// 400 = 80 columns, centred at (200 - 80) / 2 = 60. At 80 x 60 the 35 spare rows give an offset of
// 17, rounded down. The 1 x 1 case pins the lower limit: the picture keeps at least one cell.
INSTANTIATE_TEST_SUITE_P(Sizes, PictureFit,
                         ::testing::Values(FitCase{{80, 25}, 0, 0, 80, 25},      // 80 x 50 pixels: width-bound
                                           FitCase{{200, 25}, 60, 0, 80, 25},    // wide terminal: height-bound
                                           FitCase{{80, 60}, 0, 17, 80, 25},     // tall terminal
                                           FitCase{{1, 1}, 0, 0, 1, 1}),
                         [](const auto& info) {
                             // Test names must be unique and hold only letters, digits and
                             // underscores, hence the plain x between the numbers.
                             return "Terminal" + std::to_string(info.param.size.columns) + "x" +
                                    std::to_string(info.param.size.rows);
                         });

TEST(TerminalRenderer, ScalesByAveragingAndKeepsThinStrokes) {
    // A 640 x 400 frame on 80 x 25 cells: each picture pixel is 8 x 8 frame pixels.
    Frame f = solid_frame(640, 400, 0x000000);
    // 8 of the box's 64 pixels are white, so the average is 255 * 8 / 64 = 31.875. Taking a single
    // sample from the box could miss the stroke altogether. The box is the upper half of cell (0,
    // 0), and the lower half stays black.
    for (int y = 0; y < 8; ++y) set_pixel(f, 0, y, 0xFFFFFF);  // one column of the first box
    Captured out;
    TerminalRenderer r(out.sink(), ColourDepth::kTrueColour);
    r.draw(f, TerminalSize{80, 25});
    // 255 / 8 rounds to 32.
    EXPECT_NE(out.all.find("\x1b[1;1H\x1b[48;2;0;0;0m\x1b[38;2;32;32;32m\xe2\x96\x80"), std::string::npos);
}

TEST(TerminalRenderer, FallsBackTo256Colours) {
    EXPECT_EQ(host::colour_depth_from_env("truecolor"), ColourDepth::kTrueColour);
    EXPECT_EQ(host::colour_depth_from_env("24bit"), ColourDepth::kTrueColour);
    // A null pointer stands for a variable that is not set. It and any unknown word such as "yes"
    // give the 256 colours.
    EXPECT_EQ(host::colour_depth_from_env(nullptr), ColourDepth::k256);
    EXPECT_EQ(host::colour_depth_from_env("yes"), ColourDepth::k256);

    // The colour cube is 16 + 36 * red + 6 * green + blue with levels 0 to 5, so blue is 16 + 5 =
    // 21, red 16 + 180 = 196 and white 16 + 215 = 231. The grey ramp starts at 232 with level 8
    // and steps by 10, so 243 is level 118, nearer to 119 than the cube's 95 or 135.
    EXPECT_EQ(host::xterm_256_index(0, 0, 255), 21);
    EXPECT_EQ(host::xterm_256_index(255, 0, 0), 196);
    EXPECT_EQ(host::xterm_256_index(255, 255, 255), 231);
    EXPECT_EQ(host::xterm_256_index(119, 119, 119), 243) << "a grey takes the grey ramp";

    Frame f = solid_frame(1, 2, 0xFF0000);
    Captured out;
    TerminalRenderer r(out.sink(), ColourDepth::k256);
    r.draw(f, TerminalSize{1, 1});
    EXPECT_NE(out.all.find("\x1b[48;5;196m "), std::string::npos);
}

TEST(TerminalRenderer, LeaveReturnsToTheNormalScreenOnce) {
    // Declared outside the block so that what the renderer writes in its destructor can still be
    // read after the block ends.
    Captured out;
    {
        TerminalRenderer r(out.sink(), ColourDepth::kTrueColour);
        r.draw(solid_frame(2, 2, 0), TerminalSize{2, 1});
        out.take();
        r.leave();
        // Leaving resets the colours and switches the screen but does not show the cursor again.
        // That code, ?25h, comes when the renderer is destroyed.
        EXPECT_EQ(out.take(), "\x1b[0m\x1b[?1049l");
        r.leave();
        EXPECT_EQ(out.take(), "");
        // The picture is the same as before, yet it must be drawn again, because the alternate
        // screen was left in between.
        r.draw(solid_frame(2, 2, 0), TerminalSize{2, 1});
        EXPECT_EQ(out.take().rfind("\x1b[?1049h", 0), 0u) << "a later draw enters again and redraws";
    }
    EXPECT_EQ(out.take(), "\x1b[0m\x1b[?1049l\x1b[?25h") << "going away while shown gives the terminal back";
}

// --- the screen chooser on the terminal ------------------------------------------

class ScreenTest : public MachineTest {
protected:
    // The size and clock callbacks read the fixture's fields at the time of the call. A test
    // resizes the terminal or lets time pass by assigning to them, without any real waiting.
    // Windows are ruled out so that the terminal is the screen chosen.
    host::ScreenOptions terminal_options() {
        host::ScreenOptions o;
        o.allow_window = false;
        o.terminal.write = out.sink();
        o.terminal.size = [this] { return size; };
        o.clock = [this] { return clock; };
        return o;
    }
    Captured out;
    TerminalSize size{80, 25};
    std::chrono::nanoseconds clock{0};
};

TEST_F(ScreenTest, ShowsGraphicsOnlyWhileVisibleAndAtMostOncePerFrame) {
    host::Screen screen(machine(), terminal_options());
    ASSERT_EQ(screen.kind(), host::ScreenKind::kTerminal);
    screen.refresh();
    EXPECT_EQ(out.take(), "") << "text layer shown, display off: the normal screen stays";

    machine().text_layer_shown = false;
    graphics_start();
    clock += std::chrono::milliseconds(20);
    // Three conditions are now met: the text layer is off, the display is on and enough time has
    // passed. This is the first output, so it begins by entering the alternate screen.
    screen.refresh();
    EXPECT_EQ(out.take().rfind("\x1b[?1049h", 0), 0u);

    grcg_set_colour(kGrcgReadModifyWrite, 7);
    box_fill(0, 0, 639, 399);
    grcg_off();
    clock += std::chrono::milliseconds(5);
    screen.refresh();
    EXPECT_EQ(out.take(), "") << "too soon after the last frame";
    // 5 + 15 = 20 ms since the last frame, which is enough. The box drawn before the early refresh
    // must come out now although nothing was drawn since.
    clock += std::chrono::milliseconds(15);
    screen.refresh();
    EXPECT_NE(out.take().find("\x1b[48;2;255;255;255m"), std::string::npos) << "white now";

    machine().text_layer_shown = true;  // the text side is back
    clock += std::chrono::milliseconds(20);
    screen.refresh();
    EXPECT_EQ(out.take(), "\x1b[0m\x1b[?1049l");

    machine().text_layer_shown = false;
    clock += std::chrono::milliseconds(20);
    screen.refresh();
    // Drops the redraw that follows the text layer's going off again, so that the last check sees
    // just the bytes sent when the display stops.
    out.take();
    graphics_end();
    clock += std::chrono::milliseconds(20);
    screen.refresh();
    EXPECT_EQ(out.take(), "\x1b[0m\x1b[?1049l") << "display off";
}

TEST_F(ScreenTest, RefitsWhenTheTerminalIsResized) {
    host::Screen screen(machine(), terminal_options());
    machine().text_layer_shown = false;
    graphics_start();
    screen.refresh();
    out.take();
    // The picture itself does not change here, so the new size alone must cause the clear and the
    // redraw.
    size = TerminalSize{120, 40};
    clock += std::chrono::milliseconds(20);
    screen.refresh();
    EXPECT_NE(out.take().find("\x1b[2J"), std::string::npos);
}

TEST_F(ScreenTest, WithoutTerminalNothingIsShownButFramesComeOnRequest) {
    // No terminal callbacks are set and windows are not allowed, which leaves the headless kind. A
    // refresh must be harmless there, and frame() still composes the picture.
    host::ScreenOptions o;
    o.allow_window = false;
    host::Screen screen(machine(), o);
    EXPECT_EQ(screen.kind(), host::ScreenKind::kHeadless);
    graphics_start();
    screen.refresh();
    Frame f = screen.frame();
    EXPECT_TRUE(f.graphics_on);
    EXPECT_EQ(f.width, 640);
    EXPECT_FALSE(screen.quit_requested());
}

}  // namespace

// --- the composer that recomposes only what changed ------------------------------

TEST_F(ScreenTest, ComposerUpdatesOnlyChangedRowsAndMatchesAFullCompose) {
    machine().text_layer_shown = false;
    graphics_start();
    host::FrameComposer composer;
    // The first update gives the composer a picture to compare with, so the next one can report
    // just the box.
    composer.update(machine());

    grcg_set_colour(kGrcgReadModifyWrite, 9);
    box_fill(100, 272, 130, 280);
    grcg_off();
    const host::Frame& updated = composer.update(machine());
    EXPECT_EQ(updated.changed_first_row, 272);
    EXPECT_EQ(updated.changed_last_row, 280);
    EXPECT_EQ(updated.changed_first_column, 96);  // whole bytes: columns 96..135 hold 100..130
    EXPECT_EQ(updated.changed_last_column, 135);
    EXPECT_TRUE(updated.same_picture(host::compose_frame(machine())));

    const host::Frame& again = composer.update(machine());
    // An empty change is told by a first row greater than the last one, so a caller must compare
    // the two before using them as a range.
    EXPECT_GT(again.changed_first_row, again.changed_last_row) << "nothing changed since";

    WorkingPalette[0][2] = 0xFF;  // a palette change touches every pixel of colour 0
    // The edit to WorkingPalette takes effect on the display through this call. No plane byte
    // changes, so the composer has to notice the colours themselves.
    palette_apply();
    const host::Frame& recoloured = composer.update(machine());
    EXPECT_EQ(recoloured.changed_first_row, 0);
    EXPECT_TRUE(recoloured.same_picture(host::compose_frame(machine())));
}

TEST_F(ScreenTest, AFrameHeldBackByThePacingIsShownAtTheNextLook) {
    host::Screen screen(machine(), terminal_options());
    machine().text_layer_shown = false;
    graphics_start();
    screen.refresh();
    out.take();
    grcg_set_colour(kGrcgReadModifyWrite, 15);
    box_fill(0, 0, 639, 399);
    grcg_off();
    clock += std::chrono::milliseconds(5);
    screen.refresh();
    // The refresh drew nothing but remembers that a change is waiting, so a caller can tell it has
    // to look again.
    EXPECT_TRUE(screen.refresh_held_back());
    clock += std::chrono::milliseconds(15);
    screen.refresh();
    EXPECT_FALSE(screen.refresh_held_back());
    EXPECT_NE(out.take().find("\x1b[48;2;170;170;170m"), std::string::npos);
    // Looks that find nothing new do not hold the next change back.
    clock += std::chrono::milliseconds(1);
    // This is just 1 ms after a drawn frame, too soon for another, but as the picture is the same
    // there is nothing to hold back.
    screen.refresh();
    EXPECT_FALSE(screen.refresh_held_back());
}
