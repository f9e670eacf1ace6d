// The frame on a text terminal: the alternate screen filled with half-block
// cells (upper pixel in the foreground colour, lower pixel in the
// background), the picture scaled to fit with its aspect kept, and only the
// cells that changed since the last draw written again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/screen/frame.h"

namespace host {

enum class ColourDepth {
    kTrueColour,  // 24-bit SGR 38;2 / 48;2
    k256,         // the xterm 256-colour cube and grey ramp
};

// What COLORTERM announces: "truecolor" or "24bit" give 24-bit colour.
ColourDepth colour_depth_from_env(const char* colorterm);

// Nearest xterm 256-colour index (16..255) of an RGB colour.
uint8_t xterm_256_index(uint8_t red, uint8_t green, uint8_t blue);

struct TerminalSize {
    int columns = 0;
    int rows = 0;
    bool operator==(const TerminalSize&) const = default;
};

// Where the picture lies on the terminal: cells from (column, row), zero-based.
struct PictureFit {
    int column = 0;
    int row = 0;
    int columns = 0;     // cells across (one pixel each)
    int rows = 0;        // cells down (two pixels each)
    int pixel_rows = 0;  // picture pixels down (rows * 2, or one less)
};
PictureFit fit_picture(int width, int height, TerminalSize size);

class TerminalRenderer {
public:
    using Sink = std::function<void(std::string_view bytes)>;

    TerminalRenderer(Sink sink, ColourDepth depth);
    ~TerminalRenderer();
    TerminalRenderer(const TerminalRenderer&) = delete;
    TerminalRenderer& operator=(const TerminalRenderer&) = delete;

    // Shows the frame: enters the alternate screen the first time; after a
    // change of size clears it and draws everything anew, else only the cells
    // that changed. All bytes of one draw go to the sink in one piece.
    void draw(const Frame& frame, TerminalSize size);
    // Back to the normal screen, as the text side left it.
    void leave();
    bool shown() const { return shown_; }
    // The terminal lost what it showed (the process was stopped and came
    // back): the next draw clears and draws every cell.
    void forget_shown_cells() { cells_valid_ = false; }

private:
    struct Cell {
        uint32_t top = 0, bottom = 0;  // 0xRRGGBB
        bool operator==(const Cell&) const = default;
    };
    // What the frame pixels under one picture pixel hold, by channel: the
    // darkest and brightest value, the one of the two nearer the mean, and
    // the mean put on one of a few blends between them.
    struct Box {
        uint8_t lo[3], hi[3], nearest[3], blend[3];
    };
    void measure_box(const Frame& frame, int px, int py, Box& box) const;
    void sample(const Frame& frame, std::vector<Cell>& cells, int first_row, int last_row, int first_column,
                int last_column);
    // What the terminal's cursor and colours are while a draw is written;
    // unknown (have_*, row < 0) at its start.
    struct Pen {
        bool have_fg = false, have_bg = false;
        uint32_t fg = 0, bg = 0;
        int row = -1, column = -1;
    };
    // One colour's parameters (without the CSI and the final 'm').
    void append_colour(std::string& out, bool foreground, uint32_t rgb) const;
    // The cell at the pen, with the colour codes it needs; the pen moves on.
    void append_cell(std::string& out, Pen& pen, const Cell& cell) const;
    // The shortest way to put the cursor at (row, column) from the pen.
    void append_move(std::string& out, const Pen& pen, int row, int column) const;

    Sink sink_;
    ColourDepth depth_;
    bool shown_ = false;
    TerminalSize size_;
    PictureFit fit_;
    std::vector<Cell> cells_;  // what the terminal shows now
    std::vector<Cell> next_cells_;
    bool cells_valid_ = false;
    std::vector<int> x_edges_, y_edges_;  // frame pixel edges of the picture pixels
    std::vector<Box> boxes_;
};

}  // namespace host
