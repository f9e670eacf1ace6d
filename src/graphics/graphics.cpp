// Opening and closing the 640 x 400 sixteen-colour graphics screen, and the
// module variables that describe it.
#include "graphics/graphics.h"

#include "graphics/charger.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t kCrtBios = 0x18;
constexpr uint8_t kCrtGraphicsStart = 0x40;
constexpr uint8_t kCrtGraphicsStop = 0x41;
constexpr uint8_t kCrtGraphicsMode = 0x42;
constexpr uint8_t kMode640x400Colour = 0xC0;  // CH of CRT BIOS 42h

constexpr uint16_t kPortModeRegister2 = 0x6A;
constexpr uint16_t kPortPageShown = 0xA4;
constexpr uint16_t kPortPageDrawn = 0xA6;

constexpr uint16_t kPlane0Segment = 0xA800;
constexpr uint16_t kWordsPerPlane = 16000;
constexpr GraphicsViewport kFullScreen = {0, 639, 0, 399, kPlane0Segment};

void crt_bios(uint8_t function, uint8_t ch) {
    Registers r{};
    r.set_ah(function);
    r.set_ch(ch);
    interrupt_call(kCrtBios, r);
}

}  // namespace

uint16_t plane_segment = kPlane0Segment;
uint16_t plane_words = kWordsPerPlane;
GraphicsViewport Viewport = kFullScreen;

void graphics_full_screen() {
    crt_bios(kCrtGraphicsMode, kMode640x400Colour);
    plane_segment = kPlane0Segment;
    plane_words = kWordsPerPlane;
    Viewport = kFullScreen;
}

void graphics_clear() {
    uint16_t previous = interrupts_disable();
    port_out(charger::kPortMode, static_cast<uint8_t>(kGrcgTileWrite));
    interrupts_restore(previous);
    for (uint16_t plane = 0; plane < 4; ++plane) port_out(charger::kPortTile, 0);
    // From offset 0 up, as word stores would go, the offset wrapping within
    // the segment; at most 32 KiB a fill, so that any count fits.
    uint16_t at = 0;
    for (uint16_t words = plane_words; words > 0;) {
        const uint16_t n = words < 0x4000 ? words : 0x4000;
        far_fill(far_address(plane_segment, at), 0, static_cast<uint16_t>(n * 2u));
        at = static_cast<uint16_t>(at + n * 2u);
        words = static_cast<uint16_t>(words - n);
    }
    port_out(charger::kPortMode, 0);
}

void graphics_show() { crt_bios(kCrtGraphicsStart, 0); }

void graphics_hide() { crt_bios(kCrtGraphicsStop, 0); }

void graphics_start() {
    port_out(kPortModeRegister2, 0x41);
    // Black first, so that nothing of the old contents shows while the mode changes.
    PaletteTone = 0;
    palette_apply();
    port_out(kPortPageShown, 0);
    port_out(kPortPageDrawn, 0);
    graphics_show();
    graphics_full_screen();
    graphics_clear();
    palette_init();
}

void graphics_end() {
    graphics_hide();
    graphics_full_screen();
    graphics_clear();
}

void graphics_reset() {
    plane_segment = kPlane0Segment;
    plane_words = kWordsPerPlane;
    Viewport = kFullScreen;
    palette_reset();
}
