// The pattern store: what registration keeps in the block, and what the two
// puts leave in the planes of the simulated display.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/pattern.h"
#include "memory/segment.h"
#include "platform/host/screen/frame.h"
#include "platform/pc98/display.h"
#include "platform/transfer_area.h"
#include "support/machine_fixture.h"
#include "support/case_name.h"

namespace {

using case_print::PrintTo;

// A pattern as colour numbers per pixel, with its plane form.
struct Pixmap {
    uint16_t width_bytes;
    uint16_t height;
    std::vector<uint8_t> colour;  // row by row, 8 * width_bytes per row

    uint8_t at(int i, int j) const { return colour[static_cast<size_t>(j) * width_bytes * 8 + i]; }
    PatternSize size() const { return static_cast<PatternSize>((width_bytes << 8) | height); }
    uint16_t plane_bytes() const { return static_cast<uint16_t>(width_bytes * height); }

    // Planes 0..3, each w * h bytes, bit 7 leftmost.
    std::vector<uint8_t> planes() const {
        std::vector<uint8_t> out(4u * plane_bytes(), 0);
        for (int j = 0; j < height; ++j) {
            for (int i = 0; i < width_bytes * 8; ++i) {
                for (int p = 0; p < 4; ++p) {
                    if ((at(i, j) >> p) & 1) out[p * plane_bytes() + j * width_bytes + i / 8] |= 0x80 >> (i % 8);
                }
            }
        }
        return out;
    }
};

// Every colour along the diagonals, so that each plane has both bit values.
Pixmap rainbow(uint16_t width_bytes, uint16_t height) {
    Pixmap p{width_bytes, height, {}};
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width_bytes * 8; ++i) p.colour.push_back(static_cast<uint8_t>((i + 3 * j) % 16));
    }
    return p;
}

// An 80 x 128 digit-like glyph of colours 0 and 15: a ring, with the pixel at
// row 0, column 1 set and the one at column 0 clear.
Pixmap ring_glyph() {
    Pixmap p{10, 128, {}};
    for (int j = 0; j < 128; ++j) {
        for (int i = 0; i < 80; ++i) {
            const int dx = i - 40, dy = j - 64;
            const int r2 = dx * dx + dy * dy * 80 * 80 / (128 * 128);
            bool on = r2 >= 26 * 26 && r2 <= 38 * 38;
            if (j == 0) on = i == 1;
            p.colour.push_back(on ? 15 : 0);
        }
    }
    return p;
}

class PatternTest : public MachineTest {
protected:
    pc98::Display& display() { return *machine().display; }

    // Registers from a temporary buffer of the arena, as a file reader does,
    // and scribbles over the buffer before releasing it.
    ResultCode register_pixmap(const Pixmap& p, uint16_t colour_key) {
        const std::vector<uint8_t> data = p.planes();
        uint16_t buffer = 0;
        if (temp_alloc(static_cast<uint16_t>(data.size()), &buffer) != 0) return -1000;
        far_copy_out(far_address(buffer, 0), data.data(), static_cast<uint16_t>(data.size()));
        const ResultCode result = pattern_register(p.size(), far_address(buffer, 0), colour_key);
        const std::vector<uint8_t> junk(data.size(), 0xA5);
        far_copy_out(far_address(buffer, 0), junk.data(), static_cast<uint16_t>(junk.size()));
        temp_release(buffer);
        return result;
    }
    // Registers from the program's own data area, without touching the arena.
    ResultCode register_from_program_data(const Pixmap& p, uint16_t colour_key) {
        const std::vector<uint8_t> data = p.planes();
        far_copy_out(transfer_area(), data.data(), static_cast<uint16_t>(data.size()));
        return pattern_register(p.size(), transfer_area(), colour_key);
    }

    // Every plane byte of the screen set to one value: colour 0 or 15 when 00h or FFh.
    void fill_planes(uint8_t value) {
        for (uint32_t base : pc98::kPlaneBase) std::memset(machine().ram() + base, value, pc98::kPlaneBytes);
    }
    void fill_colour(int colour) {
        for (int p = 0; p < 4; ++p) {
            std::memset(machine().ram() + pc98::kPlaneBase[p], (colour >> p) & 1 ? 0xFF : 0x00, pc98::kPlaneBytes);
        }
    }
    uint8_t block_byte(uint16_t number, uint16_t offset) {
        return far_read8(far_address(pattern_segment(number), offset));
    }
};

