// The WorkingPalette, sent to the analog palette through the PaletteTone.
#include <string.h>

#include "graphics/graphics.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t kPortModeRegister2 = 0x6A;
// 16-colour mode: A8h colour number, then its levels. 8-colour mode: the
// digital palette registers, two colour codes each (first in the high nibble).
constexpr uint16_t kPortPaletteIndex = 0xA8;  // digital: colours 3, 7
constexpr uint16_t kPortPaletteGreen = 0xAA;  // digital: colours 1, 5
constexpr uint16_t kPortPaletteRed = 0xAC;    // digital: colours 2, 6
constexpr uint16_t kPortPaletteBlue = 0xAE;   // digital: colours 0, 4

constexpr uint8_t kEightColourMode = 0x00;
constexpr uint8_t kSixteenColourMode = 0x01;

constexpr int16_t kToneNormal = 100;
constexpr int16_t kToneWhite = 200;

}  // namespace

const uint8_t DefaultPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0x00}, {0xFF, 0x00, 0xFF},
    {0x00, 0xFF, 0x00}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0x00}, {0xFF, 0xFF, 0xFF},
    {0x77, 0x77, 0x77}, {0x00, 0x00, 0xAA}, {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA},
    {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA}, {0xAA, 0xAA, 0x00}, {0xAA, 0xAA, 0xAA},
};

uint8_t WorkingPalette[16][3];
int16_t PaletteTone = kToneNormal;

void palette_apply() {
    int16_t tone = PaletteTone;
    if (tone < 0) tone = 0;
    if (tone > kToneWhite) tone = kToneWhite;
    // Above 100 the same fade runs on the inverted levels, towards white.
    uint16_t flip = 0;
    uint16_t factor = static_cast<uint16_t>(tone);
    if (tone > kToneNormal) {
        flip = 15;
        factor = static_cast<uint16_t>(kToneWhite - tone);
    }
    static const uint16_t kComponentPorts[3] = {kPortPaletteRed, kPortPaletteGreen, kPortPaletteBlue};
    for (uint16_t colour = 0; colour < 16; ++colour) {
        port_out(kPortPaletteIndex, static_cast<uint8_t>(colour));
        for (int c = 0; c < 3; ++c) {
            uint16_t v = static_cast<uint16_t>(WorkingPalette[colour][c] >> 4);
            uint16_t level = static_cast<uint16_t>((((v ^ flip) * factor) / 100) ^ flip);
            port_out(kComponentPorts[c], static_cast<uint8_t>(level));
        }
    }
}

void palette_init() {
    memcpy(WorkingPalette, DefaultPalette, sizeof WorkingPalette);
    port_out(kPortModeRegister2, kEightColourMode);
    // Each of colours 0..7 shows as itself.
    port_out(kPortPaletteBlue, 0x04);
    port_out(kPortPaletteRed, 0x26);
    port_out(kPortPaletteGreen, 0x15);
    port_out(kPortPaletteIndex, 0x37);
    port_out(kPortModeRegister2, kSixteenColourMode);
    PaletteTone = kToneNormal;
    palette_apply();
}

void palette_reset() {
    memset(WorkingPalette, 0, sizeof WorkingPalette);
    PaletteTone = kToneNormal;
}
