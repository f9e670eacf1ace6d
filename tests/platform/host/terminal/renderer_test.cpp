// The frame on a terminal: cells, colours, the fit, redrawing only what
// changed, and the screen chooser's switching back to the normal screen.
#include <set>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "platform/host/screen/screen.h"
#include "platform/host/terminal/terminal_renderer.h"
#include "support/machine_fixture.h"
#include "support/case_name.h"

namespace {

using host::ColourDepth;
using host::Frame;
using host::TerminalRenderer;
using host::TerminalSize;

// The colour comes as 0xRRGGBB and is stored as three bytes in the order red, green, blue, row
// after row with no padding, so pixel (x, y) starts at byte (y * width + x) * 3. The buffer length
// is a multiple of three, which keeps i + 2 in range. The changed range is left at the frame's
// defaults.
Frame solid_frame(int width, int height, uint32_t rgb) {
    Frame f;
    f.width = width;
    f.height = height;
    f.graphics_on = true;
    f.text_layer_shown = false;
    f.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < f.rgb.size(); i += 3) {
        f.rgb[i] = static_cast<uint8_t>(rgb >> 16);
        f.rgb[i + 1] = static_cast<uint8_t>(rgb >> 8);
        f.rgb[i + 2] = static_cast<uint8_t>(rgb);
    }
    return f;
}

// There is no bounds check, so x and y must lie inside the frame. The changed range is not touched
// either: a test that wants a narrow redraw sets it by hand. The cast comes before the
// multiplication so that the offset is worked out in size_t.
void set_pixel(Frame& f, int x, int y, uint32_t rgb) {
    uint8_t* p = &f.rgb[(static_cast<size_t>(y) * f.width + x) * 3];
    p[0] = static_cast<uint8_t>(rgb >> 16);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb);
}

