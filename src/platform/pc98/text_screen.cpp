/*
 * Turns a stream of Shift-JIS text and console codes into text VRAM cells, and reads a VRAM row
 * back as Shift-JIS. TextConsole::write() gives each byte to the handler for the current state, so
 * a pair or a sequence may arrive spread over many calls. Text reaches VRAM through put_half() or
 * put_wide(), which write with put_cell() and then move on with advance(); that wraps at the
 * line's end and lets line_feed() scroll. Rows and columns count from 0 here, and bottom_row()
 * keeps text, erasing and scrolling off row 24 while the function-key line is shown. The cursor
 * lives in row_ and column_ and is copied to the machine once a byte has been handled.
 */
#include "platform/pc98/text_screen.h"

#include <algorithm>

#include "platform/pc98/board.h"
#include "platform/pc98/text_vram.h"

namespace pc98 {

// Each lead byte covers two JIS rows, and the trail byte tells which: from 9Fh up the even row,
// below it the odd one. 82h A0h gives l = 1, row 2 + 22h = 24h and column A0h - 7Eh = 22h, so
// 2422h.
uint16_t sjis_to_jis(uint8_t lead, uint8_t trail) {
    if (!is_sjis_lead(lead) || !is_sjis_trail(trail)) return 0;
    // The two lead ranges join without a gap: 9Fh gives 30 and E0h gives 31.
    int l = lead >= 0xE0 ? lead - 0xC1 : lead - 0x81;  // 0.. in steps of two JIS rows
    int row, column;
    if (trail >= 0x9F) {
        row = l * 2 + 0x22;
        column = trail - 0x7E;
    } else {
        row = l * 2 + 0x21;
        // 7Fh is never a trail byte, so trails from 80h on subtract one more: 7Eh gives column 5Fh
        // and 80h gives 60h.
        column = trail - (trail >= 0x80 ? 0x20 : 0x1F);
    }
    // Lead EFh still reaches rows 7Dh and 7Eh; F0h would start at 7Fh, which the seven bits of a
    // cell's row cannot hold.
    if (row > 0x7E) return 0;
    return static_cast<uint16_t>((row << 8) | column);
}

// The inverse of sjis_to_jis(): 2422h gives lead (3 >> 1) + 81h = 82h and, the row being even,
// trail 22h + 7Eh = A0h.
uint16_t jis_to_sjis(uint16_t jis) {
    int row = jis >> 8, column = jis & 0xFF;
    if (row < 0x21 || row > 0x7E || column < 0x21 || column > 0x7E) return 0;
    int lead = ((row - 0x21) >> 1) + 0x81;
    // Skips A0h-DFh, where the half-width katakana lie: row 5Fh comes to A0h and becomes E0h.
    if (lead > 0x9F) lead += 0x40;
    int trail;
    if (row & 1) {
        trail = column + 0x1F;
        // Steps over 7Fh, which is no trail byte: column 60h becomes 80h.
        if (trail >= 0x7F) ++trail;
    } else {
        trail = column + 0x7E;
    }
    return static_cast<uint16_t>((lead << 8) | trail);
}

// Adds one byte for each column, so before the trailing blanks are cut a byte's position in the
// string is its column. A 00h cell counts as a blank.
std::string text_row_shift_jis(Machine& machine, int row) {
    std::string out;
    if (row < 0 || row >= kTextRows) return out;
    const int first = row * kTextColumns;
    for (int column = 0; column < kTextColumns; ++column) {
        uint16_t code = machine.read16(text_code_address(first + column));
        if (!is_wide_cell(code)) {
            auto b = static_cast<uint8_t>(code);
            if (b == 0x00) {
                out.push_back(' ');
            } else if ((b >= 0x20 && b < 0x7F) || is_half_width_kana(b)) {
                out.push_back(static_cast<char>(b));
            } else {
                out.push_back('?');
            }
            continue;
        }
        // A right half met here has no left half before it, since a whole pair steps over its
        // right cell below.
        uint16_t sjis = is_right_half(code) ? 0 : jis_to_sjis(jis_of_cell(code));
        // The column test comes first, so that a left half in column 79 is not paired with the
        // first cell of the next row.
        bool whole = sjis != 0 && column + 1 < kTextColumns &&
                     machine.read16(text_code_address(first + column + 1)) == jis_right_cell(jis_of_cell(code));
        // Only this one cell is used up; its neighbour is read on its own, so a left half followed
        // by 'A' gives "?A".
        if (!whole) {
            out.push_back('?');
            continue;
        }
        out.push_back(static_cast<char>(sjis >> 8));
        out.push_back(static_cast<char>(sjis & 0xFF));
        ++column;
    }
    // A trail byte is at least 40h, so cutting spaces cannot split a pair. A row of blanks alone
    // becomes empty.
    size_t end = out.find_last_not_of(' ');
    out.resize(end == std::string::npos ? 0 : end + 1);
    return out;
}

}  // namespace pc98