// --- registration ------------------------------------------------------------

TEST_F(PatternTest, FirstRegistrationAlsoReservesTheWorkBlock) {
    const Pixmap glyph = ring_glyph();
    uint16_t probe = 0;
    ASSERT_EQ(temp_alloc(0, &probe), 0);
    const SegmentState empty = segment_state();

    EXPECT_EQ(register_pixmap(glyph, 0), 0);
    const uint16_t block = pattern_segment(0);
    EXPECT_EQ(block, empty.arena_end - 400);  // 6,400 bytes under one header at the top
    EXPECT_EQ(pattern_size(0), 0x0A80);
    const uint16_t work = pattern_work_block_value();
    EXPECT_EQ(work, block - 1 - 576);          // 9,216 bytes right below it
    EXPECT_EQ(far_read16(far_address(block - 1, 2)), empty.arena_end);
    EXPECT_EQ(far_read16(far_address(work - 1, 2)), block - 1);
    EXPECT_EQ(far_read16(far_address(block - 1, 4)), kOwnerPatterns);
    EXPECT_EQ(far_read16(far_address(work - 1, 4)), kOwnerPatterns);
    EXPECT_EQ(owner_tag, 0);
    EXPECT_EQ(pattern_count_value(), 1);

    EXPECT_EQ(register_pixmap(glyph, 0), 1);
    EXPECT_EQ(pattern_segment(1), work - 1 - 400);
    EXPECT_EQ(pattern_work_block_value(), work);
    EXPECT_EQ(segment_state().heap_bottom, pattern_segment(1) - 1);
    EXPECT_EQ(pattern_count_value(), 2);
    EXPECT_EQ(pattern_size(2), 0);  // an empty slot
}

class ColourKeyTest : public PatternTest, public ::testing::WithParamInterface<uint16_t> {};

