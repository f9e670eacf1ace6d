// The simulated display hardware: the charger, the palette registers, the
// CRT BIOS graphics functions, and the frame composed from them.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "platform/host/screen/frame.h"
#include "platform/pc98/display.h"
#include "support/case_name.h"
#include "support/machine_fixture.h"

namespace {

using case_print::PrintTo;

// --- the charger core alone ---------------------------------------------------

struct ChargerCase {
    const char* name;
    // Bits 7 and 6 choose the way of writing: 0xC0 merges the tile in under the data bits, 0x80
    // stores the tile whole. A set bit among the low four shuts out the plane of that number, as
    // 0xC5 (bits 0 and 2) does for planes 0 and 2.
    uint8_t mode;
    std::array<uint8_t, 4> tiles;
    std::array<uint8_t, 4> before;
    uint8_t data;
    std::array<uint8_t, 4> after;
};

class ChargerCore : public ::testing::TestWithParam<ChargerCase> {};

TEST_P(ChargerCore, WriteActsOnAllFourPlanes) {
    const ChargerCase& c = GetParam();
    pc98::GraphicCharger charger;
    // The mode goes first because writing it sends the tile sequence back to plane 0, so the four
    // tiles that follow land in planes 0 to 3.
    charger.write_mode(c.mode);
    for (uint8_t t : c.tiles) charger.write_tile(t);
    std::array<uint8_t, 4> planes = c.before;
    charger.write({&planes[0], &planes[1], &planes[2], &planes[3]}, c.data);
    EXPECT_EQ(planes, c.after);
}

// The first case in numbers, with data 0x3C: plane 0 keeps 0x0F AND 0xC3 = 0x03 and gains 0xFF AND
// 0x3C = 0x3C, giving 0x3F; plane 1 has an empty tile and only loses bits, 0x0F to 0x03. Zero data
// tells the two modes apart: merging then changes nothing, while a tile write still replaces all
// eight pixels.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChargerCore,
    ::testing::Values(
        // byte = (byte AND NOT d) OR (tile AND d)
        ChargerCase{"rmw_merges_only_the_set_bits", 0xC0, {0xFF, 0x00, 0xFF, 0x00}, {0x0F, 0x0F, 0xF0, 0xF0}, 0x3C,
                    {0x3F, 0x03, 0xFC, 0xC0}},
        ChargerCase{"rmw_zero_data_changes_nothing", 0xC0, {0xFF, 0xFF, 0xFF, 0xFF}, {0x12, 0x34, 0x56, 0x78}, 0x00,
                    {0x12, 0x34, 0x56, 0x78}},
        ChargerCase{"tile_write_ignores_the_data", 0x80, {0xFF, 0x00, 0xFF, 0x00}, {0x12, 0x34, 0x56, 0x78}, 0x01,
                    {0xFF, 0x00, 0xFF, 0x00}},
        ChargerCase{"tile_write_even_with_zero_data", 0x80, {0x00, 0xFF, 0x00, 0xFF}, {0x12, 0x34, 0x56, 0x78}, 0x00,
                    {0x00, 0xFF, 0x00, 0xFF}},
        ChargerCase{"disabled_planes_are_left_alone", 0xC5, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}, 0xFF,
                    {0x00, 0xFF, 0x00, 0xFF}}),
    [](const ::testing::TestParamInfo<ChargerCase>& info) { return std::string(info.param.name); });

// Only the position goes back to plane 0 on a mode write; the tile registers keep their contents.
// So 0xAA replaces 0x11 while plane 1 still holds 0x22 from before.
TEST(ChargerCoreRegisters, ModeWriteRestartsTheTileSequence) {
    pc98::GraphicCharger charger;
    charger.write_mode(0xC0);
    charger.write_tile(0x11);
    charger.write_tile(0x22);
    charger.write_mode(0xC0);
    charger.write_tile(0xAA);
    EXPECT_EQ(charger.tile(0), 0xAA);
    EXPECT_EQ(charger.tile(1), 0x22);
    charger.write_tile(0xBB);
    charger.write_tile(0xCC);
    charger.write_tile(0xDD);
    charger.write_tile(0xEE);  // a fifth write starts over at plane 0
    EXPECT_EQ((std::array<uint8_t, 4>{charger.tile(0), charger.tile(1), charger.tile(2), charger.tile(3)}),
              (std::array<uint8_t, 4>{0xEE, 0xBB, 0xCC, 0xDD}));
}