// --- the console's drawing -----------------------------------------------------------

namespace pc98 {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kTabColumns = 8;
// Sequence numbers beyond this are all "far": keeps the arithmetic small.
constexpr int kLargestParameter = 9999;

// The function-key line, row 24: the labels of f·1 to f·10 in reverse
// video, five cells each, two cells apart, with a wider gap between f·5 and
// f·6, as the keys sit on the keyboard:
//
//   columns  0-3    blank
//            4-8    f·1     11-15  f·2     18-22  f·3     25-29  f·4    32-36  f·5
//            37-41  blank
//            42-46  f·6     49-53  f·7     56-60  f·8     63-67  f·9    70-74  f·10
//            75-79  blank
constexpr std::array<int, kShownLabels> kLabelColumn = {4, 11, 18, 25, 32, 42, 49, 56, 63, 70};
constexpr uint8_t kLabelAttribute = text_attribute::kNormal | text_attribute::kReverse;

// Colour bits by the numbers 30-37 (black, red, green, yellow, blue,
// magenta, cyan, white) and 16-23 (black, red, blue, magenta, green,
// yellow, cyan, white).
constexpr uint8_t kR = text_attribute::kRed, kG = text_attribute::kGreen, kB = text_attribute::kBlue;
constexpr std::array<uint8_t, 8> kColour30 = {0, kR, kG, kR | kG, kB, kR | kB, kG | kB, kR | kG | kB};
constexpr std::array<uint8_t, 8> kColour16 = {0, kR, kB, kR | kB, kG, kR | kG, kG | kB, kR | kG | kB};

int cell_of(int row, int column) { return row * kTextColumns + column; }

}  // namespace

TextConsole::TextConsole(Machine& machine) : machine_(machine) {
    for (KeyLabel& l : labels_) l.fill(' ');
}

// Drops any half-read sequence but keeps the labels. key_line_shown_ must be set before
// draw_key_line(), which does nothing while the line is hidden.
void TextConsole::power_up() {
    state_ = State::kText;
    attribute_ = saved_attribute_ = text_attribute::kNormal;
    row_ = column_ = saved_row_ = saved_column_ = 0;
    key_line_shown_ = true;
    cursor_shown_ = true;
    blank_cells(0, kTextCells - 1, text_attribute::kNormal);
    draw_key_line();
    machine_.text_cursor.shown = true;
    sync_cursor();
}

// Reverse, underline and the like are left out, and the shown bit is set even while secret is on:
// 44h (red, reverse) gives 41h.
uint8_t TextConsole::blank_attribute() const {
    return static_cast<uint8_t>((attribute_ & text_attribute::kColourMask) | text_attribute::kShown);
}

void TextConsole::put_cell(int cell, uint16_t code, uint8_t attribute) {
    if (cell < 0 || cell >= kTextCells) return;
    machine_.write16(text_code_address(cell), code);
    machine_.write16(text_attribute_address(cell), attribute);
}

void TextConsole::blank_cells(int first, int last, uint8_t attribute) {
    for (int cell = first; cell <= last; ++cell) put_cell(cell, ' ', attribute);
}