// Collects what a renderer writes. The sink keeps a pointer to this object, so it must outlive the
// renderer, whose destructor may still write; the tests declare it first for that reason.
struct Captured {
    std::string all;
    int writes = 0;
    TerminalRenderer::Sink sink() {
        return [this](std::string_view bytes) {
            all.append(bytes);
            ++writes;
        };
    }
    // Hands over the bytes since the last take and starts again from nothing. The write count goes
    // back to 0 too, so a test that checks it must do so before taking.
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
    // Cell (0, 0) needs both colours and the upper half block. Cell (1, 0) is black over black, so
    // a space in the background already set will do. Row 2 needs one cursor move, a space for its
    // black cell, then only a new background for the green one.
    EXPECT_EQ(out.take(),
              "\x1b[?1049h\x1b[?25l"
              "\x1b[0m\x1b[2J"
              "\x1b[1;1H\x1b[48;2;0;0;0;38;2;255;0;0m\xe2\x96\x80"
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
    out.take();

    r.draw(f, TerminalSize{4, 2});
    // Not even an empty write may reach the sink. The frame's changed range still has its
    // defaults, so the renderer has to find by comparing that the cells are the same.
    EXPECT_EQ(out.writes, 0) << "nothing changed, nothing written";

    set_pixel(f, 2, 3, 0xFFFFFF);  // lower half of cell (2, 1)
    r.draw(f, TerminalSize{4, 2});
    // Pixel row 3 is the lower half of cell row 3 / 2 = 1, and the terminal counts from 1, hence
    // position 2;3. Both colours are given again because the first draw ended with a reset. The
    // background carries the white lower pixel, the foreground the blue upper one.
    EXPECT_EQ(out.take(), "\x1b[2;3H\x1b[48;2;255;255;255;38;2;0;0;255m\xe2\x96\x80\x1b[0m");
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
    r.draw(f, TerminalSize{4, 1});
    std::string drawn = out.take();
    // After the first cell's two colours in one code: a lower half block, a
    // space and a full block in the colours already set.
    EXPECT_NE(drawn.find("\x1b[1;1H\x1b[48;2;0;0;255;38;2;255;0;0m\xe2\x96\x80"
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
    // rfind from position 0 matches at the very start or not at all. The clear comes first with no
    // switch to the alternate screen before it, as the picture is already shown.
    EXPECT_EQ(redraw.rfind("\x1b[0m\x1b[2J", 0), 0u) << "cleared first";
    host::PictureFit fit = host::fit_picture(640, 400, TerminalSize{100, 30});
    // Every cell is written again: one position per row, as a solid cell a space.
    size_t spaces = 0;
    // No escape code contains a space, so the spaces count the cells. 100 x 30 cells are 100 x 60
    // pixels; 60 * 640 / 400 gives 96 columns, so 96 * 30 = 2880 are due.
    for (char c : redraw) spaces += c == ' ';
    EXPECT_EQ(spaces, static_cast<size_t>(fit.columns) * fit.rows);
}

// A terminal size and the place the picture should take in it, in cells counted from 0. A cell is
// one picture pixel wide and two high.
struct FitCase {
    TerminalSize size;
    int column, row, columns, rows;
};

// PrintToStringParamName makes the test's name from this text, so it may hold only letters, digits
// and underscores, and no two cases may have the same size.
void PrintTo(const FitCase& c, std::ostream* os) { *os << "Terminal" << c.size.columns << "x" << c.size.rows; }

class PictureFit : public ::testing::TestWithParam<FitCase> {};

// At 200 x 25 the 50 pixel rows allow 50 * 640 / 400 = 80 columns, and (200 - 80) / 2 = 60 stay
// free on the left. At 80 x 60 the picture is 25 rows high and (60 - 25) / 2 is rounded down to
// 17. A single cell still gets a picture of one cell.
TEST_P(PictureFit, KeepsTheAspectAndCentres) {
    const FitCase& c = GetParam();
    host::PictureFit fit = host::fit_picture(640, 400, c.size);
    EXPECT_EQ(fit.column, c.column);
    EXPECT_EQ(fit.row, c.row);
    EXPECT_EQ(fit.columns, c.columns);
    EXPECT_EQ(fit.rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureFit,
                         ::testing::Values(FitCase{{80, 25}, 0, 0, 80, 25},      // 80 x 50 pixels: width-bound
                                           FitCase{{200, 25}, 60, 0, 80, 25},    // wide terminal: height-bound
                                           FitCase{{80, 60}, 0, 17, 80, 25},     // tall terminal
                                           FitCase{{1, 1}, 0, 0, 1, 1}),
                         ::testing::PrintToStringParamName());

// The cells a terminal shows after the bytes of draws: cursor moves
// (absolute and relative), colour codes (24-bit, one or both colours a
// code), the clear and the four glyphs of the picture.
class ShownCells {
public:
    // Cells start out black over black, the same as after a clear, so a cell that no draw has
    // written reads as black.
    ShownCells(int columns, int rows) : columns_(columns), rows_(rows), cells_(columns * rows) {}
    struct Cell {
        uint32_t top = 0, bottom = 0;
        bool operator==(const Cell&) const = default;
    };
    // Cursor, colours and pending wrap carry over from one call to the next, so the draws of a
    // renderer must be fed in order and from its first one. A sequence must be whole within one
    // call, as nothing of a half-read one is kept.
    void feed(std::string_view bytes) {
        for (size_t i = 0; i < bytes.size();) {
            if (bytes[i] == '\x1b') {
                // Skips the escape and the '['. The bracket itself lies between '@' and '~', so a
                // search that began on it would take it for the final byte. For ESC[2;3H the
                // parameters are "2;3" and the final byte is H.
                size_t end = i + 2;
                while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
                control(bytes.substr(i + 2, end - i - 2), bytes[end]);
                i = end + 1;
            } else if (bytes.substr(i, 3) == "\xe2\x96\x80") {
                // The foreground paints the upper half and the background the lower. The glyph is
                // three bytes of UTF-8 but one cell.
                put(fg_, bg_), i += 3;
            } else if (bytes.substr(i, 3) == "\xe2\x96\x84") {
                put(bg_, fg_), i += 3;
            } else if (bytes.substr(i, 3) == "\xe2\x96\x88") {
                put(fg_, fg_), i += 3;
            } else {
                // This check does not stop the loop, and one byte is consumed whatever it is, so
                // feeding still comes to an end after a wrong glyph.
                EXPECT_EQ(bytes[i], ' ') << "only the picture's glyphs";
                put(bg_, bg_), i += 1;
            }
        }
    }
    const Cell& at(int column, int row) const { return cells_[row * columns_ + column]; }
    // Compares the cells alone. Draws of changes leave the cursor and the colours elsewhere than a
    // whole draw does, and that is no difference in the picture.
    bool operator==(const ShownCells& other) const { return cells_ == other.cells_; }

private:
    // Splits the parameters at the semicolons, so "48;2;0;255;0" becomes 48, 2, 0, 255, 0, and
    // applies the code. It returns void because the ASSERT macros leave a function with a plain
    // return.
    void control(std::string_view params, char final_byte) {
        std::vector<int> p;
        for (size_t at = 0; at <= params.size();) {
            size_t semi = std::min(params.find(';', at), params.size());
            // Private codes such as ?1049h start with a question mark. Their parameters become -1,
            // which cannot be taken for a colour code.
            p.push_back(params[0] == '?' ? -1 : std::atoi(std::string(params.substr(at, semi - at)).c_str()));
            at = semi + 1;
        }
        // The distance of a relative move: a terminal takes a count of 0 as 1. The absolute move
        // reads its two parameters directly instead.
        int n = p.empty() || p[0] <= 0 ? 1 : p[0];
        // A colour code may stand between the glyph in the last column and the next glyph, and the
        // wrap has to survive it. Other codes drop the wrap.
        if (final_byte != 'm') wrap_pending_ = false;
        switch (final_byte) {
            // The terminal counts rows and columns from 1, the cells here from 0. Both parameters
            // are read, so the renderer must write both.
            case 'H': row_ = p[0] - 1, column_ = p[1] - 1; break;
            case 'A': row_ -= n; break;
            case 'B': row_ += n; break;
            case 'C': column_ += n; break;
            case 'D': column_ -= n; break;
            case 'J': std::fill(cells_.begin(), cells_.end(), Cell{}); break;
            case 'm':
                for (size_t k = 0; k < p.size(); ++k) {
                    // 38 sets the foreground and 48 the background, followed by 2 and the three
                    // colour parts. Skipping four, plus the loop's own step, lands on the next
                    // code: in 48;2;0;0;0;38;2;255;0;0 the second colour is found at index 5. A 0,
                    // the reset, leaves both colours here as they were.
                    if (p[k] == 38 || p[k] == 48) {
                        ASSERT_EQ(p[k + 1], 2) << "24-bit colour";
                        uint32_t rgb = static_cast<uint32_t>(p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4]);
                        (p[k] == 38 ? fg_ : bg_) = rgb;
                        k += 4;
                    }
                }
                break;
            default: break;  // the alternate screen and the cursor's showing
        }
    }
    // A glyph in the last column leaves the cursor there, the wrap pending
    // until the next glyph; a move forgets it.
    void put(uint32_t top, uint32_t bottom) {
        if (wrap_pending_) row_ += 1, column_ = 0, wrap_pending_ = false;
        // Checked after the wrap, which may have moved the cursor below the last row. A failure
        // returns before the cell is written, so the index stays inside the vector.
        ASSERT_TRUE(column_ >= 0 && column_ < columns_ && row_ >= 0 && row_ < rows_) << column_ << "," << row_;
        cells_[row_ * columns_ + column_] = Cell{top, bottom};
        if (column_ == columns_ - 1) {
            wrap_pending_ = true;
        } else {
            ++column_;
        }
    }
    int columns_, rows_;
    std::vector<Cell> cells_;
    int row_ = 0, column_ = 0;
    bool wrap_pending_ = false;
    uint32_t fg_ = 0, bg_ = 0;
};

// A 1-pixel stroke, across or down, at places that fall anywhere in the
// boxes that the scaling averages: each picture pixel on it stays apart from
// the background.
struct StrokeCase {
    // The stroke runs the full height or width of a 640 x 400 frame; the place is its x when it
    // runs down and its y when it runs across.
    TerminalSize size;
    bool vertical;
    int at;
};

// Only for messages, as the spaces would not be allowed in a test name; the suite below builds its
// names itself.
void PrintTo(const StrokeCase& c, std::ostream* os) {
    *os << c.size.columns << "x" << c.size.rows << (c.vertical ? " down at x " : " across at y ") << c.at;
}

class ThinStroke : public ::testing::TestWithParam<StrokeCase> {};

TEST_P(ThinStroke, StillShowsAfterScalingDown) {
    const StrokeCase& c = GetParam();
    constexpr uint32_t kBlue = 0x0000FF, kWhite = 0xFFFFFF;
    Frame f = solid_frame(640, 400, kBlue);
    for (int i = 0; i < (c.vertical ? 400 : 640); ++i) {
        set_pixel(f, c.vertical ? c.at : i, c.vertical ? i : c.at, kWhite);
    }
    Captured out;
    TerminalRenderer r(out.sink(), ColourDepth::kTrueColour);
    r.draw(f, c.size);
    ShownCells shown(c.size.columns, c.size.rows);
    shown.feed(out.all);
    host::PictureFit fit = host::fit_picture(640, 400, c.size);
    // The number of picture pixels the stroke passes through: pixel rows, two to a cell, when it
    // runs down, and columns when it runs across.
    int along = c.vertical ? fit.pixel_rows : fit.columns;
    for (int i = 0; i < along; ++i) {
        // The picture pixel whose box holds the stroke.
        auto box_of = [](int at, int pixels, int boxes) {
            // Box b holds the source pixels from b * pixels / boxes up to, but not including, (b +
            // 1) * pixels / boxes, rounded down. With 640 pixels in 120 boxes, box 0 holds 0 to 4
            // and box 1 holds 5 to 9, so a stroke at x 5 belongs to box 1. The loop ends as long
            // as the place is below the pixel count.
            int b = 0;
            while ((b + 1) * pixels / boxes <= at) ++b;
            return b;
        };
        int px = c.vertical ? box_of(c.at, 640, fit.columns) : i;
        int py = c.vertical ? i : box_of(c.at, 400, fit.pixel_rows);
        // Two picture pixels share a cell, the even one on top. A stroke across at y 207 on 80 x
        // 25 falls into box 207 / 8 = 25, which is the lower half of picture row 12.
        const ShownCells::Cell& cell = shown.at(fit.column + px, fit.row + py / 2);
        // Any colour but the background passes: the stroke has to stay visible, not to keep its
        // exact white.
        EXPECT_NE(py % 2 == 0 ? cell.top : cell.bottom, kBlue) << "picture pixel " << px << "," << py;
    }
}

INSTANTIATE_TEST_SUITE_P(Places, ThinStroke,
                         ::testing::Values(StrokeCase{{80, 25}, true, 0}, StrokeCase{{80, 25}, true, 323},
                                           StrokeCase{{80, 25}, false, 207}, StrokeCase{{120, 40}, true, 5},
                                           StrokeCase{{120, 40}, true, 562}, StrokeCase{{120, 40}, false, 290},
                                           StrokeCase{{120, 40}, false, 399}, StrokeCase{{37, 11}, true, 101}),
                         [](const auto& info) {
                             const StrokeCase& c = info.param;
                             return "Terminal" + std::to_string(c.size.columns) + "x" + std::to_string(c.size.rows) +
                                    (c.vertical ? "_Down_x" : "_Across_y") + std::to_string(c.at);
                         });

// The fill of a broad shape whose edges fall inside boxes: its edges take
// one of the two colours, so that the picture needs no codes but theirs
// (and the black below an odd last pixel row).
TEST(TerminalRenderer, EdgesOfABroadShapeShareTheTwoColours) {
    Frame f = solid_frame(640, 400, 0x0000FF);
    // At 120 columns a box is 5 or 6 pixels wide. The left edge, x 57, is the last of the five
    // pixels 53 to 57 of its box, so a plain average there would give a third colour, mostly blue.
    for (int y = 101; y < 263; ++y) {
        for (int x = 57; x < 419; ++x) set_pixel(f, x, y, 0xFFFFFF);
    }
    TerminalSize size{120, 40};
    Captured out;
    TerminalRenderer r(out.sink(), ColourDepth::kTrueColour);
    r.draw(f, size);
    ShownCells shown(size.columns, size.rows);
    shown.feed(out.all);
    std::set<uint32_t> colours;
    for (int row = 0; row < size.rows; ++row) {
        for (int column = 0; column < size.columns; ++column) {
            colours.insert(shown.at(column, row).top);
            colours.insert(shown.at(column, row).bottom);
        }
    }
    // The picture takes 400 * 120 / 640 = 75 of the 80 pixel rows that 40 cell rows hold. The
    // cells outside it are looked at too, and they stay black from the clear.
    EXPECT_EQ(colours, (std::set<uint32_t>{0x0000FF, 0xFFFFFF, 0x000000}));
}

// Draws of what changed end where a draw of the whole picture ends, also
// where a change beside a thin stroke turns it into the edge of a shape.
TEST(TerminalRenderer, DrawsOfChangesShowWhatAWholeDrawShows) {
    TerminalSize size{120, 40};
    Frame f = solid_frame(640, 400, 0x0000FF);
    for (int y = 0; y < 400; ++y) set_pixel(f, 300, y, 0xFFFFFF);  // a thin stroke
    Captured out;
    TerminalRenderer r(out.sink(), ColourDepth::kTrueColour);
    r.draw(f, size);
    // A broad bar that starts in the picture pixel right of the stroke's
    // (x 298-303 at 120 columns); only the bar's pixels changed.
    for (int y = 150; y < 250; ++y) {
        for (int x = 304; x < 380; ++x) set_pixel(f, x, y, 0xFFFFFF);
    }
    // The range is inclusive and covers the bar alone. The stroke at x 300 lies outside it, yet
    // its picture pixel may need another colour now that its neighbour is white, so the renderer
    // has to look beyond the range it is given.
    f.changed_first_row = 150, f.changed_last_row = 249;
    f.changed_first_column = 304, f.changed_last_column = 379;
    r.draw(f, size);
    // And a change at the last column, where the cursor wraps.
    for (int y = 0; y < 400; ++y) set_pixel(f, 639, y, 0xFFFFFF);
    f.changed_first_row = 0, f.changed_last_row = 399;
    f.changed_first_column = 639, f.changed_last_column = 639;
    r.draw(f, size);

    ShownCells shown(size.columns, size.rows), whole(size.columns, size.rows);
    // Nothing was taken from the capture between the draws, so this replays all three in order,
    // with the cursor and colours that each left to the next.
    shown.feed(out.all);
    Captured fresh;
    TerminalRenderer again(fresh.sink(), ColourDepth::kTrueColour);
    // A range that covers the whole picture again. The end lies far beyond the frame, so the
    // renderer has to cut it to the frame's size.
    f.changed_first_row = f.changed_first_column = 0;
    f.changed_last_row = f.changed_last_column = 1 << 30;
    again.draw(f, size);
    whole.feed(fresh.all);
    EXPECT_TRUE(shown == whole);
}

TEST(TerminalRenderer, FallsBackTo256Colours) {
    EXPECT_EQ(host::colour_depth_from_env("truecolor"), ColourDepth::kTrueColour);
    EXPECT_EQ(host::colour_depth_from_env("24bit"), ColourDepth::kTrueColour);
    EXPECT_EQ(host::colour_depth_from_env(nullptr), ColourDepth::k256);
    EXPECT_EQ(host::colour_depth_from_env("yes"), ColourDepth::k256);

    // The colour cube starts at 16 and has six steps for each part: 16 + 36 * red + 6 * green +
    // blue. Blue is 16 + 5 = 21, red 16 + 180 = 196 and white 16 + 215 = 231. The grey ramp starts
    // at 232 with level 8 and steps of 10, so 119 is nearest to 118, at 232 + 11 = 243.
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
    Captured out;
    {
        TerminalRenderer r(out.sink(), ColourDepth::kTrueColour);
        r.draw(solid_frame(2, 2, 0), TerminalSize{2, 1});
        out.take();
        r.leave();
        // Leaving resets the colours and goes back to the normal screen but does not show the
        // cursor again. That code comes only when the renderer is destroyed, as the last check
        // expects.
        EXPECT_EQ(out.take(), "\x1b[0m\x1b[?1049l");
        r.leave();
        EXPECT_EQ(out.take(), "");
        r.draw(solid_frame(2, 2, 0), TerminalSize{2, 1});
        // The picture is the same as before, so the renderer must have forgotten its cells on
        // leaving; otherwise it would find nothing to write.
        EXPECT_EQ(out.take().rfind("\x1b[?1049h", 0), 0u) << "a later draw enters again and redraws";
    }
    EXPECT_EQ(out.take(), "\x1b[0m\x1b[?1049l\x1b[?25h") << "going away while shown gives the terminal back";
}

// --- the screen chooser on the terminal ------------------------------------------

class ScreenTest : public MachineTest {
protected:
    // The callbacks read the fixture's members at the time of the call, so a test resizes the
    // terminal or lets time pass by changing them. Without a window allowed, the writer and the
    // size lead to the terminal screen.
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
    screen.refresh();
    EXPECT_EQ(out.take().rfind("\x1b[?1049h", 0), 0u);

    grcg_set_colour(kGrcgReadModifyWrite, 7);
    box_fill(0, 0, 639, 399);
    grcg_off();
    // The pacing counts from the last frame drawn: 5 ms is too soon, and the 15 ms added below
    // make it 20.
    clock += std::chrono::milliseconds(5);
    screen.refresh();
    EXPECT_EQ(out.take(), "") << "too soon after the last frame";
    clock += std::chrono::milliseconds(15);
    screen.refresh();
    EXPECT_NE(out.take().find("\x1b[48;2;255;255;255m"), std::string::npos) << "white now";

    machine().text_layer_shown = true;  // the text side is back
    clock += std::chrono::milliseconds(20);
    screen.refresh();
    EXPECT_EQ(out.take(), "\x1b[0m\x1b[?1049l");

    // The picture has to be on the terminal again before the display goes off, because leaving a
    // screen that is not shown writes nothing. The text layer stays hidden from here, so the
    // switch back can come only from the display.
    machine().text_layer_shown = false;
    clock += std::chrono::milliseconds(20);
    screen.refresh();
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
    // Nothing tells the screen of the new size; it has to ask for it during the refresh. The clock
    // moves on as well, so that the pacing does not hold the redraw back.
    size = TerminalSize{120, 40};
    clock += std::chrono::milliseconds(20);
    screen.refresh();
    EXPECT_NE(out.take().find("\x1b[2J"), std::string::npos);
}

TEST_F(ScreenTest, WithoutTerminalNothingIsShownButFramesComeOnRequest) {
    host::ScreenOptions o;
    o.allow_window = false;
    // With no window allowed and no terminal writer set, the headless kind is what remains. A
    // refresh must still be harmless there, and frame() must give a picture.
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
    // The first update sets the state that the next is compared with; without it the range checked
    // below would not be the box alone.
    composer.update(machine());

    grcg_set_colour(kGrcgReadModifyWrite, 9);
    box_fill(100, 272, 130, 280);
    grcg_off();
    const host::Frame& updated = composer.update(machine());
    EXPECT_EQ(updated.changed_first_row, 272);
    EXPECT_EQ(updated.changed_last_row, 280);
    EXPECT_EQ(updated.changed_first_column, 96);  // whole bytes: columns 96..135 hold 100..130
    EXPECT_EQ(updated.changed_last_column, 135);
    // Comparing with a frame composed from nothing shows that the pixels outside the reported
    // range are right too, not only the range.
    EXPECT_TRUE(updated.same_picture(host::compose_frame(machine())));

    const host::Frame& again = composer.update(machine());
    // A first row after the last is how the composer reports an empty range.
    EXPECT_GT(again.changed_first_row, again.changed_last_row) << "nothing changed since";

    WorkingPalette[0][2] = 0xFF;  // a palette change touches every pixel of colour 0
    // No video memory is written here, so the composer has to notice the palette itself. Colour 0
    // fills the screen outside the box, which is why the range starts at row 0.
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
    // Tells the caller that a change is still waiting, so that it looks again although nothing
    // more is drawn.
    EXPECT_TRUE(screen.refresh_held_back());
    clock += std::chrono::milliseconds(15);
    screen.refresh();
    EXPECT_FALSE(screen.refresh_held_back());
    // Colour 15 is expected as 170, 170, 170, while colour 7 in the earlier test is 255, 255, 255;
    // the two cannot be swapped in these checks.
    EXPECT_NE(out.take().find("\x1b[48;2;170;170;170m"), std::string::npos);
    // Looks that find nothing new do not hold the next change back.
    clock += std::chrono::milliseconds(1);
    screen.refresh();
    EXPECT_FALSE(screen.refresh_held_back());
}
