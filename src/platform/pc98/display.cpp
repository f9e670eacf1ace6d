/*
 * Turns port writes and CRT BIOS calls into display state, and puts the charger between the CPU
 * and the four plane windows. Port writes set the charger, the palette and the page registers; a
 * later access in a window finds the charger as those writes left it, so a program loads mode and
 * tiles before it draws. Pixels live in machine RAM, not here: the pixel readers go straight
 * there, past the charger, and join one bit of each plane into a colour number, which the palette
 * mode then turns into levels.
 */
#include "platform/pc98/display.h"

#include <cstdio>
#include <memory>

#include "platform/pc98/wiring.h"

namespace pc98 {

namespace {

constexpr uint16_t kPortModeRegister2 = 0x6A;
constexpr uint16_t kPortChargerMode = 0x7C;
constexpr uint16_t kPortChargerTile = 0x7E;
constexpr uint16_t kPortPageShown = 0xA4;
constexpr uint16_t kPortPageDrawn = 0xA6;
constexpr uint16_t kPortPaletteIndex = 0xA8;
constexpr uint16_t kPortPaletteGreen = 0xAA;
constexpr uint16_t kPortPaletteRed = 0xAC;
constexpr uint16_t kPortPaletteBlue = 0xAE;

constexpr uint8_t kChargerOn = 0x80;
constexpr uint8_t kChargerReadModifyWrite = 0x40;
constexpr uint8_t kPaletteModeFlag = 0;     // mode register 2 flip-flop
constexpr uint8_t kCrt640x400Colour = 0xC0;  // CH of CRT BIOS 42h

// Digital register slot of a palette port: A8h, AAh, ACh, AEh -> 0..3.
int digital_slot(uint16_t port) { return (port - kPortPaletteIndex) / 2; }

// The byte at `offset` of each plane window, as the charger reaches them.
std::array<uint8_t*, 4> plane_bytes_at(uint8_t* ram, uint32_t offset) {
    return {ram + kPlaneBase[0] + offset, ram + kPlaneBase[1] + offset, ram + kPlaneBase[2] + offset,
            ram + kPlaneBase[3] + offset};
}

std::string hex8(uint8_t v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

}  // namespace

// --- charger -------------------------------------------------------------------

void GraphicCharger::write_mode(uint8_t value) {
    mode_ = value;
    // Tiles keep their values; just the turn goes back to plane 0, so the next four tile writes
    // fill planes 0 to 3.
    next_tile_ = 0;
}

void GraphicCharger::write_tile(uint8_t value) {
    tiles_[next_tile_] = value;
    // Wraps after plane 3, so a fifth write replaces the tile of plane 0.
    next_tile_ = (next_tile_ + 1) & 3;
}

ChargerMode GraphicCharger::mode() const {
    // Bit 7 decides first: 40h is off although bit 6 is set, 80h is tile write, C0h is
    // read-modify-write.
    if ((mode_ & kChargerOn) == 0) return ChargerMode::kOff;
    return (mode_ & kChargerReadModifyWrite) ? ChargerMode::kReadModifyWrite : ChargerMode::kTileWrite;
}

// Callers rule out kOff first, since it would be handled here as a tile write.
void GraphicCharger::write(const std::array<uint8_t*, 4>& planes, uint8_t data) const {
    bool merge = mode() == ChargerMode::kReadModifyWrite;
    for (int p = 0; p < 4; ++p) {
        if (!plane_enabled(p)) continue;
        uint8_t& byte = *planes[p];
        // A set bit in `data` takes the tile's bit, a clear one keeps the plane's: byte F0h, data
        // 3Ch, tile AAh give C0h | 28h = E8h. In tile-write mode `data` has no effect.
        byte = merge ? static_cast<uint8_t>((byte & ~data) | (tiles_[p] & data)) : tiles_[p];
    }
}

uint8_t GraphicCharger::read(const std::array<const uint8_t*, 4>& planes) const {
    uint8_t equal = 0xFF;
    for (int p = 0; p < 4; ++p) {
        // XOR marks the bits that differ, and each enabled plane clears those from the result:
        // byte F0h against tile FFh leaves F0h. With every plane disabled the answer stays FFh.
        if (plane_enabled(p)) equal = static_cast<uint8_t>(equal & ~(*planes[p] ^ tiles_[p]));
    }
    return equal;
}

// --- display -------------------------------------------------------------------

Display::Display(Machine& machine) : machine_(machine) {
    mode2_flags_.fill(-1);
    // The four windows share one hook object. It is a member, so the display must stay at this
    // address while the machine holds the hooks.
    for (uint32_t base : kPlaneBase) machine_.set_memory_hook(base, base + kPlaneWindowBytes - 1, &window_);
}

uint8_t Display::plane_byte(int plane, uint32_t offset) const {
    return machine_.ram()[kPlaneBase[plane & 3] + (offset & 0x7FFF)];
}

// The caller keeps x in 0..639 and y in 0..399; x = 640 would read the first pixel of the next
// row. The leftmost pixel is the top bit: x = 10, y = 2 is bit 5 of byte 161.
int Display::pixel_colour(int x, int y) const {
    uint32_t offset = static_cast<uint32_t>(y) * kPlaneRowBytes + static_cast<uint32_t>(x) / 8;
    int bit = 7 - (x & 7);
    int colour = 0;
    for (int p = 0; p < 4; ++p) colour |= ((plane_byte(p, offset) >> bit) & 1) << p;
    return colour;
}

uint8_t Display::digital_register(uint16_t port) const { return digital_[digital_slot(port) & 3]; }

ColourLevels Display::shown_levels(int colour) const {
    if (palette_mode_ == PaletteMode::kSixteenColour) return analog_[colour & 15];
    // 8 colours: plane 3 is not shown; a code's bits are blue, red, green at full level.
    static const uint16_t kRegisterOf[8] = {kPortPaletteBlue,  kPortPaletteGreen, kPortPaletteRed,
                                            kPortPaletteIndex, kPortPaletteBlue,  kPortPaletteGreen,
                                            kPortPaletteRed,   kPortPaletteIndex};
    int c = colour & 7;
    uint8_t reg = digital_register(kRegisterOf[c]);
    // Each register holds two colours, 0..3 in the high nibble and 4..7 in the low one. With the
    // initial registers, colour 6 reads ACh = 26h, low nibble 6, so red and green are full and
    // blue is off.
    uint8_t code = static_cast<uint8_t>(c < 4 ? reg >> 4 : reg & 0x0F);
    auto full = [](bool on) { return static_cast<uint8_t>(on ? 15 : 0); };
    return ColourLevels{full(code & 2), full(code & 4), full(code & 1)};
}

int Display::mode2_flag(uint8_t number) const { return mode2_flags_[number & 127]; }

void Display::select_crt_mode(uint8_t ch) {
    crt_mode_ = ch;
    if (ch != kCrt640x400Colour) {
        note_once(noted_crt_mode_, "CRT BIOS 42h with CH=" + hex8(ch) + ": only 640x400 colour is shown");
    }
}

// `noted` belongs to one message, so a program that repeats the same access adds a single
// diagnostic.
void Display::note_once(bool& noted, const std::string& what) {
    if (noted) return;
    noted = true;
    machine_.diagnostics.push_back(what);
}

// Changes one component of the colour last chosen through A8h. The index does not advance, so a
// program writes A8h again before the next colour.
void Display::write_palette_component(uint16_t port, uint8_t value) {
    ColourLevels& levels = analog_[analog_index_];
    uint8_t level = static_cast<uint8_t>(value & 0x0F);
    if (port == kPortPaletteRed) levels.red = level;
    if (port == kPortPaletteGreen) levels.green = level;
    if (port == kPortPaletteBlue) levels.blue = level;
}

void Display::write_port(uint16_t port, uint8_t value) {
    switch (port) {
    case kPortModeRegister2:
        // The value carries both number and state: 01h sets flip-flop 0 and selects 16 colours,
        // 00h clears it and goes back to 8.
        mode2_flags_[value >> 1] = value & 1;
        if ((value >> 1) == kPaletteModeFlag) {
            palette_mode_ = (value & 1) ? PaletteMode::kSixteenColour : PaletteMode::kEightColour;
        }
        break;
    case kPortChargerMode:
        charger_.write_mode(value);
        break;
    case kPortChargerTile:
        charger_.write_tile(value);
        break;
    case kPortPageShown:
    case kPortPageDrawn:
        (port == kPortPageShown ? page_shown_ : page_drawn_) = value;
        // The register keeps the value, but plane accesses do not consult it and still reach the
        // same memory.
        if (value & 1) note_once(noted_page_, "graphics page 1 selected: only page 0 is modelled");
        break;
    case kPortPaletteIndex:
    case kPortPaletteGreen:
    case kPortPaletteRed:
    case kPortPaletteBlue:
        // The same four ports reach separate register sets in the two modes, so switching modes
        // loses neither palette.
        if (palette_mode_ == PaletteMode::kEightColour) {
            digital_[digital_slot(port)] = value;
        } else if (port == kPortPaletteIndex) {
            analog_index_ = static_cast<uint8_t>(value & 0x0F);
        } else {
            write_palette_component(port, value);
        }
        break;
    default:
        break;
    }
}

uint8_t Display::read_port(uint16_t port) const {
    if (palette_mode_ == PaletteMode::kEightColour) return digital_register(port);
    const ColourLevels& levels = analog_[analog_index_];
    switch (port) {
    case kPortPaletteIndex: return analog_index_;
    case kPortPaletteGreen: return levels.green;
    case kPortPaletteRed: return levels.red;
    default: return levels.blue;
    }
}

uint8_t Display::ChargerWindow::read(uint32_t address) {
    uint8_t* ram = display_.machine_.ram();
    const GraphicCharger& charger = display_.charger_;
    // Tile-write mode alone compares; off and read-modify-write both give the byte at the address
    // itself, from that one plane.
    if (charger.mode() != ChargerMode::kTileWrite) return ram[address];
    const std::array<uint8_t*, 4> planes = plane_bytes_at(ram, address % kPlaneWindowBytes);
    return charger.read({planes[0], planes[1], planes[2], planes[3]});
}

void Display::ChargerWindow::write(uint32_t address, uint8_t value) {
    uint8_t* ram = display_.machine_.ram();
    const GraphicCharger& charger = display_.charger_;
    if (charger.mode() == ChargerMode::kOff) {
        ram[address] = value;
        return;
    }
    charger.write(plane_bytes_at(ram, address % kPlaneWindowBytes), value);
}

void Display::ChargerWindow::write16(uint32_t address, uint16_t value) {
    uint32_t offset = address % kPlaneWindowBytes;
    if (offset == kPlaneWindowBytes - 1) {
        // The second byte lies in the next window.
        MemoryHook::write16(address, value);
        return;
    }
    uint8_t* ram = display_.machine_.ram();
    const GraphicCharger& charger = display_.charger_;
    const uint8_t low = static_cast<uint8_t>(value), high = static_cast<uint8_t>(value >> 8);
    if (charger.mode() == ChargerMode::kOff) {
        ram[address] = low;
        ram[address + 1] = high;
        return;
    }
    std::array<uint8_t*, 4> planes = plane_bytes_at(ram, offset);
    charger.write(planes, low);
    // Taken by reference so that the pointers in the array move on to the byte for `high`.
    for (uint8_t*& plane : planes) ++plane;
    charger.write(planes, high);
}

// --- wiring --------------------------------------------------------------------

void install_display(Machine& m) {
    auto display = std::make_shared<Display>(m);
    m.display = display.get();
    m.owned_devices.push_back(display);
    // The lambdas keep this raw pointer; the entry in `owned_devices` is what keeps the display
    // alive for them.
    Display* d = display.get();

    auto writer = [d](uint16_t port, uint8_t value) { d->write_port(port, value); };
    for (uint16_t port : {kPortModeRegister2, kPortChargerMode, kPortChargerTile, kPortPageShown, kPortPageDrawn}) {
        m.map_port(port, nullptr, writer);
    }
    for (uint16_t port : {kPortPaletteIndex, kPortPaletteGreen, kPortPaletteRed, kPortPaletteBlue}) {
        m.map_port(port, [d](uint16_t p) { return d->read_port(p); }, writer);
    }

    m.crt_bios[0x40] = [d](Registers&) { d->set_graphics_on(true); };
    m.crt_bios[0x41] = [d](Registers&) { d->set_graphics_on(false); };
    m.crt_bios[0x42] = [d](Registers& r) { d->select_crt_mode(r.ch()); };
}

}  // namespace pc98
