// The PC-9801's text screen as the machine holds it: board memory that the
// console writes and a program on the CPU core reads and writes alike, and
// the CRT's cursor. The CRT shows it over the graphics (host/screen/).
//
// Text VRAM, 80 x 25 cells, one 16-bit word a cell, row by row:
//   A000:0000  character codes
//              a half-width character (ASCII, JIS X 0201 katakana): its code
//              in the low byte, 00h in the high byte;
//              a full-width character over two cells: the low byte the JIS
//              row byte less 20h, the high byte the JIS column byte; the
//              right cell the same with bit 7 of the low byte set
//   A200:0000  attributes, the low byte of each word:
//              bit 0  shown (0: the cell is secret, drawn blank)
//              bit 1  blink
//              bit 2  reverse
//              bit 3  underline
//              bit 4  vertical line at the cell's left
//              bits 5-7  colour: bit 5 blue, bit 6 red, bit 7 green
#pragma once

#include <cstdint>

namespace pc98 {

constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;
constexpr int kTextCells = kTextColumns * kTextRows;
constexpr uint32_t kTextCodeBase = 0xA0000;
constexpr uint32_t kTextAttributeBase = 0xA2000;
// The text memory's whole window (codes and attributes), as board memory.
constexpr uint32_t kTextVramFirst = 0xA0000;
constexpr uint32_t kTextVramLast = 0xA3FFF;

// Character cells of the CRT: 8 x 16 pixels, so the text screen covers the
// 640 x 400 graphics exactly.
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;

namespace text_attribute {
constexpr uint8_t kShown = 0x01;
constexpr uint8_t kBlink = 0x02;
constexpr uint8_t kReverse = 0x04;
constexpr uint8_t kUnderline = 0x08;
constexpr uint8_t kVerticalLine = 0x10;
constexpr uint8_t kBlue = 0x20;
constexpr uint8_t kRed = 0x40;
constexpr uint8_t kGreen = 0x80;
constexpr uint8_t kColourMask = 0xE0;
// White, shown: what the console writes with when no colour is chosen.
constexpr uint8_t kNormal = 0xE1;
}  // namespace text_attribute

constexpr uint32_t text_code_address(int cell) { return kTextCodeBase + static_cast<uint32_t>(cell) * 2; }
constexpr uint32_t text_attribute_address(int cell) { return kTextAttributeBase + static_cast<uint32_t>(cell) * 2; }

// The two cell words of a full-width character of JIS code `jis` (row byte
// high, column byte low, both 21h..7Eh).
constexpr uint16_t jis_left_cell(uint16_t jis) {
    return static_cast<uint16_t>(((jis & 0xFF) << 8) | (((jis >> 8) - 0x20) & 0x7F));
}
constexpr uint16_t jis_right_cell(uint16_t jis) { return static_cast<uint16_t>(jis_left_cell(jis) | 0x80); }
// A cell word that holds a half of a full-width character, and its JIS code.
constexpr bool is_wide_cell(uint16_t code) { return (code & 0xFF00) != 0; }
constexpr bool is_right_half(uint16_t code) { return is_wide_cell(code) && (code & 0x80) != 0; }
constexpr uint16_t jis_of_cell(uint16_t code) {
    return static_cast<uint16_t>((((code & 0x7F) + 0x20) << 8) | (code >> 8));
}

// The CRT's cursor, as the console (or a program through the CRT BIOS) sets
// it: the cell it stands on and whether it is shown. It blinks while shown.
struct TextCursor {
    int cell = 0;
    bool shown = true;
};

}  // namespace pc98