// The mask has a 0 exactly where the pixel has the key colour (bits 0..3);
// with a non-zero low byte those pixels are stored as colour 0.
TEST_P(ColourKeyTest, MaskMarksTheKeyColourAndANonZeroKeyClearsIt) {
    const uint16_t colour_key = GetParam();
    const int key_colour = colour_key & 0x0F;
    const bool clears = (colour_key & 0x00FF) != 0;
    const Pixmap p = rainbow(3, 7);
    ASSERT_EQ(register_pixmap(p, colour_key), 0);

    const uint16_t plane = p.plane_bytes();
    for (int j = 0; j < p.height; ++j) {
        for (int i = 0; i < p.width_bytes * 8; ++i) {
            const uint16_t at = static_cast<uint16_t>(j * p.width_bytes + i / 8);
            const int bit = 7 - i % 8;
            const int mask = (block_byte(0, at) >> bit) & 1;
            int stored = 0;
            for (int q = 0; q < 4; ++q) stored |= ((block_byte(0, static_cast<uint16_t>(plane * (q + 1) + at)) >> bit) & 1) << q;
            const int colour = p.at(i, j);
            EXPECT_EQ(mask, colour != key_colour ? 1 : 0) << "pixel " << i << "," << j;
            EXPECT_EQ(stored, clears && colour == key_colour ? 0 : colour) << "pixel " << i << "," << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, ColourKeyTest, ::testing::Values(0x0000, 0x000F, 0x0010, 0x0100, 0x0105, 0x001F),
                         [](const auto& info) { return "Key" + case_hex(static_cast<uint32_t>(info.param), 4); });

TEST_F(PatternTest, KeyFifteenOnAGlyphTurnsItsInkToColourZero) {
    const Pixmap glyph = ring_glyph();
    ASSERT_EQ(register_pixmap(glyph, 15), 0);
    const uint16_t plane = glyph.plane_bytes();
    for (uint16_t i = 0; i < plane; ++i) {
        uint8_t ink = 0;
        for (int q = 0; q < 4; ++q) ink |= glyph.planes()[q * plane + i];
        ASSERT_EQ(block_byte(0, i), static_cast<uint8_t>(~ink)) << i;
        for (int q = 1; q <= 4; ++q) ASSERT_EQ(block_byte(0, static_cast<uint16_t>(q * plane + i)), 0) << i;
    }
}

TEST_F(PatternTest, TableFullLeavesTheAllocatorAsItWas) {
    const Pixmap dot = rainbow(1, 1);
    for (int n = 0; n < 512; ++n) ASSERT_EQ(register_from_program_data(dot, 0), n);
    // A free block inside the chain, which the refused registration would carve.
    owner_tag = kOwnerBufferedFile;
    const SegmentHandle freed = seg_alloc(1000);
    ASSERT_NE(seg_alloc(16), 0);
    seg_free(freed);
    const SegmentState before = segment_state();
    const uint16_t free_next = far_read16(far_address(before.first_free, 2));

    EXPECT_EQ(register_from_program_data(dot, 0), kResultNothing);
    EXPECT_TRUE(segment_state() == before);
    EXPECT_EQ(far_read16(far_address(before.first_free, 2)), free_next);
    EXPECT_EQ(far_read16(far_address(before.first_free, 0)), 0);
    EXPECT_EQ(owner_tag, 0);
    EXPECT_EQ(pattern_count_value(), 512);
    EXPECT_EQ(pattern_size(511), 0x0101);
}

TEST_F(PatternTest, NoRoomForThePatternBlockChangesNothing) {
    dos().set_free_paragraphs(700 + 256);  // the 320-paragraph data buffer leaves 380
    EXPECT_EQ(register_pixmap(ring_glyph(), 0), kResultNoMemory);
    EXPECT_EQ(owner_tag, 0);
    EXPECT_EQ(pattern_count_value(), 0);
    EXPECT_EQ(pattern_work_block_value(), 0);
    EXPECT_EQ(segment_state().heap_bottom, segment_state().arena_end);
}

TEST_F(PatternTest, NoRoomForTheWorkBlockGivesThePatternBlockBackAndTriesAgainLater) {
    dos().set_free_paragraphs(1000 + 256);  // buffer and pattern fit, the work block does not
    EXPECT_EQ(register_pixmap(ring_glyph(), 0), kResultNoMemory);
    EXPECT_EQ(owner_tag, 0);
    EXPECT_EQ(pattern_count_value(), 0);
    EXPECT_EQ(pattern_work_block_value(), 0);
    EXPECT_EQ(segment_state().heap_bottom, segment_state().arena_end);
    EXPECT_EQ(segment_state().first_free, 0);

    EXPECT_EQ(register_from_program_data(rainbow(2, 4), 0), 0);
    EXPECT_NE(pattern_work_block_value(), 0);
    EXPECT_EQ(pattern_count_value(), 1);
}

TEST_F(PatternTest, NoArenaFromDosFailsAndTheNextRegistrationSucceeds) {
    dos().inject_fault(msdos::Dos::Fault::kAllocate, 2);
    EXPECT_EQ(register_from_program_data(rainbow(2, 4), 0), kResultNoMemory);
    EXPECT_EQ(pattern_count_value(), 0);
    EXPECT_EQ(segment_state().arena_start, 0);
    EXPECT_EQ(register_from_program_data(rainbow(2, 4), 0), 0);
}

// --- opaque put --------------------------------------------------------------

struct OpaqueCase {
    uint16_t width_bytes, height;
    int16_t x, y;
};

void PrintTo(const OpaqueCase& c, std::ostream* os) {
    *os << "Bytes" << c.width_bytes << "By" << c.height << "At" << c.x << "_" << c.y;
}

class OpaquePutTest : public PatternTest, public ::testing::WithParamInterface<OpaqueCase> {};

// The pattern's rectangle is replaced byte for byte on every plane, whatever
// mix of byte and word writes reaches it; nothing around it changes.
TEST_P(OpaquePutTest, CopiesTheRectangleOnByteColumnsAndNothingElse) {
    const OpaqueCase c = GetParam();
    const Pixmap p = rainbow(c.width_bytes, c.height);
    ASSERT_EQ(register_pixmap(p, 0), 0);
    constexpr uint8_t kCanary = 0x5A;
    fill_planes(kCanary);

    pattern_put_opaque(c.x, c.y, 0);

    const std::vector<uint8_t> planes = p.planes();
    const int column = c.x / 8;
    for (int q = 0; q < 4; ++q) {
        for (uint32_t offset = 0; offset < pc98::kPlaneBytes; ++offset) {
            const int row = static_cast<int>(offset / 80), col = static_cast<int>(offset % 80);
            const bool inside = row >= c.y && row < c.y + c.height && col >= column && col < column + c.width_bytes;
            const uint8_t want =
                inside ? planes[q * p.plane_bytes() + (row - c.y) * c.width_bytes + (col - column)] : kCanary;
            ASSERT_EQ(display().plane_byte(q, offset), want) << "plane " << q << " row " << row << " column " << col;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Places, OpaquePutTest,
                         ::testing::Values(OpaqueCase{10, 128, 480, 272},  // the seconds digits' place
                                           OpaqueCase{10, 128, 483, 272},  // low bits of x ignored
                                           OpaqueCase{3, 5, 8, 1},         // odd offset, odd width
                                           OpaqueCase{4, 5, 8, 3},         // odd offset, even width
                                           OpaqueCase{3, 5, 16, 0},        // even offset, odd width
                                           OpaqueCase{1, 1, 632, 399},     // last byte of the screen
                                           OpaqueCase{80, 2, 0, 0},        // full rows
                                           OpaqueCase{79, 3, 15, 10}),
                         ::testing::PrintToStringParamName());

// --- magnified put -----------------------------------------------------------

TEST_F(PatternTest, MagnifiedGlyphAtFactorThreeFillsItsSquaresAndStaysInItsArea) {
    const Pixmap glyph = ring_glyph();
    ASSERT_EQ(register_pixmap(glyph, 0), 0);
    fill_colour(0);

    pattern_put_magnified(0, 16, 0, 3);

    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            const bool inside = x < 240 && y >= 16 && y < 16 + 384;
            const int want = inside ? glyph.at(x / 3, (y - 16) / 3) : 0;
            ASSERT_EQ(display().pixel_colour(x, y), want) << x << "," << y;
        }
    }
    // Row 0, column 1 of the glyph.
    for (int y = 16; y <= 18; ++y) {
        for (int x = 3; x <= 5; ++x) EXPECT_EQ(display().pixel_colour(x, y), 15);
        EXPECT_EQ(display().pixel_colour(2, y), 0);
        EXPECT_EQ(display().pixel_colour(6, y), 0);
    }
    EXPECT_EQ(display().charger().mode(), pc98::ChargerMode::kOff);
}

struct MagnifiedCase {
    int16_t x, y, n;
};

void PrintTo(const MagnifiedCase& c, std::ostream* os) { *os << "At" << c.x << "_" << c.y << "Times" << c.n; }

class MagnifiedPutTest : public PatternTest, public ::testing::WithParamInterface<MagnifiedCase> {};

// Each pixel in its own colour; colour-0 pixels leave the background showing;
// squares past the screen edge are clipped, not wrapped.
TEST_P(MagnifiedPutTest, DrawsEachColourAndSkipsColourZero) {
    const MagnifiedCase c = GetParam();
    const Pixmap p = rainbow(2, 6);
    ASSERT_EQ(register_pixmap(p, 0), 0);
    constexpr int kBackground = 6;
    fill_colour(kBackground);

    pattern_put_magnified(c.x, c.y, 0, c.n);

    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            int want = kBackground;
            const int i = (x - c.x) / c.n, j = (y - c.y) / c.n;
            if (x >= c.x && y >= c.y && i < 16 && j < 6 && p.at(i, j) != 0) want = p.at(i, j);
            ASSERT_EQ(display().pixel_colour(x, y), want) << x << "," << y;
        }
    }
    EXPECT_EQ(display().charger().mode(), pc98::ChargerMode::kOff);
}