// A bit of the answer is set where the pixel matches the tiles in all four planes. Pixels 4 and 5
// have the plane 0 bit right but the plane 1 bit set against a tile of 0x00, and pixels 6 and 7
// lack the plane 0 bit, so only the high four bits remain: 0xF0.
TEST(ChargerCoreRegisters, TileWriteReadComparesThePlanesWithTheTiles) {
    pc98::GraphicCharger charger;
    charger.write_mode(0x80);
    for (uint8_t t : {0xFF, 0x00, 0x00, 0x00}) charger.write_tile(t);  // colour 1
    // Pixels 0..3 are colour 1, pixels 4..5 colour 3, pixels 6..7 colour 0.
    std::array<uint8_t, 4> planes = {0xFC, 0x0C, 0x00, 0x00};
    EXPECT_EQ(charger.read({&planes[0], &planes[1], &planes[2], &planes[3]}), 0xF0);
}

// --- the display in the machine ---------------------------------------------------

class DisplayTest : public MachineTest {
protected:
    pc98::Display& display() { return *machine().display; }
    // Port 0x7C takes the mode and 0x7E the tiles, one plane per write. The charger stays on after
    // this until 0x00 is written to 0x7C, so plain writes to a single plane have to wait for that.
    void set_tiles(uint8_t mode, std::array<uint8_t, 4> tiles) {
        port_out(0x7C, mode);
        for (uint8_t t : tiles) port_out(0x7E, t);
    }
    void crt_bios(uint8_t ah, uint8_t ch = 0) {
        Registers r{};
        r.set_ah(ah);
        r.set_ch(ch);
        interrupt_call(0x18, r);
    }
    uint8_t plane(int p, uint32_t offset) { return display().plane_byte(p, offset); }
};

TEST_F(DisplayTest, PlanesAreMachineMemoryAtTheirSegments) {
    far_write8(far_address(0xA800, 5), 0x01);
    far_write8(far_address(0xB000, 5), 0x02);
    far_write8(far_address(0xB800, 5), 0x04);
    far_write8(far_address(0xE000, 5), 0x08);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(plane(p, 5), 1 << p);
    // Pixel (8, 2) is bit 7 of byte 80 * 2 + 1; its colour number weighs the planes 1, 2, 4, 8.
    far_write8(far_address(0xA800, 80 * 2 + 1), 0x80);
    far_write8(far_address(0xE000, 80 * 2 + 1), 0x80);
    EXPECT_EQ(display().pixel_colour(8, 2), 9);
    EXPECT_EQ(display().pixel_colour(9, 2), 0);
}

TEST_F(DisplayTest, ChargerOnMakesPlaneZeroWritesReachAllPlanes) {
    far_write8(far_address(0xB000, 10), 0xF0);
    set_tiles(0xC0, {0xFF, 0x00, 0xFF, 0x00});
    // A word write acts as two byte writes, low byte at the lower address: offset 10 gets data
    // 0x81 and offset 11 gets 0x0F. Plane 1 has an empty tile, so at offset 10 its 0xF0 loses only
    // bit 7 and becomes 0x70.
    far_write16(far_address(0xA800, 10), 0x0F81);
    EXPECT_EQ(plane(0, 10), 0x81);
    EXPECT_EQ(plane(1, 10), 0x70);
    EXPECT_EQ(plane(2, 10), 0x81);
    EXPECT_EQ(plane(0, 11), 0x0F);
    EXPECT_EQ(plane(2, 11), 0x0F);

    set_tiles(0x80, {0x00, 0xFF, 0x00, 0xFF});
    far_write8(far_address(0xA800, 10), 0x00);
    EXPECT_EQ((std::array<uint8_t, 4>{plane(0, 10), plane(1, 10), plane(2, 10), plane(3, 10)}),
              (std::array<uint8_t, 4>{0x00, 0xFF, 0x00, 0xFF}));

    port_out(0x7C, 0x00);
    far_write8(far_address(0xA800, 10), 0x5A);
    EXPECT_EQ(plane(0, 10), 0x5A);
    EXPECT_EQ(plane(1, 10), 0xFF) << "with the charger off only plane 0 is written";
    EXPECT_EQ(far_read8(far_address(0xA800, 10)), 0x5A);
}

