// The text screen as text: Shift-JIS and the JIS codes the text VRAM holds,
// and a VRAM row read back as the Shift-JIS a terminal can show, so that the
// host can take the screen over as it stands (text_vram.h has the layout).
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace pc98
