// The text screen as the MS-DOS console draws it: the program's Shift-JIS
// and the console's control codes and sequences turned into cells of the text
// VRAM, the cursor and the function-key line; and a VRAM row read back as the
// Shift-JIS a terminal can show, so that the host can take the screen over as
// it stands (text_vram.h has the layout).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/pc98/text_vram.h"

namespace pc98 {

class Machine;

constexpr bool is_sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
constexpr bool is_sjis_trail(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }
// Half-width katakana, one cell.
constexpr bool is_half_width_kana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

// The JIS code (row byte high, column byte low) of a Shift-JIS pair; 0 when
// the pair is not a double-byte character or its row lies outside JIS X 0208
// (the user-defined and vendor rows from F0h on), which a cell cannot hold.
uint16_t sjis_to_jis(uint8_t lead, uint8_t trail);
// The Shift-JIS pair of a JIS code whose bytes are 21h..7Eh, lead byte high;
// 0 for any other code.
uint16_t jis_to_sjis(uint16_t jis);

// What stands in a cell for a character the VRAM cannot hold: 〓 (JIS 222Eh).
constexpr uint16_t kPlaceholderJis = 0x222E;

// Row `row` (0..24) of the text VRAM as Shift-JIS: a full-width character as
// its pair, a half-width one as its byte, trailing blanks dropped. A cell
// that no text byte can stand for (half of a full-width character without its
// other half, a control or graphics code) reads as '?', so that every cell is
// one column of the text. A row outside the screen is empty.
std::string text_row_shift_jis(Machine& machine, int row);

// Row 24 while the function-key line is shown.
constexpr int kFunctionKeyRow = kTextRows - 1;
constexpr int kShownLabels = 10;  // f·1 to f·10
using KeyLabel = std::array<uint8_t, 5>;

// The console's screen: a cursor, the attribute it writes with, and the
// sequence being read, over the machine's text VRAM. Fed the console's bytes
// one at a time; it writes only text VRAM cells and Machine::text_cursor.
//
// Control codes:   07h bell (no cell)  08h left  09h tab to the next column
//   that is a multiple of 8  0Ah down  0Bh up  0Ch right  0Dh to column 0
//   1Ah clear the screen, cursor home  1Eh cursor home  1Bh ESC; the other
//   codes below 20h and 7Fh are ignored. Left and right run on over the
//   line's ends; down, and a character written in the last column, scroll
//   the text area at its bottom line; up stops at the top.
// Text: half-width (20h-7Eh, katakana A1h-DFh, and the ROM's graphics codes
//   80h, A0h, FDh-FFh) in one cell, Shift-JIS pairs over two cells (one that
//   does not fit in the last column goes to the next line first); a pair no
//   cell can hold, or a lead byte without its trail byte, shows 〓. A cell
//   written over half of a full-width character blanks the other half.
// Sequences (n defaults to 1, rows and columns count from 1):
//   ESC [ n A / B / C / D   up, down, right, left, stopping at the edges
//   ESC [ r ; c H  or  f    cursor to row r, column c (kept on the text area)
//   ESC [ n J    0 cursor to the end, 1 start to the cursor, 2 all and home
//   ESC [ n K    the same within the cursor's line (2: the whole line)
//   ESC *        clear the screen, cursor home
//   ESC [ s / u  save / restore the cursor and the attribute
//   ESC D / E / M  down (scrolling) / to the next line's start / up (scrolling down)
//   ESC = r c    cursor to row r - 20h, column c - 20h
//   ESC [ 6 n    reports ESC [ row ; column R as keyboard input
//   ESC [ > 1 h / l  function-key line hidden / shown
//   ESC [ > 5 h / l  cursor hidden / shown
//   ESC [ > 3 h / l, ESC ) 0 / 3, ESC ( x  accepted, nothing simulated
//   ESC [ ... m  attribute, each number in turn (below)
//   An unknown sequence is dropped; a byte that cannot go on a sequence (a
//   control code, a byte from 80h on) ends it unfinished and is taken afresh.
// Attribute numbers (ESC [ ... m) and the bits they set:
//   0 normal (E1h: white, shown)     1 ignored          2 vertical line (10h)
//   4 underline (08h)   5 blink (02h)   7 reverse (04h)   8 secret (clears 01h)
//   30-37 colour: black, red, green, yellow, blue, magenta, cyan, white
//   40-47 the same colours, reverse
//   16-23 colour in the console's own order: black, red, blue, magenta,
//         green, yellow, cyan, white
//   colour bits: 20h blue, 40h red, 80h green
// Erased and scrolled-in cells are spaces in the current colour, shown, with
// no other attribute.
class TextConsole {
public:
    explicit TextConsole(Machine& machine);

    // The power-up screen: spaces with E1h everywhere, the cursor home and
    // shown, the function-key line drawn.
    void power_up();
    void write(uint8_t byte);

    // The function-key line and its labels. Row 24 belongs to the text area
    // while the line is hidden; showing it again draws the labels over it
    // (a cursor on that row first scrolls the text up a line).
    bool function_key_line_shown() const { return key_line_shown_; }
    void set_function_key_line_shown(bool shown);
    void set_label(int key, const KeyLabel& label);  // key 1..10
    bool cursor_shown() const { return cursor_shown_; }

    // The cursor position report of ESC [ 6 n, for the keyboard.
    std::function<void(std::string_view bytes)> report;

    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }
    uint8_t attribute() const { return attribute_; }

private:
    enum class State { kText, kLead, kEscape, kBracket, kEquals, kEqualsRow, kCharset };
    int bottom_row() const { return key_line_shown_ ? kFunctionKeyRow - 1 : kTextRows - 1; }
    uint8_t blank_attribute() const;
    void text_byte(uint8_t byte);
    void escape_byte(uint8_t byte);
    void bracket_byte(uint8_t byte);
    void act_on_bracket(uint8_t final_byte);
    void select_attributes();
    void put_cell(int cell, uint16_t code, uint8_t attribute);
    void put_half(uint8_t code);
    void put_wide(uint16_t jis);
    void blank_cells(int first, int last, uint8_t attribute);
    void advance();
    void line_feed();
    void reverse_line_feed();
    void move_to(int row, int column);
    void clear_screen();
    void draw_key_line();
    void sync_cursor();

    Machine& machine_;
    State state_ = State::kText;
    uint8_t lead_ = 0;
    int row_ = 0, column_ = 0;
    uint8_t attribute_ = 0xE1;
    int saved_row_ = 0, saved_column_ = 0;
    uint8_t saved_attribute_ = 0xE1;
    bool key_line_shown_ = true;
    bool cursor_shown_ = true;
    // ESC [ parameters: '>' or '?' before them, up to kMostParameters numbers.
    static constexpr int kMostParameters = 16;
    char private_mark_ = 0;
    std::array<int, kMostParameters> parameters_{};
    int parameter_count_ = 0;
    bool parameter_started_ = false;
    int equals_row_ = 0;
    std::array<KeyLabel, kShownLabels> labels_{};
};

}  // namespace pc98