// The segment of each plane's window and an offset in it: the charger takes
// over an access anywhere in the 32 KiB window, past the 32,000 bytes shown too.
struct WindowCase {
    uint16_t segment;
    uint16_t offset;
};
// Offset 0x7D00 is 32,000 (80 bytes times 400 lines), the first byte past the picture, and 0x7FFF
// is the last byte of the 32 KiB window.
const WindowCase kWindows[] = {{0xA800, 3}, {0xB000, 3}, {0xB800, 0x7D00}, {0xE000, 0x7FFF}};

std::string window_name(const WindowCase& w) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", w.segment, w.offset);
    return text;
}

TEST_F(DisplayTest, ChargerActsOnAllFourPlanesThroughEveryPlaneWindow) {
    for (const WindowCase& w : kWindows) {
        SCOPED_TRACE(window_name(w));
        // This needs the charger off, or each write would go to all four planes; the 0x00 written
        // to port 0x7C further down sees to that for the next window.
        for (uint16_t segment : {0xA800, 0xB000, 0xB800, 0xE000}) far_write8(far_address(segment, w.offset), 0xF0);
        set_tiles(0xC0, {0xFF, 0x00, 0xFF, 0x00});
        far_write8(far_address(w.segment, w.offset), 0x0F);
        EXPECT_EQ((std::array<uint8_t, 4>{plane(0, w.offset), plane(1, w.offset), plane(2, w.offset), plane(3, w.offset)}),
                  (std::array<uint8_t, 4>{0xFF, 0xF0, 0xFF, 0xF0}));

        set_tiles(0x80, {0x00, 0xFF, 0x00, 0xFF});
        far_write8(far_address(w.segment, w.offset), 0x00);
        EXPECT_EQ((std::array<uint8_t, 4>{plane(0, w.offset), plane(1, w.offset), plane(2, w.offset), plane(3, w.offset)}),
                  (std::array<uint8_t, 4>{0x00, 0xFF, 0x00, 0xFF}));

        port_out(0x7C, 0x00);
        far_write8(far_address(w.segment, w.offset), 0x5A);
        // The plane that belongs to the window, the only one that may change once the charger is
        // off. The others still hold the tile write's result, 0x00 in even planes and 0xFF in odd
        // ones.
        int own = w.segment == 0xA800 ? 0 : w.segment == 0xB000 ? 1 : w.segment == 0xB800 ? 2 : 3;
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(plane(p, w.offset), p == own ? 0x5A : (p % 2 ? 0xFF : 0x00)) << "charger off, plane " << p;
        }
    }
}

// Tile-write mode answers a read with the tile compare; read-modify-write
// mode and the charger off read the addressed plane's byte.
TEST_F(DisplayTest, OnlyTileWriteModeReadsTheTileCompare) {
    struct ModeCase {
        uint8_t mode;
        bool compare;
    } modes[] = {{0x80, true}, {0xC0, false}, {0x00, false}};
    for (const WindowCase& w : kWindows) {
        // Pixels 0..3 colour 1, 4..5 colour 3, 6..7 colour 0; planes 2 and 3 hold marks of their own.
        uint8_t* ram = machine().ram();
        const std::array<uint8_t, 4> bytes = {0xFC, 0x0C, 0x00, 0x00};
        // The bytes go straight into RAM, past the CPU's write path, so the charger's mode has no
        // say in what is stored.
        for (int p = 0; p < 4; ++p) ram[pc98::kPlaneBase[p] + w.offset] = bytes[p];
        for (const ModeCase& m : modes) {
            set_tiles(m.mode, {0xFF, 0x00, 0x00, 0x00});  // colour 1
            // Segment times 16 plus offset: 0xE000:0x7FFF is 0xE7FFF. In the modes without the
            // compare the answer differs by window, 0xFC through 0xA800 and 0x0C through 0xB000.
            uint32_t linear = (uint32_t{w.segment} << 4) + w.offset;
            uint8_t expected = m.compare ? 0xF0 : ram[linear];
            EXPECT_EQ(far_read8(far_address(w.segment, w.offset)), expected)
                << window_name(w) << ", mode " << int{m.mode};
        }
        port_out(0x7C, 0x00);
    }
}