// Writing over one half of a full-width character blanks its other half, so
// that no half is left standing alone.
void TextConsole::put_half(uint8_t code) {
    const int cell = cell_of(row_, column_);
    const uint16_t old = machine_.read16(text_code_address(cell));
    if (is_wide_cell(old)) {
        // The partner is sought only within the row: a right half looks left, a left half looks
        // right, and -1 means there is none.
        int partner = is_right_half(old) ? (column_ > 0 ? cell - 1 : -1) : (column_ + 1 < kTextColumns ? cell + 1 : -1);
        if (partner >= 0 && is_wide_cell(machine_.read16(text_code_address(partner)))) {
            // The blanked half keeps its own attribute, not the one now being written with.
            put_cell(partner, ' ', machine_.read16(text_attribute_address(partner)) & 0xFF);
        }
    }
    put_cell(cell, code, attribute_);
    advance();
}

void TextConsole::put_wide(uint16_t jis) {
    // A pair may not straddle two rows. After this column_ is at most 78, so cell + 1 is on the
    // same row.
    if (column_ == kTextColumns - 1) {
        column_ = 0;
        line_feed();
    }
    const int cell = cell_of(row_, column_);
    const uint16_t left = machine_.read16(text_code_address(cell));
    // Two old characters can be cut at once: a pair written at column 10 over pairs at 9-10 and
    // 11-12 leaves 9 and 12 alone, and both are blanked. The old cells must be read before the new
    // halves go in.
    if (is_right_half(left) && column_ > 0) put_cell(cell - 1, ' ', machine_.read16(text_attribute_address(cell - 1)) & 0xFF);
    const uint16_t right = machine_.read16(text_code_address(cell + 1));
    if (is_wide_cell(right) && !is_right_half(right) && column_ + 2 < kTextColumns) {
        put_cell(cell + 2, ' ', machine_.read16(text_attribute_address(cell + 2)) & 0xFF);
    }
    put_cell(cell, jis_left_cell(jis), attribute_);
    put_cell(cell + 1, jis_right_cell(jis), attribute_);
    advance();
    advance();
}

// Wraps as soon as the last column is passed, so a character in column 79 of the bottom row
// scrolls at once, not when the next one comes.
void TextConsole::advance() {
    if (++column_ < kTextColumns) return;
    column_ = 0;
    line_feed();
}

// Keeps the column; callers that want the line's start set column_ to 0 themselves.
void TextConsole::line_feed() {
    if (row_ < bottom_row()) {
        ++row_;
        return;
    }
    row_ = bottom_row();
    const int bottom = bottom_row();
    // Copies upwards in rising order, so each source cell, one row further on, is read before it
    // is overwritten.
    for (int cell = 0; cell < cell_of(bottom, 0); ++cell) {
        put_cell(cell, machine_.read16(text_code_address(cell + kTextColumns)),
                 machine_.read16(text_attribute_address(cell + kTextColumns)) & 0xFF);
    }
    blank_cells(cell_of(bottom, 0), cell_of(bottom, kTextColumns - 1), blank_attribute());
}

void TextConsole::reverse_line_feed() {
    if (row_ > 0) {
        --row_;
        return;
    }
    // Runs from the end backwards because each source lies one row earlier; in rising order row 0
    // would be repeated down the screen.
    for (int cell = cell_of(bottom_row(), kTextColumns - 1); cell >= kTextColumns; --cell) {
        put_cell(cell, machine_.read16(text_code_address(cell - kTextColumns)),
                 machine_.read16(text_attribute_address(cell - kTextColumns)) & 0xFF);
    }
    blank_cells(0, kTextColumns - 1, blank_attribute());
}

// Takes out-of-range and negative positions and pulls them to the nearest edge; with the
// function-key line shown, row 24 becomes 23.
void TextConsole::move_to(int row, int column) {
    row_ = std::clamp(row, 0, bottom_row());
    column_ = std::clamp(column, 0, kTextColumns - 1);
}

void TextConsole::clear_screen() {
    blank_cells(0, cell_of(bottom_row(), kTextColumns - 1), blank_attribute());
    row_ = column_ = 0;
}