INSTANTIATE_TEST_SUITE_P(Places, MagnifiedPutTest,
                         ::testing::Values(MagnifiedCase{0, 0, 1}, MagnifiedCase{101, 37, 2},
                                           MagnifiedCase{5, 16, 3}, MagnifiedCase{600, 380, 3}),
                         ::testing::PrintToStringParamName());

// What reaches the charger and the planes, in order: every port write, and
// every byte stored into a plane window with the number of port writes
// made before it.
struct ScreenTraffic {
    std::vector<std::pair<uint16_t, uint8_t>> ports;
    std::vector<std::tuple<size_t, uint32_t, uint8_t>> stores;
    bool operator==(const ScreenTraffic&) const = default;
};

class StoreRecorder : public pc98::MemoryHook {
public:
    StoreRecorder(pc98::Machine& m, ScreenTraffic& t) : m_(m), t_(t) {}
    uint8_t read(uint32_t address) override { return m_.ram()[address]; }
    void write(uint32_t address, uint8_t value) override {
        t_.stores.emplace_back(m_.port_log.size(), address, value);
    }

private:
    pc98::Machine& m_;
    ScreenTraffic& t_;
};

struct TrafficCase {
    const char* name;
    int16_t x, y, n;
    GraphicsViewport viewport;
};

