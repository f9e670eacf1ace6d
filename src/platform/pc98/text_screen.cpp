#include "platform/pc98/text_screen.h"

#include "platform/pc98/board.h"
#include "platform/pc98/text_vram.h"

namespace pc98 {

uint16_t sjis_to_jis(uint8_t lead, uint8_t trail) {
    if (!is_sjis_lead(lead) || !is_sjis_trail(trail)) return 0;
    int l = lead >= 0xE0 ? lead - 0xC1 : lead - 0x81;  // 0.. in steps of two JIS rows
    int row, column;
    if (trail >= 0x9F) {
        row = l * 2 + 0x22;
        column = trail - 0x7E;
    } else {
        row = l * 2 + 0x21;
        column = trail - (trail >= 0x80 ? 0x20 : 0x1F);
    }
    if (row > 0x7E) return 0;
    return static_cast<uint16_t>((row << 8) | column);
}

uint16_t jis_to_sjis(uint16_t jis) {
    int row = jis >> 8, column = jis & 0xFF;
    if (row < 0x21 || row > 0x7E || column < 0x21 || column > 0x7E) return 0;
    int lead = ((row - 0x21) >> 1) + 0x81;
    if (lead > 0x9F) lead += 0x40;
    int trail;
    if (row & 1) {
        trail = column + 0x1F;
        if (trail >= 0x7F) ++trail;
    } else {
        trail = column + 0x7E;
    }
    return static_cast<uint16_t>((lead << 8) | trail);
}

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
        uint16_t sjis = is_right_half(code) ? 0 : jis_to_sjis(jis_of_cell(code));
        bool whole = sjis != 0 && column + 1 < kTextColumns &&
                     machine.read16(text_code_address(first + column + 1)) == jis_right_cell(jis_of_cell(code));
        if (!whole) {
            out.push_back('?');
            continue;
        }
        out.push_back(static_cast<char>(sjis >> 8));
        out.push_back(static_cast<char>(sjis & 0xFF));
        ++column;
    }
    size_t end = out.find_last_not_of(' ');
    out.resize(end == std::string::npos ? 0 : end + 1);
    return out;
}

}  // namespace pc98
