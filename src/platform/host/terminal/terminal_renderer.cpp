#include "platform/host/terminal/terminal_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// DEC private modes: 1049 alternate screen (saves the cursor), 25 cursor shown.
constexpr std::string_view kEnterAlternate = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view kLeaveAlternate = "\x1b[0m\x1b[?1049l";
constexpr std::string_view kClear = "\x1b[0m\x1b[2J";
constexpr std::string_view kResetColours = "\x1b[0m";
constexpr std::string_view kUpperHalfBlock = "\xe2\x96\x80";  // U+2580
constexpr std::string_view kLowerHalfBlock = "\xe2\x96\x84";  // U+2584
constexpr std::string_view kFullBlock = "\xe2\x96\x88";       // U+2588

constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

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

// The blends a thin stroke may show in: quarters between its colour and
// the colour around it.
constexpr uint32_t kBlendSteps = 4;

}  // namespace

ColourDepth colour_depth_from_env(const char* colorterm) {
    if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
        return ColourDepth::kTrueColour;
    }
    return ColourDepth::k256;
}

uint8_t xterm_256_index(uint8_t red, uint8_t green, uint8_t blue) {
    int r = nearest_cube_step(red), g = nearest_cube_step(green), b = nearest_cube_step(blue);
    int cube = 16 + 36 * r + 6 * g + b;
    int cube_error = distance2(red, green, blue, kCubeLevels[r], kCubeLevels[g], kCubeLevels[b]);
    // The grey ramp 232..255 runs 8, 18, ..., 238.
    int mean = (red + green + blue) / 3;
    int step = std::clamp((mean - 3) / 10, 0, 23);
    int grey_level = 8 + 10 * step;
    int grey_error = distance2(red, green, blue, grey_level, grey_level, grey_level);
    return static_cast<uint8_t>(grey_error < cube_error ? 232 + step : cube);
}

PictureFit fit_picture(int width, int height, TerminalSize size) {
    PictureFit fit;
    if (width <= 0 || height <= 0 || size.columns <= 0 || size.rows <= 0) return fit;
    // A cell is about twice as high as wide: one pixel across, two down.
    int pixel_rows_room = size.rows * 2;
    int columns = std::min(size.columns, pixel_rows_room * width / height);
    int pixel_rows = std::min(pixel_rows_room, (columns * height + width / 2) / width);
    columns = std::max(columns, 1);
    pixel_rows = std::max(pixel_rows, 1);
    fit.columns = columns;
    fit.pixel_rows = pixel_rows;
    fit.rows = (pixel_rows + 1) / 2;
    fit.column = (size.columns - fit.columns) / 2;
    fit.row = (size.rows - fit.rows) / 2;
    return fit;
}

TerminalRenderer::TerminalRenderer(Sink sink, ColourDepth depth) : sink_(std::move(sink)), depth_(depth) {}

TerminalRenderer::~TerminalRenderer() {
    if (!shown_) return;
    leave();
    // Nothing may leave the terminal without its cursor.
    sink_("\x1b[?25h");
}

void TerminalRenderer::measure_box(const Frame& frame, int px, int py, Box& box) const {
    int x0 = x_edges_[px], x1 = std::max(x_edges_[px + 1], x0 + 1);
    int y0 = y_edges_[py], y1 = std::max(y_edges_[py + 1], y0 + 1);
    // Most boxes hold one colour: each row the same as itself one pixel on,
    // and starting as the first row does.
    const uint8_t* first = frame.pixel(x0, y0);
    const size_t row_bytes = static_cast<size_t>(x1 - x0 - 1) * 3;
    bool one_colour = true;
    for (int y = y0; y < y1 && one_colour; ++y) {
        const uint8_t* p = frame.pixel(x0, y);
        one_colour = std::memcmp(p, first, 3) == 0 && std::memcmp(p, p + 3, row_bytes) == 0;
    }
    if (one_colour) {
        for (int c = 0; c < 3; ++c) box.lo[c] = box.hi[c] = box.nearest[c] = box.blend[c] = first[c];
        return;
    }
    uint32_t sum[3] = {0, 0, 0};
    uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int y = y0; y < y1; ++y) {
        const uint8_t* p = frame.pixel(x0, y);
        for (int x = x0; x < x1; ++x, p += 3) {
            for (int c = 0; c < 3; ++c) {
                sum[c] += p[c];
                lo[c] = std::min(lo[c], p[c]);
                hi[c] = std::max(hi[c], p[c]);
            }
        }
    }
    uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
    for (int c = 0; c < 3; ++c) {
        box.lo[c] = lo[c];
        box.hi[c] = hi[c];
        if (lo[c] == hi[c]) {
            box.nearest[c] = box.blend[c] = lo[c];
            continue;
        }
        uint32_t part = sum[c] - lo[c] * n, whole = (hi[c] - lo[c]) * n;
        box.nearest[c] = part * 2 >= whole ? hi[c] : lo[c];
        uint32_t step = std::clamp<uint32_t>((part * kBlendSteps + whole / 2) / whole, 1, kBlendSteps - 1);
        box.blend[c] = static_cast<uint8_t>(lo[c] + ((hi[c] - lo[c]) * step + kBlendSteps / 2) / kBlendSteps);
    }
}