class MagnifiedTrafficTest : public PatternTest, public ::testing::WithParamInterface<TrafficCase> {
protected:
    // The put written out square by square: the charger loaded for the
    // pixel's colour, then the square clipped to the viewport, bottom row
    // first, each row in words left to right (bit 7 of the low byte leftmost).
    static void reference_put(int16_t x, int16_t y, const Pixmap& p, int16_t n) {
        const GraphicsViewport v = Viewport;
        for (int j = 0; j < p.height; ++j) {
            for (int i = 0; i < p.width_bytes * 8; ++i) {
                const int colour = p.at(i, j);
                if (colour == 0) continue;
                const int x1 = std::max(x + n * i, int{v.x_min}), x2 = std::min(x + n * i + n - 1, v.x_min + v.x_span);
                const int y1 = std::max(y + n * j, int{v.y_min}), y2 = std::min(y + n * j + n - 1, v.y_min + v.y_span);
                const uint16_t previous = interrupts_disable();
                port_out(0x7C, kGrcgReadModifyWrite);
                for (int plane = 0; plane < 4; ++plane) port_out(0x7E, (colour >> plane) & 1 ? 0xFF : 0x00);
                interrupts_restore(previous);
                // A square clipped away still loads its colour.
                if (x1 > x2 || y1 > y2) continue;
                for (int row = y2; row >= y1; --row) {
                    const uint16_t segment = static_cast<uint16_t>(v.top_segment + 5 * (row - v.y_min));
                    for (int word = x1 / 16; word <= x2 / 16; ++word) {
                        uint16_t mask = 0;
                        for (int b = 0; b < 16; ++b) {
                            const int column = word * 16 + b;
                            if (column >= x1 && column <= x2) mask |= b < 8 ? 0x80 >> b : 0x8000 >> (b - 8);
                        }
                        far_write16(far_address(segment, static_cast<uint16_t>(word * 2)), mask);
                    }
                }
            }
        }
        port_out(0x7C, 0x00);
    }
    template <typename Draw>
    ScreenTraffic traffic(Draw draw) {
        ScreenTraffic t;
        StoreRecorder recorder(machine(), t);
        for (uint32_t base : pc98::kPlaneBase) machine().set_memory_hook(base, base + pc98::kPlaneWindowBytes - 1, &recorder);
        machine().port_log.clear();
        draw();
        for (const pc98::PortWrite& w : machine().port_log) t.ports.emplace_back(w.port, w.value);
        for (uint32_t base : pc98::kPlaneBase) machine().set_memory_hook(base, base + pc98::kPlaneWindowBytes - 1, nullptr);
        return t;
    }
};

// Squares inside the clip rectangle are stored without box_fill: the ports
// and the planes must still receive exactly what the square-by-square put
// sends, in the same order, and so must squares that are clipped.
TEST_P(MagnifiedTrafficTest, PortsAndPlanesReceiveWhatASquareByEachPixelSends) {
    const TrafficCase c = GetParam();
    const Pixmap glyph = ring_glyph();
    const Pixmap colours = rainbow(3, 5);
    ASSERT_EQ(register_pixmap(glyph, 0), 0);
    ASSERT_EQ(register_pixmap(colours, 0), 1);
    Viewport = c.viewport;
    for (uint16_t number : {uint16_t{0}, uint16_t{1}}) {
        const Pixmap& p = number == 0 ? glyph : colours;
        const ScreenTraffic want = traffic([&] { reference_put(c.x, c.y, p, c.n); });
        const ScreenTraffic got = traffic([&] { pattern_put_magnified(c.x, c.y, number, c.n); });
        EXPECT_FALSE(want.stores.empty());
        EXPECT_EQ(got.ports, want.ports) << c.name << ", pattern " << number;
        EXPECT_TRUE(got.stores == want.stores) << c.name << ", pattern " << number << ": " << got.stores.size()
                                               << " stores, " << want.stores.size() << " wanted";
    }
}