void TextConsole::draw_key_line() {
    if (!key_line_shown_) return;
    const int first = cell_of(kFunctionKeyRow, 0);
    blank_cells(first, first + kTextColumns - 1, text_attribute::kNormal);
    for (int key = 0; key < kShownLabels; ++key) {
        const KeyLabel& label = labels_[key];
        const int at = first + kLabelColumn[key];
        for (int i = 0; i < static_cast<int>(label.size()); ++i) {
            uint8_t b = label[i];
            // The label's last byte has no successor, so no pair is tried there: nothing past the
            // array is read, and no right half spills into the gap after the label.
            uint16_t jis = i + 1 < static_cast<int>(label.size()) ? sjis_to_jis(b, label[i + 1]) : 0;
            if (jis != 0) {
                put_cell(at + i, jis_left_cell(jis), kLabelAttribute);
                put_cell(at + i + 1, jis_right_cell(jis), kLabelAttribute);
                ++i;
                continue;
            }
            // Control codes and a lead byte cut off by the label's end show blank.
            bool shows = b >= 0x20 && b != 0x7F && !is_sjis_lead(b);
            put_cell(at + i, shows ? b : ' ', kLabelAttribute);
        }
    }
}

void TextConsole::set_label(int key, const KeyLabel& label) {
    // Keys count from 1. An unchanged label is not redrawn; one set while the line is hidden is
    // kept and appears when the line is next shown.
    if (key < 1 || key > kShownLabels || labels_[key - 1] == label) return;
    labels_[key - 1] = label;
    draw_key_line();
}

void TextConsole::set_function_key_line_shown(bool shown) {
    if (shown == key_line_shown_) return;
    if (!shown) {
        key_line_shown_ = false;
        blank_cells(cell_of(kFunctionKeyRow, 0), kTextCells - 1, text_attribute::kNormal);
        return;
    }
    if (row_ == kFunctionKeyRow) line_feed();  // the text area still reaches row 24 here
    key_line_shown_ = true;
    // If the cursor was on row 24, the scroll has moved that row's text to row 23, and the cursor
    // follows it there.
    row_ = std::min(row_, bottom_row());
    draw_key_line();
}

void TextConsole::sync_cursor() {
    machine_.text_cursor.cell = cell_of(row_, column_);
}

// --- bytes -------------------------------------------------------------------------------

void TextConsole::write(uint8_t byte) {
    switch (state_) {
        case State::kText:
            text_byte(byte);
            break;
        case State::kLead: {
            // Back to text before the byte is used, because text_byte() may itself start a new
            // pair or an escape sequence.
            state_ = State::kText;
            // F0h 40h has no JIS code, but 40h is a trail byte, so one placeholder stands for
            // both. 81h 0Ah shows the placeholder and then feeds a line.
            uint16_t jis = sjis_to_jis(lead_, byte);
            put_wide(jis != 0 ? jis : kPlaceholderJis);
            // Not a trail byte: the lead stood alone, and the byte is taken afresh.
            if (!is_sjis_trail(byte)) text_byte(byte);
            break;
        }
        case State::kEscape:
            escape_byte(byte);
            break;
        case State::kBracket:
            bracket_byte(byte);
            break;
        case State::kEquals:
            // May be negative for a byte below 20h; move_to() clamps it. Here positions count from
            // 0: 25h 2Ah means row 5, column 10.
            equals_row_ = byte - 0x20;
            state_ = State::kEqualsRow;
            break;
        case State::kEqualsRow:
            state_ = State::kText;
            move_to(equals_row_, byte - 0x20);
            break;
        case State::kCharset:
            state_ = State::kText;
            break;
    }
    sync_cursor();
}

