// The PC-9801 graphics display: four planes in machine memory, the graphic
// charger over the four plane windows, the palette in its 8- and 16-colour
// modes, the page and mode registers, and the CRT BIOS graphics functions.
//
// Ports (all even addresses of the display controller group):
//   6Ah  mode register 2: bits 7..1 pick a flip-flop, bit 0 is its value;
//        flip-flop 0 is the palette mode (0 = 8 colours, 1 = 16 colours)
//   7Ch  charger mode: bit 7 on, bit 6 read-modify-write (else tile write),
//        bits 3..0 leave plane 3..0 alone when set; a write restarts the tiles
//   7Eh  charger tiles, planes 0, 1, 2, 3 in turn
//   A4h  page shown, A6h page drawn
//   A8h  16 colours: colour number; 8 colours: digital register of colours 3, 7
//   AAh  16 colours: green level;   8 colours: colours 1, 5
//   ACh  16 colours: red level;     8 colours: colours 2, 6
//   AEh  16 colours: blue level;    8 colours: colours 0, 4
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pc98/board.h"

namespace pc98 {

constexpr int kGraphicsWidth = 640;
constexpr int kGraphicsHeight = 400;
constexpr uint32_t kPlaneRowBytes = 80;
constexpr uint32_t kPlaneBytes = kPlaneRowBytes * kGraphicsHeight;  // 32,000
// Linear addresses of the planes, colour weights 1, 2, 4, 8.
constexpr std::array<uint32_t, 4> kPlaneBase = {0xA8000, 0xB0000, 0xB8000, 0xE0000};
// Each plane sits in a 32 KiB window of the address space; with the charger
// on, an access anywhere in any window acts on that byte of all four planes.
constexpr uint32_t kPlaneWindowBytes = 0x8000;

enum class ChargerMode { kOff, kTileWrite, kReadModifyWrite };

// The graphic charger alone: its registers and what it makes of one CPU
// access to a byte position, given that byte of each of the four planes.
class GraphicCharger {
public:
    void write_mode(uint8_t value);
    void write_tile(uint8_t value);

    ChargerMode mode() const;
    uint8_t mode_register() const { return mode_; }
    uint8_t tile(int plane) const { return tiles_[plane]; }
    bool plane_enabled(int plane) const { return (mode_ & (1u << plane)) == 0; }

    // A write of `data` while the charger is on.
    void write(const std::array<uint8_t*, 4>& planes, uint8_t data) const;
    // A read in tile-write mode: bit set where every enabled plane equals
    // its tile (the tile compare). In read-modify-write mode a read is a
    // plain memory read.
    uint8_t read(const std::array<const uint8_t*, 4>& planes) const;

private:
    uint8_t mode_ = 0;
    std::array<uint8_t, 4> tiles_{};
    int next_tile_ = 0;
};

enum class PaletteMode { kEightColour, kSixteenColour };

// Red, green, blue levels of 0..15 as the hardware shows them.
struct ColourLevels {
    uint8_t red, green, blue;
    bool operator==(const ColourLevels&) const = default;
};

class Display {
public:
    explicit Display(Machine& machine);

    // --- planes (raw machine memory, past the charger) -------------------------
    uint8_t plane_byte(int plane, uint32_t offset) const;
    // Colour number 0..15 of a pixel from the four planes.
    int pixel_colour(int x, int y) const;

    // --- charger --------------------------------------------------------------
    GraphicCharger& charger() { return charger_; }
    const GraphicCharger& charger() const { return charger_; }

    // --- palette ----------------------------------------------------------------
    PaletteMode palette_mode() const { return palette_mode_; }
    ColourLevels analog_levels(int colour) const { return analog_[colour & 15]; }
    uint8_t analog_index() const { return analog_index_; }
    // Digital register at A8h, AAh, ACh or AEh.
    uint8_t digital_register(uint16_t port) const;
    // What colour number 0..15 shows as, in the current palette mode.
    ColourLevels shown_levels(int colour) const;

    // --- display switches and registers ------------------------------------------
    bool graphics_on() const { return graphics_on_; }
    uint8_t crt_mode() const { return crt_mode_; }  // CH of the last CRT BIOS 42h
    uint8_t page_shown() const { return page_shown_; }
    uint8_t page_drawn() const { return page_drawn_; }
    // Flip-flops of mode register 2 by number (value bits 7..1); -1 never written.
    int mode2_flag(uint8_t number) const;

    // --- the hardware side, for the port table and the CRT BIOS -------------------
    void write_port(uint16_t port, uint8_t value);
    uint8_t read_port(uint16_t port) const;
    void set_graphics_on(bool on) { graphics_on_ = on; }
    void select_crt_mode(uint8_t ch);

private:
    class ChargerWindow : public MemoryHook {
    public:
        explicit ChargerWindow(Display& display) : display_(display) {}
        uint8_t read(uint32_t address) override;
        void write(uint32_t address, uint8_t value) override;
        // Both bytes of a word in one step: the plane clear and the pattern
        // puts write words through the charger.
        void write16(uint32_t address, uint16_t value) override;

    private:
        Display& display_;
    };

    void write_palette_component(uint16_t port, uint8_t value);
    void note_once(bool& noted, const std::string& what);

    Machine& machine_;
    ChargerWindow window_{*this};
    GraphicCharger charger_;
    PaletteMode palette_mode_ = PaletteMode::kEightColour;
    std::array<ColourLevels, 16> analog_{};
    uint8_t analog_index_ = 0;
    // 8-colour registers as the BIOS leaves them: each colour shows as itself.
    std::array<uint8_t, 4> digital_{0x37, 0x15, 0x26, 0x04};  // A8h, AAh, ACh, AEh
    std::array<int, 128> mode2_flags_;
    bool graphics_on_ = false;
    uint8_t crt_mode_ = 0xC0;
    uint8_t page_shown_ = 0;
    uint8_t page_drawn_ = 0;
    bool noted_page_ = false;
    bool noted_crt_mode_ = false;
};

void install_display(Machine& machine);

}  // namespace pc98
