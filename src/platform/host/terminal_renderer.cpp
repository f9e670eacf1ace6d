/*
 * Turns an RGB frame into half-block character cells and sends the terminal only the escape codes
 * and glyphs that changed cells need. A draw fits the picture to the terminal, averages the frame
 * pixels under each picture pixel into a new cell grid, compares that grid with the one last sent,
 * and hands the resulting bytes to the sink in one call. The kept grid counts only while
 * cells_valid_ is set; entering or leaving the alternate screen and a change of terminal size drop
 * it, and the next draw then starts from a cleared screen.
 */
#include "platform/host/terminal_renderer.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// DEC private modes: 1049 alternate screen (saves the cursor), 25 cursor shown.
constexpr std::string_view kEnterAlternate = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view kLeaveAlternate = "\x1b[0m\x1b[?1049l";
// The colour reset comes first because many terminals erase with the current background colour.
constexpr std::string_view kClear = "\x1b[0m\x1b[2J";
constexpr std::string_view kResetColours = "\x1b[0m";
constexpr std::string_view kUpperHalfBlock = "\xe2\x96\x80";  // U+2580
constexpr std::string_view kLowerHalfBlock = "\xe2\x96\x84";  // U+2584
constexpr std::string_view kFullBlock = "\xe2\x96\x88";       // U+2588

constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// The strict comparison keeps the lower step on a tie: 115 is 20 away from both 95 and 135 and
// gives step 1.
int nearest_cube_step(uint8_t v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
        if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
    }
    return best;
}

int distance2(int r1, int g1, int b1, int r2, int g2, int b2) {
    return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

void append_number(std::string& out, int n) { out += std::to_string(n); }

}  // namespace

ColourDepth colour_depth_from_env(const char* colorterm) {
    // The match is exact; null and every other value fall back to 256 colours.
    if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
        return ColourDepth::kTrueColour;
    }
    return ColourDepth::k256;
}

uint8_t xterm_256_index(uint8_t red, uint8_t green, uint8_t blue) {
    int r = nearest_cube_step(red), g = nearest_cube_step(green), b = nearest_cube_step(blue);
    // Grey 128,128,128 takes step 2 (level 135) on each channel: index 16 + 72 + 12 + 2 = 102,
    // squared error 147. The ramp has 128 itself at step 12, error 0, so 244 is returned.
    int cube = 16 + 36 * r + 6 * g + b;
    int cube_error = distance2(red, green, blue, kCubeLevels[r], kCubeLevels[g], kCubeLevels[b]);
    // The grey ramp 232..255 runs 8, 18, ..., 238.
    int mean = (red + green + blue) / 3;
    int step = std::clamp((mean - 3) / 10, 0, 23);
    int grey_level = 8 + 10 * step;
    int grey_error = distance2(red, green, blue, grey_level, grey_level, grey_level);
    // A tie goes to the cube. Black stays at 16, since the darkest grey of the ramp is level 8.
    return static_cast<uint8_t>(grey_error < cube_error ? 232 + step : cube);
}

PictureFit fit_picture(int width, int height, TerminalSize size) {
    PictureFit fit;
    // The all-zero fit makes draw() skip sampling and its cell loops.
    if (width <= 0 || height <= 0 || size.columns <= 0 || size.rows <= 0) return fit;
    // A cell is about twice as high as wide: one pixel across, two down.
    int pixel_rows_room = size.rows * 2;
    // The tighter direction limits the picture. A 640x400 frame on 100x25 cells has room for 50
    // pixel rows, so 50 * 640 / 400 = 80 columns, and the 20 spare columns are split into a margin
    // of 10 on the left.
    int columns = std::min(size.columns, pixel_rows_room * width / height);
    int pixel_rows = std::min(pixel_rows_room, (columns * height + width / 2) / width);
    // A very wide or very flat frame can round down to zero; at least one pixel is kept each way,
    // as sample() divides by both counts.
    columns = std::max(columns, 1);
    pixel_rows = std::max(pixel_rows, 1);
    fit.columns = columns;
    fit.pixel_rows = pixel_rows;
    // Rounded up, so that 49 pixel rows take 25 cell rows.
    fit.rows = (pixel_rows + 1) / 2;
    fit.column = (size.columns - fit.columns) / 2;
    fit.row = (size.rows - fit.rows) / 2;
    return fit;
}