TEST_F(DisplayTest, AnalogPaletteInSixteenColourMode) {
    port_out(0x6A, 0x01);
    // Port 0xA8 picks the colour that the next three writes set: 0xAC is red, 0xAA green and 0xAE
    // blue.
    port_out(0xA8, 6);
    port_out(0xAC, 0x03);
    port_out(0xAA, 0x0C);
    port_out(0xAE, 0xF9);  // only four bits reach the register
    EXPECT_EQ(display().palette_mode(), pc98::PaletteMode::kSixteenColour);
    EXPECT_EQ(display().analog_levels(6), (pc98::ColourLevels{3, 12, 9}));
    EXPECT_EQ(display().shown_levels(6), (pc98::ColourLevels{3, 12, 9}));
    EXPECT_EQ(port_in(0xAA), 12);
    // Port 0xAE serves both palettes, and the palette mode decides which one a write reaches; the
    // digital register still has its power-on value.
    EXPECT_EQ(display().digital_register(0xAE), 0x04) << "digital registers untouched";
}

TEST_F(DisplayTest, DigitalRegistersInEightColourMode) {
    port_out(0x6A, 0x00);
    // One register holds two colours, the high half for colour 0 and the low half for colour 4.
    port_out(0xAE, 0x71);  // colour 0 shows code 7 (white), colour 4 code 1 (blue)
    EXPECT_EQ(display().palette_mode(), pc98::PaletteMode::kEightColour);
    EXPECT_EQ(display().shown_levels(0), (pc98::ColourLevels{15, 15, 15}));
    EXPECT_EQ(display().shown_levels(4), (pc98::ColourLevels{0, 0, 15}));
    EXPECT_EQ(display().shown_levels(2), (pc98::ColourLevels{15, 0, 0})) << "power-on registers: colour 2 is red";
    // Eight-colour mode looks at the low three bits of the colour number, so 12 (8 + 4) shows as
    // 4.
    EXPECT_EQ(display().shown_levels(12), display().shown_levels(4)) << "plane 3 is not shown";
    EXPECT_EQ(port_in(0xAE), 0x71);
    EXPECT_EQ(display().analog_levels(0), (pc98::ColourLevels{0, 0, 0})) << "analog palette untouched";
}

TEST_F(DisplayTest, ModeRegisterTwoRecordsEveryFlipFlop) {
    EXPECT_EQ(display().mode2_flag(0x20), -1);
    // Bit 0 of the value is the new state and the bits above it number the flip-flop: 0x41 sets
    // flip-flop 0x20 to 1, and 0x40 sets the same one to 0. Before its first write it reads as -1.
    port_out(0x6A, 0x41);
    EXPECT_EQ(display().mode2_flag(0x20), 1);
    EXPECT_EQ(display().palette_mode(), pc98::PaletteMode::kEightColour) << "41h is not the palette flip-flop";
    port_out(0x6A, 0x40);
    EXPECT_EQ(display().mode2_flag(0x20), 0);
    EXPECT_TRUE(machine().unhandled_ports().empty());
}

TEST_F(DisplayTest, CrtBiosSwitchesTheDisplayAndSelectsTheMode) {
    EXPECT_FALSE(display().graphics_on());
    crt_bios(0x40);
    EXPECT_TRUE(display().graphics_on());
    crt_bios(0x42, 0xC0);
    EXPECT_EQ(display().crt_mode(), 0xC0);
    EXPECT_TRUE(machine().diagnostics.empty());
    crt_bios(0x41);
    EXPECT_FALSE(display().graphics_on());
    crt_bios(0x42, 0x40);
    EXPECT_EQ(machine().diagnostics.size(), 1u) << "a mode that is not shown is noted";
}

