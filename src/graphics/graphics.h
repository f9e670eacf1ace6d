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

// The wanted colours as red, green, blue bytes, and the brightness through
// which palette_apply sends them.
extern uint8_t WorkingPalette[16][3];
extern int16_t PaletteTone;
void palette_apply();
void palette_init();

void grcg_set_colour(uint16_t mode, uint16_t colour);
void grcg_off();
void box_fill(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
constexpr uint16_t kGrcgReadModifyWrite = 0xC0;

void graphics_reset();
