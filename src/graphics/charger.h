// The charger's colour load and the stores of a box inside the clip
// rectangle, inline for the magnified put, which does both for every pixel
// it draws; grcg_set_colour and box_fill are made of the same two.
#pragma once

#include <stdint.h>

#include "graphics/graphics.h"
#include "platform/platform.h"

namespace charger {

constexpr uint16_t kPortMode = 0x7C;
constexpr uint16_t kPortTile = 0x7E;
constexpr uint16_t kRowBytes = 80;
constexpr uint16_t kRowParagraphs = 5;

// The four tile bytes of a colour, plane 0 in the low byte: FFh where the
// colour has the plane's bit, else 00h.
struct Tiles {
    uint32_t of[16];
};
constexpr Tiles make_tiles() {
    Tiles t{};
    for (uint32_t colour = 0; colour < 16; ++colour) {
        for (uint32_t plane = 0; plane < 4; ++plane) t.of[colour] |= ((colour >> plane) & 1 ? 0xFFu : 0u) << (8 * plane);
    }
    return t;
}
inline constexpr Tiles tiles = make_tiles();

[[gnu::always_inline]] inline void load_colour(uint16_t mode, uint16_t colour) {
    const uint32_t t = tiles.of[colour & 15];
    // The tiles load in sequence after the mode write; nothing may come between.
    const uint16_t previous = interrupts_disable();
    port_out(kPortMode, static_cast<uint8_t>(mode));
    port_out(kPortTile, static_cast<uint8_t>(t));
    port_out(kPortTile, static_cast<uint8_t>(t >> 8));
    port_out(kPortTile, static_cast<uint8_t>(t >> 16));
    port_out(kPortTile, static_cast<uint8_t>(t >> 24));
    interrupts_restore(previous);
}

// A box from column `first_column` over `width_less_one` + 1 pixels and
// `height_less_one` + 1 rows down from the row at `segment`, already clipped:
// bottom row first, up to the top row, each row left to right.
[[gnu::always_inline]] inline void fill_rows(uint16_t segment, uint16_t first_column, uint16_t width_less_one,
                                             uint16_t height_less_one) {
    const uint16_t row_start = static_cast<uint16_t>((first_column >> 4) * 2u);
    const uint16_t first_pixel = static_cast<uint16_t>(first_column & 15);
    const uint16_t last_pixel_end = static_cast<uint16_t>(first_pixel + width_less_one);
    const uint16_t left_mask = static_cast<uint16_t>(~edge_masks[first_pixel]);
    const uint16_t right_mask = edge_masks[(last_pixel_end & 15) + 1];
    uint16_t offset = static_cast<uint16_t>(row_start + kRowBytes * height_less_one);
    if (last_pixel_end <= 15) {
        const uint16_t both = static_cast<uint16_t>(left_mask & right_mask);
        for (uint16_t j = static_cast<uint16_t>(height_less_one + 1); j > 0; --j) {
            far_write16(far_address(segment, offset), both);
            offset = static_cast<uint16_t>(offset - kRowBytes);
        }
        return;
    }
    const uint16_t full_words = static_cast<uint16_t>((last_pixel_end - 16) >> 4);
    if (full_words == 0) {
        for (uint16_t j = static_cast<uint16_t>(height_less_one + 1); j > 0; --j) {
            far_write16(far_address(segment, offset), left_mask);
            far_write16(far_address(segment, static_cast<uint16_t>(offset + 2)), right_mask);
            offset = static_cast<uint16_t>(offset - kRowBytes);
        }
        return;
    }
    for (uint16_t j = static_cast<uint16_t>(height_less_one + 1); j > 0; --j) {
        uint16_t at = offset;
        far_write16(far_address(segment, at), left_mask);
        at = static_cast<uint16_t>(at + 2);
        far_fill(far_address(segment, at), 0xFF, static_cast<uint16_t>(full_words * 2u));
        at = static_cast<uint16_t>(at + full_words * 2u);
        far_write16(far_address(segment, at), right_mask);
        offset = static_cast<uint16_t>(offset - kRowBytes);
    }
}

}  // namespace charger
