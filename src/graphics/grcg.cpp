// The graphic-charger primitives: mode and colour, off, and the clipped box fill.
#include "graphics/graphics.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t kPortGrcgMode = 0x7C;
constexpr uint16_t kPortGrcgTile = 0x7E;
constexpr uint16_t kRowBytes = 80;
constexpr uint16_t kRowParagraphs = 5;

}  // namespace

const uint16_t edge_masks[17] = {
    0x0000, 0x0080, 0x00C0, 0x00E0, 0x00F0, 0x00F8, 0x00FC, 0x00FE, 0x00FF,
    0x80FF, 0xC0FF, 0xE0FF, 0xF0FF, 0xF8FF, 0xFCFF, 0xFEFF, 0xFFFF,
};

void grcg_set_colour(uint16_t mode, uint16_t colour) {
    // The tiles load in sequence after the mode write; nothing may come between.
    uint16_t previous = interrupts_disable();
    port_out(kPortGrcgMode, static_cast<uint8_t>(mode));
    for (uint16_t plane = 0; plane < 4; ++plane) {
        port_out(kPortGrcgTile, (colour >> plane) & 1 ? 0xFF : 0x00);
    }
    interrupts_restore(previous);
}

void grcg_off() { port_out(kPortGrcgMode, 0); }

void box_fill(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (x1 > x2) {
        int16_t t = x1;
        x1 = x2;
        x2 = t;
    }
    if (y1 > y2) {
        int16_t t = y1;
        y1 = y2;
        y2 = t;
    }

    int16_t right = static_cast<int16_t>(x2 - Viewport.x_min);
    if (right < 0) return;
    int16_t left = static_cast<int16_t>(x1 - Viewport.x_min);
    if (left < 0) left = 0;
    if (right > Viewport.x_span) right = Viewport.x_span;
    if (right < left) return;
    uint16_t first_column = static_cast<uint16_t>(Viewport.x_min + left);
    uint16_t width_less_one = static_cast<uint16_t>(right - left);

    int16_t bottom = static_cast<int16_t>(y2 - Viewport.y_min);
    if (bottom < 0) return;
    int16_t top = static_cast<int16_t>(y1 - Viewport.y_min);
    if (top < 0) top = 0;
    if (bottom > Viewport.y_span) bottom = Viewport.y_span;
    if (bottom < top) return;
    uint16_t height_less_one = static_cast<uint16_t>(bottom - top);

    uint16_t segment = static_cast<uint16_t>(Viewport.top_segment + kRowParagraphs * static_cast<uint16_t>(top));
    uint16_t row_start = static_cast<uint16_t>((first_column >> 4) * 2u);
    uint16_t first_pixel = static_cast<uint16_t>(first_column & 15);
    uint16_t last_pixel_end = static_cast<uint16_t>(first_pixel + width_less_one);
    uint16_t left_mask = static_cast<uint16_t>(~edge_masks[first_pixel]);
    uint16_t right_mask = edge_masks[(last_pixel_end & 15) + 1];

    // Bottom row first, up to the top row of the box.
    for (uint16_t j = static_cast<uint16_t>(height_less_one + 1); j-- > 0;) {
        uint16_t offset = static_cast<uint16_t>(row_start + kRowBytes * j);
        if (last_pixel_end <= 15) {
            far_write16(far_address(segment, offset), static_cast<uint16_t>(left_mask & right_mask));
            continue;
        }
        far_write16(far_address(segment, offset), left_mask);
        offset = static_cast<uint16_t>(offset + 2);
        for (uint16_t full = static_cast<uint16_t>((last_pixel_end - 16) >> 4); full > 0; --full) {
            far_write16(far_address(segment, offset), 0xFFFF);
            offset = static_cast<uint16_t>(offset + 2);
        }
        far_write16(far_address(segment, offset), right_mask);
    }
}
