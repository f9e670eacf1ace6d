// The graphic-charger primitives: mode and colour, off, and the clipped box fill.
#include "graphics/charger.h"
#include "graphics/graphics.h"
#include "platform/platform.h"

// Entry 9, 0x80FF, shows the byte order: the low byte FF covers the eight left pixels, the high
// byte 80 the ninth.
const uint16_t edge_masks[17] = {
    0x0000, 0x0080, 0x00C0, 0x00E0, 0x00F0, 0x00F8, 0x00FC, 0x00FE, 0x00FF,
    0x80FF, 0xC0FF, 0xE0FF, 0xF0FF, 0xF8FF, 0xFCFF, 0xFEFF, 0xFFFF,
};

void grcg_set_colour(uint16_t mode, uint16_t colour) { charger::load_colour(mode, colour); }

void grcg_off() { port_out(charger::kPortMode, 0); }

// Corners are inclusive, in either order. The fill takes its colour from the charger, so
// grcg_set_colour must run first.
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
    // Catches a box wholly right of the rectangle: with x_min 0 and x_span 639, x1 = 700 leaves
    // left at 700 while right is cut to 639.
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

    // top counts from y_min because top_segment already stands at that row; first_column stays
    // absolute.
    const uint16_t segment =
        static_cast<uint16_t>(Viewport.top_segment + charger::kRowParagraphs * static_cast<uint16_t>(top));
    charger::fill_rows(segment, first_column, width_less_one, height_less_one);
}