TEST_F(DisplayTest, PageRegistersAreRecorded) {
    port_out(0xA4, 0);
    port_out(0xA6, 0);
    EXPECT_TRUE(machine().diagnostics.empty());
    port_out(0xA6, 1);
    EXPECT_EQ(display().page_drawn(), 1);
    EXPECT_EQ(machine().diagnostics.size(), 1u);
}

// --- the frame ------------------------------------------------------------------

TEST_F(DisplayTest, FrameShowsThePlanesThroughTheHardwarePalette) {
    port_out(0x6A, 0x01);
    port_out(0xA8, 0);
    port_out(0xAC, 0);
    port_out(0xAA, 0);
    port_out(0xAE, 15);  // colour 0: blue
    port_out(0xA8, 9);
    port_out(0xAC, 1);
    port_out(0xAA, 2);
    port_out(0xAE, 3);  // colour 9: (17, 34, 51)
    // Byte 80 * 399 + 79 = 31,999 is the last one shown, and bit 0 is its rightmost pixel. With
    // planes 0 and 3 set the colour is 1 + 8 = 9.
    far_write8(far_address(0xA800, 80 * 399 + 79), 0x01);  // pixel (639, 399)
    far_write8(far_address(0xE000, 80 * 399 + 79), 0x01);
    machine().text_layer_shown = false;

    // Colour 0 is already blue here, so a black pixel comes from the display being stopped and not
    // from an empty palette.
    host::Frame off = host::compose_frame(machine());
    EXPECT_FALSE(off.graphics_on);
    EXPECT_EQ(off.pixel(0, 0)[2], 0) << "black while the display is stopped";

    crt_bios(0x40);
    host::Frame f = host::compose_frame(machine());
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 400);
    EXPECT_TRUE(f.graphics_visible());
    EXPECT_EQ((std::array<uint8_t, 3>{f.pixel(0, 0)[0], f.pixel(0, 0)[1], f.pixel(0, 0)[2]}),
              (std::array<uint8_t, 3>{0, 0, 255}));
    // Each 4-bit level is stretched to 8 bits by a factor of 17: levels 1, 2, 3 become 17, 34, 51,
    // and 15 becomes 255.
    EXPECT_EQ((std::array<uint8_t, 3>{f.pixel(639, 399)[0], f.pixel(639, 399)[1], f.pixel(639, 399)[2]}),
              (std::array<uint8_t, 3>{17, 34, 51}));
    EXPECT_EQ(f.pixel(638, 399)[2], 255);

    machine().text_layer_shown = true;
    EXPECT_FALSE(host::compose_frame(machine()).graphics_visible());
}

TEST_F(DisplayTest, FrameSurvivesAPngRoundTrip) {
    crt_bios(0x40);
    port_out(0x6A, 0x01);
    for (int c = 0; c < 16; ++c) {
        port_out(0xA8, static_cast<uint8_t>(c));
        port_out(0xAC, static_cast<uint8_t>(c));
        port_out(0xAA, static_cast<uint8_t>(15 - c));
        port_out(0xAE, static_cast<uint8_t>(c / 2));
    }
    // The largest offsets are 3,999 * 7 = 27,993 and 3,999 * 5 = 19,995, both inside the 32,000
    // bytes shown, so the pattern neither leaves its plane nor falls outside the picture.
    for (uint16_t i = 0; i < 4000; ++i) {
        far_write8(far_address(0xA800, static_cast<uint16_t>(i * 7)), static_cast<uint8_t>(i));
        far_write8(far_address(0xB800, static_cast<uint16_t>(i * 5)), static_cast<uint8_t>(i * 3));
    }
    host::Frame f = host::compose_frame(machine());
    // The process number in the name keeps test processes running side by side from writing the
    // same file.
    std::string path = testing::TempDir() + "velmox_frame_" + std::to_string(getpid()) + ".png";
    std::string error;
    ASSERT_TRUE(host::write_png(f, path, &error)) << error;
    host::Frame back;
    ASSERT_TRUE(host::read_png(path, back, &error)) << error;
    EXPECT_TRUE(back.same_picture(f));
    std::filesystem::remove(path);

    EXPECT_FALSE(host::write_png(f, "/nonexistent-dir/x.png", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos);
    EXPECT_FALSE(host::read_png("/nonexistent-dir/x.png", back, &error));
}

}  // namespace