void TextConsole::text_byte(uint8_t byte) {
    switch (byte) {
        // Moves without erasing; from column 0 it goes to the last column of the row above, and at
        // the home position it stays.
        case 0x08:
            if (column_ > 0) {
                --column_;
            } else if (row_ > 0) {
                --row_;
                column_ = kTextColumns - 1;
            }
            return;
        case 0x09: {
            // From a stop it goes on to the next: 8 gives 16. Columns 72 to 79 give 80, which
            // wraps to the next line.
            int next = (column_ / kTabColumns + 1) * kTabColumns;
            if (next >= kTextColumns) {
                column_ = 0;
                line_feed();
            } else {
                column_ = next;
            }
            return;
        }
        case 0x0A:
            line_feed();
            return;
        case 0x0B:
            if (row_ > 0) --row_;
            return;
        case 0x0C:
            advance();
            return;
        case 0x0D:
            column_ = 0;
            return;
        case 0x1A:
            clear_screen();
            return;
        case 0x1E:
            row_ = column_ = 0;
            return;
        case kEsc:
            state_ = State::kEscape;
            return;
        default:
            break;
    }
    if (byte < 0x20 || byte == 0x7F) return;  // 07h (the bell) among them: no cell
    if (is_sjis_lead(byte)) {
        lead_ = byte;
        state_ = State::kLead;
        return;
    }
    put_half(byte);
}

void TextConsole::escape_byte(uint8_t byte) {
    // Text is the state to fall back to; the cases that need more bytes set another one.
    state_ = State::kText;
    switch (byte) {
        case '[':
            state_ = State::kBracket;
            private_mark_ = 0;
            parameter_count_ = 0;
            parameter_started_ = false;
            // Must be cleared: some sequences read parameters_[0] even when no number was given,
            // and would find one left from an earlier sequence.
            parameters_.fill(0);
            return;
        case '*':
            clear_screen();
            return;
        case 'D':
            line_feed();
            return;
        case 'E':
            column_ = 0;
            line_feed();
            return;
        case 'M':
            reverse_line_feed();
            return;
        case '=':
            state_ = State::kEquals;
            return;
        case ')':
        case '(':
            state_ = State::kCharset;
            return;
        case kEsc:
            state_ = State::kEscape;
            return;
        // An unknown printable byte is swallowed together with the ESC.
        default:
            break;
    }
    // Not a sequence at all: the byte is taken as it stands.
    if (byte < 0x20 || byte >= 0x7F) text_byte(byte);
}

void TextConsole::bracket_byte(uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
        if (parameter_count_ == 0) parameter_count_ = 1;
        int& p = parameters_[parameter_count_ - 1];
        // Clamped at every digit, so p * 10 + 9 is at most 99999 and cannot overflow.
        p = std::min(p * 10 + (byte - '0'), kLargestParameter);
        parameter_started_ = true;
        return;
    }
    if (byte == ';') {
        // An empty first number counts as 0: ";5H" gives 0 and 5, that is row 1, column 5.
        if (parameter_count_ == 0) parameter_count_ = 1;
        // The count stops at the array's size, so that parameter_count_ - 1 remains a valid index.
        if (parameter_count_ < kMostParameters) ++parameter_count_;
        parameter_started_ = false;
        return;
    }
    // Taken once and only before the numbers. Anywhere else these bytes end the sequence with no
    // effect, as other bytes from 20h to 3Fh do.
    if ((byte == '>' || byte == '?') && parameter_count_ == 0 && private_mark_ == 0) {
        private_mark_ = static_cast<char>(byte);
        return;
    }
    state_ = State::kText;
    if (byte >= 0x40 && byte <= 0x7E) {
        act_on_bracket(byte);
        return;
    }
    // Cut short by a byte that belongs to no sequence: it counts as itself.
    if (byte < 0x20 || byte >= 0x7F) text_byte(byte);
}