void TerminalRenderer::sample(const Frame& frame, std::vector<Cell>& cells, int first_row, int last_row,
                              int first_column, int last_column) {
    if (cells.size() != static_cast<size_t>(fit_.columns) * fit_.rows) {
        cells.assign(static_cast<size_t>(fit_.columns) * fit_.rows, Cell{});
        first_row = 0;
        last_row = frame.height - 1;
        first_column = 0;
        last_column = frame.width - 1;
    }
    // Each picture pixel stands for the box of frame pixels under it.
    x_edges_.resize(fit_.columns + 1);
    y_edges_.resize(fit_.pixel_rows + 1);
    for (int i = 0; i <= fit_.columns; ++i) x_edges_[i] = static_cast<int>(int64_t{i} * frame.width / fit_.columns);
    for (int i = 0; i <= fit_.pixel_rows; ++i) y_edges_[i] = static_cast<int>(int64_t{i} * frame.height / fit_.pixel_rows);
    // The boxes whose frame pixels changed.
    int px0 = fit_.columns, px1 = -1, py0 = fit_.pixel_rows, py1 = -1;
    for (int px = 0; px < fit_.columns; ++px) {
        if (std::max(x_edges_[px + 1], x_edges_[px] + 1) - 1 < first_column || x_edges_[px] > last_column) continue;
        px0 = std::min(px0, px);
        px1 = px;
    }
    for (int py = 0; py < fit_.pixel_rows; ++py) {
        if (std::max(y_edges_[py + 1], y_edges_[py] + 1) - 1 < first_row || y_edges_[py] > last_row) continue;
        py0 = std::min(py0, py);
        py1 = py;
    }
    if (px1 < 0 || py1 < 0) return;
    // A picture pixel depends on its neighbours' boxes too: the ones around
    // the changed boxes are shown anew, from the boxes around those.
    int shown_x0 = std::max(px0 - 1, 0), shown_x1 = std::min(px1 + 1, fit_.columns - 1);
    int shown_y0 = std::max(py0 - 1, 0), shown_y1 = std::min(py1 + 1, fit_.pixel_rows - 1);
    int box_x0 = std::max(shown_x0 - 1, 0), box_x1 = std::min(shown_x1 + 1, fit_.columns - 1);
    int box_y0 = std::max(shown_y0 - 1, 0), box_y1 = std::min(shown_y1 + 1, fit_.pixel_rows - 1);
    int across = box_x1 - box_x0 + 1;
    boxes_.resize(static_cast<size_t>(across) * (box_y1 - box_y0 + 1));
    auto box_at = [&](int px, int py) -> Box& { return boxes_[static_cast<size_t>(py - box_y0) * across + px - box_x0]; };
    for (int py = box_y0; py <= box_y1; ++py) {
        for (int px = box_x0; px <= box_x1; ++px) measure_box(frame, px, py, box_at(px, py));
    }
    // A box of two colours shows the one that fills more of it, when the
    // other is the edge of a shape that a neighbour shows: the edges of the
    // digits then share two colour codes. When no neighbour shows the other
    // colour, it is a stroke thinner than the box, kept as a blend.
    for (int py = shown_y0; py <= shown_y1; ++py) {
        for (int px = shown_x0; px <= shown_x1; ++px) {
            const Box& box = box_at(px, py);
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c) {
                uint8_t value = box.nearest[c];
                if (box.lo[c] != box.hi[c]) {
                    uint8_t other = value == box.hi[c] ? box.lo[c] : box.hi[c];
                    bool edge = false;
                    for (int ny = std::max(py - 1, box_y0); ny <= std::min(py + 1, box_y1) && !edge; ++ny) {
                        for (int nx = std::max(px - 1, box_x0); nx <= std::min(px + 1, box_x1) && !edge; ++nx) {
                            edge = (nx != px || ny != py) && box_at(nx, ny).nearest[c] == other;
                        }
                    }
                    if (!edge) value = box.blend[c];
                }
                rgb = rgb << 8 | value;
            }
            Cell& cell = cells[static_cast<size_t>(py / 2) * fit_.columns + px];
            (py % 2 == 0 ? cell.top : cell.bottom) = rgb;
        }
    }
    // An odd last pixel row leaves the lower half of the last cells black.
}

