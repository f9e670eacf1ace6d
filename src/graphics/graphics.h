// The 640 x 400 sixteen-colour graphics screen, the palette and its
// brightness, and the graphic-charger primitives.
#pragma once

#include <stdint.h>

// Plane segments, colour weights 1, 2, 4, 8.
constexpr uint16_t kPlaneSegments[4] = {0xA800, 0xB000, 0xB800, 0xE000};

void graphics_start();
void graphics_end();
void graphics_clear();
void graphics_show();
void graphics_hide();
void graphics_full_screen();

// Where graphics_clear writes and how much: plane 0 and its size in words.
extern uint16_t plane_segment;
extern uint16_t plane_words;

// The clip rectangle of box_fill: columns x_min..x_min + x_span, rows
// y_min..y_min + y_span; top_segment is the plane-0 segment of row y_min.
struct GraphicsViewport {
    int16_t x_min;
    int16_t x_span;
    int16_t y_min;
    int16_t y_span;
    uint16_t top_segment;
};
extern GraphicsViewport Viewport;

// The wanted colours as red, green, blue bytes, and the brightness through
// which palette_apply sends them.
extern uint8_t WorkingPalette[16][3];
extern int16_t PaletteTone;
void palette_apply();
void palette_init();
// The colours palette_init puts into the WorkingPalette.
extern const uint8_t DefaultPalette[16][3];

void grcg_set_colour(uint16_t mode, uint16_t colour);
void grcg_off();
void box_fill(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
constexpr uint16_t kGrcgReadModifyWrite = 0xC0;
constexpr uint16_t kGrcgTileWrite = 0x80;
// Entry k has the k leftmost pixels of a 16-pixel word set (low byte left).
extern const uint16_t edge_masks[17];

// Load-time values of the module variables; graphics_reset includes the palette's.
void graphics_reset();
void palette_reset();