TerminalRenderer::TerminalRenderer(Sink sink, ColourDepth depth) : sink_(std::move(sink)), depth_(depth) {}

TerminalRenderer::~TerminalRenderer() {
    if (!shown_) return;
    // The bytes leave() sends do not show the cursor again, hence the extra code after it.
    leave();
    // Nothing may leave the terminal without its cursor.
    sink_("\x1b[?25h");
}

// Writes only the cells whose boxes touch the given frame rows and columns (both ends inclusive);
// the others keep what the caller put in them.
void TerminalRenderer::sample(const Frame& frame, std::vector<Cell>& cells, int first_row, int last_row,
                              int first_column, int last_column) const {
    // A grid of the wrong size, such as the emptied one of a full draw, holds nothing to keep, so
    // the whole frame is sampled whatever range was passed.
    if (cells.size() != static_cast<size_t>(fit_.columns) * fit_.rows) {
        cells.assign(static_cast<size_t>(fit_.columns) * fit_.rows, Cell{});
        first_row = 0;
        last_row = frame.height - 1;
        first_column = 0;
        last_column = frame.width - 1;
    }
    // Each picture pixel is the mean of the frame pixels in its box.
    std::vector<int> x_edges(fit_.columns + 1), y_edges(fit_.pixel_rows + 1);
    // Box i runs from edge i up to, not including, edge i + 1: 640 pixels over 80 columns give
    // boxes 8 wide. Neighbours share an edge, so no frame pixel is skipped or counted twice when
    // scaling down.
    for (int i = 0; i <= fit_.columns; ++i) x_edges[i] = static_cast<int>(int64_t{i} * frame.width / fit_.columns);
    for (int i = 0; i <= fit_.pixel_rows; ++i) y_edges[i] = static_cast<int>(int64_t{i} * frame.height / fit_.pixel_rows);
    for (int py = 0; py < fit_.pixel_rows; ++py) {
        // When the picture has more rows than the frame, two edges can coincide; one row is then
        // taken anyway, which also keeps the divisor n above zero.
        int y0 = y_edges[py], y1 = std::max(y_edges[py + 1], y0 + 1);
        if (y1 - 1 < first_row || y0 > last_row) continue;  // these frame rows did not change
        for (int px = 0; px < fit_.columns; ++px) {
            int x0 = x_edges[px], x1 = std::max(x_edges[px + 1], x0 + 1);
            // A box that is only partly inside the changed range is still summed in full, as its
            // mean needs all its pixels.
            if (x1 - 1 < first_column || x0 > last_column) continue;
            uint32_t sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const uint8_t* p = frame.pixel(x0, y);
                for (int x = x0; x < x1; ++x, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
            // Adding n / 2 rounds to nearest: 32 white pixels of 64 sum to 8160, and (8160 + 32) /
            // 64 = 128. A mean never exceeds 255, so the channels cannot overlap.
            uint32_t rgb = ((sum[0] + n / 2) / n) << 16 | ((sum[1] + n / 2) / n) << 8 | ((sum[2] + n / 2) / n);
            // Pixel rows 4 and 5 both land in cell row 2, as its top and bottom.
            Cell& cell = cells[static_cast<size_t>(py / 2) * fit_.columns + px];
            (py % 2 == 0 ? cell.top : cell.bottom) = rgb;
        }
    }
    // An odd last pixel row leaves the lower half of the last cells black.
}

void TerminalRenderer::append_colour(std::string& out, bool foreground, uint32_t rgb) const {
    uint8_t r = static_cast<uint8_t>(rgb >> 16), g = static_cast<uint8_t>(rgb >> 8), b = static_cast<uint8_t>(rgb);
    // Pure red as foreground becomes 38;2;255;0;0 in true colour and 38;5;196 in 256 colours.
    out += foreground ? "\x1b[38;" : "\x1b[48;";
    if (depth_ == ColourDepth::kTrueColour) {
        out += "2;";
        append_number(out, r);
        out += ';';
        append_number(out, g);
        out += ';';
        append_number(out, b);
    } else {
        out += "5;";
        append_number(out, xterm_256_index(r, g, b));
    }
    out += 'm';
}

void TerminalRenderer::draw(const Frame& frame, TerminalSize size) {
    // An empty frame leaves the screen and the kept cells as they were.
    if (frame.width <= 0 || frame.height <= 0) return;
    std::string out;
    if (!shown_) {
        out += kEnterAlternate;
        shown_ = true;
        cells_valid_ = false;
    }
    if (!cells_valid_ || !(size == size_)) {
        size_ = size;
        fit_ = fit_picture(frame.width, frame.height, size);
        out += kClear;
        cells_.clear();
        cells_valid_ = false;
    }
    // The cells as they will be, in a buffer kept from draw to draw.
    std::vector<Cell>& cells = next_cells_;
    cells.clear();
    if (fit_.columns > 0) {
        if (cells_valid_) {
            // Starting from the shown cells makes everything outside the changed range compare
            // equal below and be skipped.
            cells = cells_;
            sample(frame, cells, frame.changed_first_row, frame.changed_last_row, frame.changed_first_column,
                   frame.changed_last_column);
        } else {
            sample(frame, cells, 0, frame.height - 1, 0, frame.width - 1);
        }
    }

    // Unknown colours at the start: the text side may have written in between.
    bool have_fg = false, have_bg = false;
    uint32_t fg = 0, bg = 0;
    // No cell has this position, so the first one written is preceded by a cursor move.
    int cursor_row = -1, cursor_column = -1;
    for (int row = 0; row < fit_.rows; ++row) {
        for (int column = 0; column < fit_.columns; ++column) {
            size_t i = static_cast<size_t>(row) * fit_.columns + column;
            const Cell& cell = cells[i];
            if (cells_valid_ && cells_[i] == cell) continue;
            int at_row = fit_.row + row, at_column = fit_.column + column;
            // Writing a glyph advances the cursor, so a run of changed cells in one row needs a
            // single move.
            if (at_row != cursor_row || at_column != cursor_column) {
                out += "\x1b[";
                // Cursor positions count from 1 in this sequence.
                append_number(out, at_row + 1);
                out += ';';
                append_number(out, at_column + 1);
                out += 'H';
            }
            // A cell can be drawn two ways: a space or a full block for one
            // colour, an upper or a lower half block for two. The way that
            // needs fewer colour codes wins; on a tie the space and the upper
            // half.
            auto codes_for = [&](uint32_t want_fg, bool uses_fg, uint32_t want_bg, bool uses_bg) {
                // Counts the colour codes a choice would cost, 0 to 2; a colour not yet known
                // costs one like a differing one.
                return (uses_fg && (!have_fg || fg != want_fg) ? 1 : 0) + (uses_bg && (!have_bg || bg != want_bg) ? 1 : 0);
            };
            std::string_view glyph;
            uint32_t want_fg = 0, want_bg = 0;
            bool uses_fg = true, uses_bg = true;
            if (cell.top == cell.bottom) {
                // With red as the known foreground and no known background, a solid red cell costs
                // 0 as a full block and 1 as a space, so the block is used.
                if (codes_for(cell.top, true, 0, false) < codes_for(0, false, cell.top, true)) {
                    glyph = kFullBlock;
                    want_fg = cell.top;
                    uses_bg = false;
                } else {
                    glyph = " ";
                    want_bg = cell.top;
                    uses_fg = false;
                }
            } else if (codes_for(cell.bottom, true, cell.top, true) < codes_for(cell.top, true, cell.bottom, true)) {
                glyph = kLowerHalfBlock;
                want_fg = cell.bottom;
                want_bg = cell.top;
            } else {
                glyph = kUpperHalfBlock;
                want_fg = cell.top;
                want_bg = cell.bottom;
            }
            if (uses_bg && (!have_bg || bg != want_bg)) {
                append_colour(out, false, want_bg);
                bg = want_bg;
                have_bg = true;
            }
            if (uses_fg && (!have_fg || fg != want_fg)) {
                append_colour(out, true, want_fg);
                fg = want_fg;
                have_fg = true;
            }
            out += glyph;
            cursor_row = at_row;
            cursor_column = at_column + 1;
        }
    }
    // The colours must not carry over into text written after the draw.
    if (have_fg || have_bg) out += kResetColours;
    // The new grid becomes the shown one, and the old buffer is reused by the next draw.
    cells_.swap(cells);
    cells_valid_ = true;
    if (!out.empty()) sink_(out);
}

void TerminalRenderer::leave() {
    if (!shown_) return;
    // Cleared so that the next draw enters the alternate screen again and a second leave() sends
    // nothing.
    shown_ = false;
    cells_valid_ = false;
    sink_(kLeaveAlternate);
}

}  // namespace host