void TextConsole::act_on_bracket(uint8_t final_byte) {
    // A number left out and an explicit 0 are the same, so ESC [ 0 A still moves up by one.
    auto number = [&](int i, int fallback) {
        int v = i < parameter_count_ ? parameters_[i] : 0;
        return v == 0 ? fallback : v;
    };
    if (private_mark_ == '>') {
        if (final_byte != 'h' && final_byte != 'l') return;
        bool set = final_byte == 'h';
        for (int i = 0; i < std::max(parameter_count_, 1); ++i) {
            switch (parameters_[i]) {
                case 1:
                    // The sense is inverted: 'h' hides the line and 'l' shows it.
                    set_function_key_line_shown(!set);
                    break;
                case 5:
                    cursor_shown_ = !set;
                    machine_.text_cursor.shown = !set;
                    break;
                default:
                    break;  // 3 (20 or 25 lines) and the rest: accepted
            }
        }
        return;
    }
    // Sequences marked '?' are read to their end and have no effect.
    if (private_mark_ != 0) return;
    const int bottom = bottom_row();
    switch (final_byte) {
        case 'A':
            row_ = std::max(row_ - number(0, 1), 0);
            return;
        case 'B':
            row_ = std::min(row_ + number(0, 1), bottom);
            return;
        case 'C':
            column_ = std::min(column_ + number(0, 1), kTextColumns - 1);
            return;
        case 'D':
            column_ = std::max(column_ - number(0, 1), 0);
            return;
        case 'H':
        case 'f':
            move_to(number(0, 1) - 1, number(1, 1) - 1);
            return;
        // Forms 0 and 1 include the cursor's own cell and leave the cursor where it is; form 2
        // also homes it. Other numbers do nothing.
        case 'J': {
            int how = number(0, 0);
            const int here = cell_of(row_, column_);
            if (how == 0) blank_cells(here, cell_of(bottom, kTextColumns - 1), blank_attribute());
            if (how == 1) blank_cells(0, here, blank_attribute());
            if (how == 2) clear_screen();
            return;
        }
        case 'K': {
            int how = number(0, 0);
            const int here = cell_of(row_, column_);
            if (how == 0) blank_cells(here, cell_of(row_, kTextColumns - 1), blank_attribute());
            if (how == 1) blank_cells(cell_of(row_, 0), here, blank_attribute());
            if (how == 2) blank_cells(cell_of(row_, 0), cell_of(row_, kTextColumns - 1), blank_attribute());
            return;
        }
        case 'm':
            select_attributes();
            return;
        case 's':
            saved_row_ = row_;
            saved_column_ = column_;
            saved_attribute_ = attribute_;
            return;
        case 'u':
            // Clamped afresh, since the function-key line may have come back after the save: a
            // saved row 24 then becomes 23.
            move_to(saved_row_, saved_column_);
            attribute_ = saved_attribute_;
            return;
        case 'n':
            // Without a receiver in report the request is dropped. Row 4, column 9 is reported as
            // 5;10.
            if (number(0, 0) == 6 && report) {
                report("\x1B[" + std::to_string(row_ + 1) + ";" + std::to_string(column_ + 1) + "R");
            }
            return;
        default:
            return;  // unknown: dropped
    }
}

void TextConsole::select_attributes() {
    using namespace text_attribute;
    // Runs at least once, so ESC [ m without numbers acts as 0. The numbers build on each other:
    // 0;7;31 goes E1h, E5h, 45h, the colour replacing white while reverse stays.
    for (int i = 0; i < std::max(parameter_count_, 1); ++i) {
        int n = parameters_[i];
        if (n == 0) {
            attribute_ = kNormal;
        } else if (n == 2) {
            attribute_ |= kVerticalLine;
        } else if (n == 4) {
            attribute_ |= kUnderline;
        } else if (n == 5) {
            attribute_ |= kBlink;
        } else if (n == 7) {
            attribute_ |= kReverse;
        } else if (n == 8) {
            // Later colours do not bring the shown bit back; 0 does, or restoring a saved
            // attribute that has it.
            attribute_ &= static_cast<uint8_t>(~kShown);
        } else if (n >= 16 && n <= 23) {
            attribute_ = static_cast<uint8_t>((attribute_ & ~kColourMask) | kColour16[n - 16]);
        } else if (n >= 30 && n <= 37) {
            attribute_ = static_cast<uint8_t>((attribute_ & ~kColourMask) | kColour30[n - 30]);
        } else if (n >= 40 && n <= 47) {
            // Sets the same colour bits as 30-37 and turns reverse on, which a later 30-37 leaves
            // on.
            attribute_ = static_cast<uint8_t>((attribute_ & ~kColourMask) | kColour30[n - 40] | kReverse);
        }
        // 1 (highlight) and numbers the console does not know change nothing.
    }
}

}  // namespace pc98