void TerminalRenderer::append_colour(std::string& out, bool foreground, uint32_t rgb) const {
    uint8_t r = static_cast<uint8_t>(rgb >> 16), g = static_cast<uint8_t>(rgb >> 8), b = static_cast<uint8_t>(rgb);
    out += foreground ? "38;" : "48;";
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
}

void TerminalRenderer::append_cell(std::string& out, Pen& pen, const Cell& cell) const {
    // A cell can be drawn two ways: a space or a full block for one colour,
    // an upper or a lower half block for two. The way that needs fewer
    // colour codes wins; on a tie the space and the upper half.
    auto codes_for = [&pen](uint32_t want_fg, bool uses_fg, uint32_t want_bg, bool uses_bg) {
        return (uses_fg && (!pen.have_fg || pen.fg != want_fg) ? 1 : 0) +
               (uses_bg && (!pen.have_bg || pen.bg != want_bg) ? 1 : 0);
    };
    std::string_view glyph;
    uint32_t want_fg = 0, want_bg = 0;
    bool uses_fg = true, uses_bg = true;
    if (cell.top == cell.bottom) {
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
    bool set_bg = uses_bg && (!pen.have_bg || pen.bg != want_bg);
    bool set_fg = uses_fg && (!pen.have_fg || pen.fg != want_fg);
    // Both colours in one code when both change.
    if (set_bg || set_fg) {
        out += "\x1b[";
        if (set_bg) append_colour(out, false, want_bg);
        if (set_bg && set_fg) out += ';';
        if (set_fg) append_colour(out, true, want_fg);
        out += 'm';
    }
    if (set_bg) {
        pen.bg = want_bg;
        pen.have_bg = true;
    }
    if (set_fg) {
        pen.fg = want_fg;
        pen.have_fg = true;
    }
    out += glyph;
    ++pen.column;
}

void TerminalRenderer::append_move(std::string& out, const Pen& pen, int row, int column) const {
    // CUP always works; from a known place a relative move is often shorter.
    // Past the last column the terminal holds a pending wrap, and where the
    // cursor stands then differs between terminals.
    std::string absolute = "\x1b[";
    append_number(absolute, row + 1);
    absolute += ';';
    append_number(absolute, column + 1);
    absolute += 'H';
    if (pen.row < 0 || pen.column >= size_.columns) {
        out += absolute;
        return;
    }
    auto relative = [](std::string& to, int by, char forward, char back) {
        if (by == 0) return;
        to += "\x1b[";
        if (std::abs(by) != 1) append_number(to, std::abs(by));
        to += by > 0 ? forward : back;
    };
    std::string moved;
    relative(moved, row - pen.row, 'B', 'A');
    relative(moved, column - pen.column, 'C', 'D');
    out += moved.size() < absolute.size() ? moved : absolute;
}

void TerminalRenderer::draw(const Frame& frame, TerminalSize size) {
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
            cells = cells_;
            sample(frame, cells, frame.changed_first_row, frame.changed_last_row, frame.changed_first_column,
                   frame.changed_last_column);
        } else {
            sample(frame, cells, 0, frame.height - 1, 0, frame.width - 1);
        }
    }

    // Unknown colours and place at the start: the text side may have written in between.
    Pen pen;
    std::string gap;
    for (int row = 0; row < fit_.rows; ++row) {
        const Cell* line = &cells[static_cast<size_t>(row) * fit_.columns];
        const Cell* was = cells_valid_ ? &cells_[static_cast<size_t>(row) * fit_.columns] : nullptr;
        for (int column = 0; column < fit_.columns; ++column) {
            if (was && was[column] == line[column]) continue;
            int at_row = fit_.row + row, at_column = fit_.column + column;
            if (at_row != pen.row || at_column != pen.column) {
                // A few unchanged cells between two changed ones: writing
                // them again may cost less than moving over them.
                std::string move;
                append_move(move, pen, at_row, at_column);
                int skipped = at_column - pen.column;
                bool filled = false;
                if (at_row == pen.row && skipped > 0 && skipped < static_cast<int>(move.size())) {
                    Pen after = pen;
                    gap.clear();
                    for (int c = column - skipped; c < column; ++c) append_cell(gap, after, line[c]);
                    if (gap.size() <= move.size()) {
                        out += gap;
                        pen = after;
                        filled = true;
                    }
                }
                if (!filled) {
                    out += move;
                    pen.row = at_row;
                    pen.column = at_column;
                }
            }
            append_cell(out, pen, line[column]);
        }
    }
    if (pen.have_fg || pen.have_bg) out += kResetColours;
    cells_.swap(cells);
    cells_valid_ = true;
    if (!out.empty()) sink_(out);
}

void TerminalRenderer::leave() {
    if (!shown_) return;
    shown_ = false;
    cells_valid_ = false;
    sink_(kLeaveAlternate);
}

}  // namespace host