constexpr GraphicsViewport kScreen = {0, 639, 0, 399, 0xA800};
// Exactly the extent of an 80 x 128 glyph at (24, 40) magnified twice.
constexpr GraphicsViewport kGlyphAt24x40Twice = {24, 159, 40, 255, 0xA800 + 5 * 40};
INSTANTIATE_TEST_SUITE_P(
    Places, MagnifiedTrafficTest,
    ::testing::Values(TrafficCase{"TimerPlace", 0, 16, 3, kScreen}, TrafficCase{"OddColumn", 101, 37, 2, kScreen},
                      TrafficCase{"NaturalSize", 5, 0, 1, kScreen}, TrafficCase{"WideSquares", 3, 2, 19, kScreen},
                      TrafficCase{"ClippedAtTheCorner", 600, 380, 3, kScreen},
                      TrafficCase{"ExactlyTheClipRectangle", 24, 40, 2, kGlyphAt24x40Twice},
                      TrafficCase{"OneColumnPastIt", 25, 40, 2, kGlyphAt24x40Twice},
                      TrafficCase{"OneRowAboveIt", 24, 39, 2, kGlyphAt24x40Twice},
                      TrafficCase{"LeftOfTheScreen", -7, 10, 3, kScreen}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PatternTest, MagnifiedPutOfAnEmptyPatternStillSwitchesTheChargerOff) {
    Pixmap blank{2, 4, std::vector<uint8_t>(64, 0)};
    ASSERT_EQ(register_pixmap(blank, 0), 0);
    grcg_set_colour(kGrcgReadModifyWrite, 3);  // left on by an earlier drawing step
    machine().port_log.clear();
    fill_colour(9);

    pattern_put_magnified(40, 40, 0, 3);

    EXPECT_EQ(display().charger().mode(), pc98::ChargerMode::kOff);
    EXPECT_EQ(writes_to(0x7C), std::vector<uint8_t>{0x00});
    EXPECT_EQ(display().pixel_colour(40, 40), 9);
}

TEST_F(PatternTest, NumbersPastTheTableDrawNothing) {
    ASSERT_EQ(register_pixmap(rainbow(2, 4), 0), 0);
    fill_colour(9);
    for (uint16_t number : {uint16_t{1}, uint16_t{512}, uint16_t{0xFFFF}}) {
        pattern_put_opaque(0, 0, number);
        pattern_put_magnified(0, 0, number, 3);
        EXPECT_EQ(display().charger().mode(), pc98::ChargerMode::kOff) << number;
    }
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 80; ++x) ASSERT_EQ(display().pixel_colour(x, y), 9) << x << "," << y;
    }
}

// --- on the screen -----------------------------------------------------------

// The timer's layout: a glyph magnified on the left, the same glyph at natural
// size in the bottom right corner, white on blue, written out as a PNG.
TEST_F(PatternTest, GlyphDrawnBothWaysShowsInTheSavedFrame) {
    const Pixmap glyph = ring_glyph();
    ASSERT_EQ(register_pixmap(glyph, 0), 0);
    graphics_start();
    const uint8_t blue[3] = {0x00, 0x00, 0xFF}, white[3] = {0xFF, 0xFF, 0xFF};
    std::memcpy(WorkingPalette[0], blue, 3);
    std::memcpy(WorkingPalette[15], white, 3);
    palette_apply();

    pattern_put_magnified(0, 16, 0, 3);
    pattern_put_opaque(480, 272, 0);

    const std::string path = std::string(VELMOX_BINARY_DIR) + "/pattern_both_ways.png";
    std::string error;
    ASSERT_TRUE(host::write_png(host::compose_frame(machine()), path, &error)) << error;
    host::Frame frame;
    ASSERT_TRUE(host::read_png(path, frame, &error)) << error;
    ASSERT_EQ(frame.width, 640);
    ASSERT_EQ(frame.height, 400);

    auto shown = [&](int colour) {
        const pc98::ColourLevels l = display().shown_levels(colour);
        return std::vector<uint8_t>{host::level_to_8bit(l.red), host::level_to_8bit(l.green), host::level_to_8bit(l.blue)};
    };
    auto at = [&](int x, int y) { return std::vector<uint8_t>(frame.pixel(x, y), frame.pixel(x, y) + 3); };
    EXPECT_EQ(shown(15), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(shown(0), (std::vector<uint8_t>{0, 0, 255}));
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            int colour = 0;
            if (x < 240 && y >= 16) colour = glyph.at(x / 3, (y - 16) / 3);
            if (x >= 480 && x < 560 && y >= 272) colour = glyph.at(x - 480, y - 272);
            ASSERT_EQ(at(x, y), shown(colour)) << x << "," << y;
        }
    }
}

}  // namespace
