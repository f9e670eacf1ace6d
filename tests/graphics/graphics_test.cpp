// Graphics screen, palette and charger primitives, seen through the simulated
// display: the planes, the hardware palette and the port writes.
#include <cstring>
#include <vector>

#include "graphics/graphics.h"
#include "platform/pc98/display.h"
#include "support/machine_fixture.h"
#include "support/case_name.h"

namespace {

// Drawing goes through the real primitives and the results are read from the simulated display, so
// a test sees what would be on the screen.
class GraphicsTest : public MachineTest {
protected:
    pc98::Display& display() { return *machine().display; }

    // Every pixel inside the rectangle (inclusive) has `inside`, every other `outside`.
    void expect_rectangle(int x1, int y1, int x2, int y2, int inside, int outside) {
        int wrong = 0;
        for (int y = 0; y < pc98::kGraphicsHeight; ++y) {
            for (int x = 0; x < pc98::kGraphicsWidth; ++x) {
                bool in = x >= x1 && x <= x2 && y >= y1 && y <= y2;
                int colour = display().pixel_colour(x, y);
                // The counter moves on mismatches alone, because && skips it otherwise. The first
                // five are described and the rest just counted, so a blank screen does not print
                // thousands of lines.
                if (colour != (in ? inside : outside) && wrong++ < 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << colour;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // With colour 0 and a result of 640 * 400, this shows that the whole screen is blank.
    int count_colour(int colour) {
        int n = 0;
        for (int y = 0; y < pc98::kGraphicsHeight; ++y)
            for (int x = 0; x < pc98::kGraphicsWidth; ++x) n += display().pixel_colour(x, y) == colour;
        return n;
    }
    void fill_screen(uint16_t colour) {
        // The colour has to be in the charger before the box is drawn, since box_fill sets neither
        // mode nor tiles. The charger is switched off afterwards so that later steps start from a
        // known state.
        grcg_set_colour(kGrcgReadModifyWrite, colour);
        box_fill(0, 0, 639, 399);
        grcg_off();
    }
};

// --- box_fill: which pixels -----------------------------------------------------

struct BoxCase {
    const char* name;
    int16_t x1, y1, x2, y2;
    // When set, the whole screen must stay colour 0 and the four expected coordinates are not
    // looked at.
    bool empty;
    int ex1, ey1, ex2, ey2;  // the pixels expected to change
};

class BoxFillPixels : public GraphicsTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(BoxFillPixels, FillsExactlyTheClippedRectangle) {
    const BoxCase& c = GetParam();
    // Any colour but 0 would do, as the screen starts blank and a changed pixel has to stand out.
    grcg_set_colour(kGrcgReadModifyWrite, 9);
    box_fill(c.x1, c.y1, c.x2, c.y2);
    grcg_off();
    if (c.empty) {
        EXPECT_EQ(count_colour(0), pc98::kGraphicsWidth * pc98::kGraphicsHeight);
    } else {
        expect_rectangle(c.ex1, c.ey1, c.ex2, c.ey2, 9, 0);
    }
}

// The corners may come in either order on each axis separately. Both ends are inclusive, so y2 =
// 400 loses one row and x2 = -1 leaves nothing. The extreme case is 65,535 wide, more than a
// signed 16-bit difference can hold, so clipping must come before any width is worked out.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxFillPixels,
    ::testing::Values(
        BoxCase{"inside", 100, 50, 130, 60, false, 100, 50, 130, 60},
        BoxCase{"reversed_corners", 130, 60, 100, 50, false, 100, 50, 130, 60},
        BoxCase{"reversed_x_only", 130, 50, 100, 60, false, 100, 50, 130, 60},
        BoxCase{"bottom_row_400_cut", 0, 16, 240, 400, false, 0, 16, 240, 399},
        BoxCase{"bottom_500_cut", 240, 16, 480, 500, false, 240, 16, 480, 399},
        BoxCase{"straddles_left", -20, 10, 5, 12, false, 0, 10, 5, 12},
        BoxCase{"straddles_top", 10, -30, 12, 3, false, 10, 0, 12, 3},
        BoxCase{"straddles_right", 630, 10, 700, 12, false, 630, 10, 639, 12},
        BoxCase{"whole_screen_and_more", -1000, -1000, 1000, 1000, false, 0, 0, 639, 399},
        BoxCase{"left_of_screen", -20, 10, -1, 20, true, 0, 0, 0, 0},
        BoxCase{"above_screen", 10, -20, 20, -1, true, 0, 0, 0, 0},
        BoxCase{"right_of_screen", 640, 10, 700, 20, true, 0, 0, 0, 0},
        BoxCase{"below_screen", 10, 400, 20, 450, true, 0, 0, 0, 0},
        BoxCase{"extreme_coordinates", INT16_MIN, INT16_MIN, INT16_MAX, INT16_MAX, false, 0, 0, 639, 399},
        BoxCase{"one_pixel_last_corner", 639, 399, 639, 399, false, 639, 399, 639, 399}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST_F(GraphicsTest, BoxFillInColourZeroClearsOnlyItsRectangle) {
    fill_screen(15);
    grcg_set_colour(kGrcgReadModifyWrite, 0);
    // Drawing black must clear all four planes inside the box, while the 15 around it, including
    // the other pixels of the words at column 240, stays.
    box_fill(0, 16, 240, 400);
    grcg_off();
    expect_rectangle(0, 16, 240, 399, 0, 15);
}

TEST_F(GraphicsTest, BoxFillMergesWithWhatIsOnTheScreen) {
    grcg_set_colour(kGrcgReadModifyWrite, 2);
    box_fill(0, 0, 20, 0);
    grcg_set_colour(kGrcgReadModifyWrite, 5);
    box_fill(10, 0, 30, 0);
    grcg_off();
    for (int x = 0; x < 40; ++x) {
        // Columns 10 to 20 are covered twice and must be 5, not 2 | 5 = 7: the second box replaces
        // the colour. Columns 9 and 10 share a word, so the bits outside the box must survive the
        // write.
        int expected = x < 10 ? 2 : x <= 30 ? 5 : 0;
        EXPECT_EQ(display().pixel_colour(x, 0), expected) << "x = " << x;
    }
}

// --- box_fill: which words, in which order ------------------------------------------

// Records the writes into the plane-0 window instead of the charger.
class WriteRecorder : public pc98::MemoryHook {
public:
    // The offset counts from the start of plane 0, and the value has the byte at the lower address
    // in its low half.
    struct Word {
        uint32_t offset;
        uint16_t value;
    };
    uint8_t read(uint32_t) override { return 0; }
    void write(uint32_t address, uint8_t value) override {
        uint32_t offset = address - pc98::kPlaneBase[0];
        // Joins two byte writes into one word: 0Fh at offset 2 and then FFh at 3 become FF0Fh at
        // 2. The flag makes a repeated write to offset 3 start a new entry instead of being merged
        // into a finished word.
        if (!words.empty() && !pending_high && words.back().offset + 1 == offset) {
            words.back().value = static_cast<uint16_t>(words.back().value | (value << 8));
            pending_high = true;
            return;
        }
        words.push_back(Word{offset, value});
        pending_high = false;
    }
    std::vector<Word> words;
    // False while the last word still waits for its high byte; true before the first write and
    // once a pair is complete.
    bool pending_high = true;
};

// The hook takes the place of the plane-0 window, so these tests see the bit masks box_fill
// writes, not colours. That is why they never set the charger.
class BoxFillWords : public GraphicsTest {
protected:
    static constexpr uint32_t kWindowFirst = pc98::kPlaneBase[0];
    // The hook range includes its last address, hence the - 1.
    static constexpr uint32_t kWindowLast = pc98::kPlaneBase[0] + pc98::kPlaneWindowBytes - 1;
    void SetUp() override {
        GraphicsTest::SetUp();
        // Comes after the base SetUp, which has to have the machine ready first.
        machine().set_memory_hook(kWindowFirst, kWindowLast, &recorder);
    }
    // The recorder is a member of the fixture, so the machine must let go of it before the fixture
    // is destroyed.
    void TearDown() override { machine().set_memory_hook(kWindowFirst, kWindowLast, nullptr); }
    // Drops the offsets, for tests that compare just the sequence of masks.
    std::vector<uint16_t> values() const {
        std::vector<uint16_t> v;
        for (auto& w : recorder.words) v.push_back(w.value);
        return v;
    }
    WriteRecorder recorder;
};

TEST_F(BoxFillWords, OnePixelIsOneWordWithOneBit) {
    box_fill(0, 3, 0, 3);
    box_fill(15, 3, 15, 3);
    ASSERT_EQ(recorder.words.size(), 2u);
    // Row 3 starts at 3 * 80 = 240, and both pixels lie in its first word. Pixel 0 is bit 7 of the
    // first byte, the low half, giving 0080h; pixel 15 is bit 0 of the second byte, giving 0100h.
    EXPECT_EQ(recorder.words[0].offset, 240u);
    EXPECT_EQ(recorder.words[0].value, 0x0080);
    EXPECT_EQ(recorder.words[1].offset, 240u);
    EXPECT_EQ(recorder.words[1].value, 0x0100);
}

TEST_F(BoxFillWords, ColumnsFifteenAndSixteenTakeTwoWords) {
    // Two neighbouring pixels on either side of a word boundary: the last bit of word 0 and the
    // first of word 1, which starts at byte 2.
    box_fill(15, 0, 16, 0);
    EXPECT_EQ(values(), (std::vector<uint16_t>{0x0100, 0x0080}));
    EXPECT_EQ(recorder.words[0].offset, 0u);
    EXPECT_EQ(recorder.words[1].offset, 2u);
}

TEST_F(BoxFillWords, FullRowIsFortyFullWords) {
    box_fill(0, 1, 639, 1);
    ASSERT_EQ(recorder.words.size(), 40u);
    for (size_t i = 0; i < 40; ++i) {
        // Row 1 starts at byte 80, and 640 pixels at 16 a word make 40 words from left to right.
        EXPECT_EQ(recorder.words[i].offset, 80 + 2 * i);
        EXPECT_EQ(recorder.words[i].value, 0xFFFF);
    }
}

TEST_F(BoxFillWords, PartialWordsAtBothEndsWithFullWordsBetween) {
    box_fill(20, 0, 70, 0);  // pixels 4..15 of word 1, words 2 and 3, pixels 0..6 of word 4
    // Word 1 begins at pixel 16, so leaving out pixels 16 to 19 clears the top four bits of its
    // first byte: 0Fh, then FFh. Pixels 64 to 70 are the top seven bits of word 4's first byte:
    // FEh.
    EXPECT_EQ(values(), (std::vector<uint16_t>{0xFF0F, 0xFFFF, 0xFFFF, 0x00FE}));
    EXPECT_EQ(recorder.words.front().offset, 2u);
}

TEST_F(BoxFillWords, RowsGoFromTheBottomUp) {
    box_fill(0, 10, 7, 13);
    ASSERT_EQ(recorder.words.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // The offsets run 1040, 960, 880, 800, for rows 13 down to 10.
        EXPECT_EQ(recorder.words[i].offset, 80u * (13 - i));
        EXPECT_EQ(recorder.words[i].value, 0x00FF);
    }
}

TEST_F(BoxFillWords, NeverTouchesTheCharger) {
    // Emptied first, so that the check covers box_fill alone.
    machine().port_log.clear();
    box_fill(0, 0, 100, 100);
    EXPECT_TRUE(machine().port_log.empty());
}

// --- grcg_set_colour, grcg_off ----------------------------------------------------

TEST_F(GraphicsTest, SetColourWritesModeThenFourTilesWithInterruptsMasked) {
    std::vector<bool> interrupts_on;
    pc98::Display* d = &display();
    for (uint16_t port : {uint16_t{0x7C}, uint16_t{0x7E}}) {
        // Takes over the port to note the interrupt flag at the moment of each write, then passes
        // the value on so the display still behaves as usual.
        machine().map_port(port, nullptr, [&, d](uint16_t p, uint8_t v) {
            interrupts_on.push_back(machine().interrupt_flag());
            d->write_port(p, v);
        });
    }
    // 15h differs from 5 just in bit 4, which no plane uses, so both must give the same writes.
    // Colour 5 fills the tiles of planes 0 and 2 with FFh and those of 1 and 3 with 00h.
    for (uint16_t colour : {uint16_t{5}, uint16_t{0x15}}) {
        machine().port_log.clear();
        interrupts_on.clear();
        interrupts_enable();
        grcg_set_colour(kGrcgReadModifyWrite, colour);
        EXPECT_EQ(writes_to_ports({0x7C, 0x7E}),
                  (std::vector<std::pair<uint16_t, uint8_t>>{{0x7C, 0xC0}, {0x7E, 0xFF}, {0x7E, 0x00}, {0x7E, 0xFF}, {0x7E, 0x00}}))
            << "colour " << colour;
        // All five writes have to happen with interrupts off: a handler that used the charger
        // between them could leave the tiles in the wrong planes.
        EXPECT_EQ(interrupts_on, std::vector<bool>(5, false));
        EXPECT_TRUE(machine().interrupt_flag()) << "the previous state comes back";
    }
    // A caller that already had interrupts off keeps them off.
    interrupts_disable();
    // Restoring the earlier state is not the same as enabling interrupts, which would break a
    // caller inside its own critical section.
    grcg_set_colour(kGrcgReadModifyWrite, 1);
    EXPECT_FALSE(machine().interrupt_flag());
    interrupts_enable();
}

TEST_F(GraphicsTest, GrcgOffSwitchesTheChargerOff) {
    grcg_set_colour(kGrcgReadModifyWrite, 3);
    grcg_off();
    EXPECT_EQ(display().charger().mode(), pc98::ChargerMode::kOff);
    EXPECT_EQ(writes_to(0x7C).back(), 0x00);
}

// --- graphics_clear, start, end --------------------------------------------------

TEST_F(GraphicsTest, ClearZeroesAllPlanesAndLeavesChargerOffWithZeroTiles) {
    fill_screen(15);
    grcg_set_colour(kGrcgReadModifyWrite, 15);  // left on, as a careless caller would
    graphics_clear();
    EXPECT_EQ(display().charger().mode(), pc98::ChargerMode::kOff);
    // The screen is cleared through the charger with zero tiles, and those tiles remain after it
    // is switched off.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(display().charger().tile(p), 0) << "tile " << p;
    EXPECT_EQ(count_colour(0), pc98::kGraphicsWidth * pc98::kGraphicsHeight);
    EXPECT_EQ(writes_to(0x7C).back(), 0x00);
}

TEST_F(GraphicsTest, ClearMasksOnlyTheModeWrite) {
    std::vector<std::pair<uint8_t, bool>> seen;
    pc98::Display* d = &display();
    for (uint16_t port : {uint16_t{0x7C}, uint16_t{0x7E}}) {
        machine().map_port(port, nullptr, [&, d](uint16_t p, uint8_t v) {
            seen.emplace_back(static_cast<uint8_t>(p), machine().interrupt_flag());
            d->write_port(p, v);
        });
    }
    interrupts_enable();
    graphics_clear();
    // One mode write, four tiles and the final switch-off. Unlike grcg_set_colour, which masks all
    // its writes, the clear masks just the first.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0], std::make_pair(uint8_t{0x7C}, false));
    for (int i = 1; i < 5; ++i) EXPECT_EQ(seen[i], std::make_pair(uint8_t{0x7E}, true));
    EXPECT_EQ(seen[5], std::make_pair(uint8_t{0x7C}, true));
}

TEST_F(GraphicsTest, StartSendsBlackFirstAndTheRealPaletteLast) {
    // Makes the old palette white, so the black sent first cannot have come from it.
    memset(WorkingPalette, 0xFF, sizeof WorkingPalette);  // anything left from before
    machine().port_log.clear();
    graphics_start();

    const auto& log = machine().port_log;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().port, 0x6A);
    EXPECT_EQ(log.front().value, 0x41);
    // Step 2: 16 entries, each index then three zero levels.
    ASSERT_GE(log.size(), 65u);
    // Each entry takes four writes, index first, so the sixteen fill log positions 1 to 64 and the
    // page writes come at 65 and 66. The screen is already black when the pages and modes change.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(log[1 + 4 * i].port, 0xA8);
        EXPECT_EQ(log[1 + 4 * i].value, i);
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(log[1 + 4 * i + c].value, 0) << "entry " << i;
    }
    // Then the pages, before the palette mode changes again.
    EXPECT_EQ(log[65].port, 0xA4);
    EXPECT_EQ(log[66].port, 0xA6);
    // The real palette is the last thing sent: colour 15 at AAh levels.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[log.size() - 4].port, 0xA8);
    EXPECT_EQ(log[log.size() - 4].value, 15);
    EXPECT_EQ(log.back().port, 0xAE);
    EXPECT_EQ(log.back().value, 10);

    // The display start and the mode call come after the pages, before the clear.
    size_t clear_at = 0;
    while (clear_at < log.size() && !(log[clear_at].port == 0x7C && log[clear_at].value == 0x80)) ++clear_at;
    // Writing 80h to port 7Ch marks the start of the clear; position 66 is the second page write.
    EXPECT_GT(clear_at, 66u);
    EXPECT_TRUE(display().graphics_on());
    EXPECT_EQ(display().crt_mode(), 0xC0);
    // Bit 0 of a value written to port 6Ah is the new state and the bits above it are the flag's
    // number, so 41h turns on flag 20h.
    EXPECT_EQ(display().mode2_flag(0x41 >> 1), 1) << "the 41h write is recorded";
}

TEST_F(GraphicsTest, StartLeavesBlankScreenInDefaultColours) {
    // Puts something on the screen first, so that a start that did not clear would be noticed.
    fill_screen(7);
    graphics_start();
    EXPECT_EQ(count_colour(0), pc98::kGraphicsWidth * pc98::kGraphicsHeight);
    EXPECT_EQ(PaletteTone, 100);
    EXPECT_EQ(0, memcmp(WorkingPalette, DefaultPalette, sizeof WorkingPalette));
    EXPECT_EQ(display().palette_mode(), pc98::PaletteMode::kSixteenColour);
    for (int i = 0; i < 16; ++i) {
        // At tone 100 the hardware gets the high nibble of each byte: AAh becomes 10.
        pc98::ColourLevels expected{static_cast<uint8_t>(DefaultPalette[i][0] >> 4),
                                    static_cast<uint8_t>(DefaultPalette[i][1] >> 4),
                                    static_cast<uint8_t>(DefaultPalette[i][2] >> 4)};
        EXPECT_EQ(display().analog_levels(i), expected) << "colour " << i;
    }
    // Fixed numbers for two colours, since the loop above compares with the table itself and would
    // accept any change to it.
    EXPECT_EQ(display().analog_levels(8), (pc98::ColourLevels{7, 7, 7}));
    EXPECT_EQ(display().analog_levels(15), (pc98::ColourLevels{10, 10, 10}));
    EXPECT_EQ(display().charger().mode(), pc98::ChargerMode::kOff);
}

TEST_F(GraphicsTest, EndStopsTheDisplayAndASecondStartGivesTheSameScreen) {
    graphics_start();
    // The log is not cleared before the first start, so the comparison needs it to be empty after
    // SetUp.
    std::vector<pc98::PortWrite> first(machine().port_log.begin(), machine().port_log.end());
    fill_screen(12);
    // Spoils both the screen and the palette between the two starts, so the second one cannot
    // match by relying on what the first left.
    WorkingPalette[0][2] = 0xFF;
    palette_init();
    graphics_end();
    EXPECT_FALSE(display().graphics_on());
    EXPECT_EQ(count_colour(0), pc98::kGraphicsWidth * pc98::kGraphicsHeight);

    machine().port_log.clear();
    graphics_start();
    // An ASSERT, because the loop indexes both logs by the same number.
    ASSERT_EQ(machine().port_log.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(machine().port_log[i].port, first[i].port) << i;
        EXPECT_EQ(machine().port_log[i].value, first[i].value) << i;
    }
    EXPECT_TRUE(display().graphics_on());
    EXPECT_EQ(count_colour(0), pc98::kGraphicsWidth * pc98::kGraphicsHeight);
}

TEST_F(GraphicsTest, FullScreenSetsTheModuleVariables) {
    // Every field starts out wrong, so one that graphics_full_screen skipped would show.
    Viewport = GraphicsViewport{5, 10, 20, 30, 0xA864};
    plane_words = 1;
    graphics_full_screen();
    EXPECT_EQ(Viewport.x_min, 0);
    // Spans are the last coordinate minus the first, so a full row is 639, not 640.
    EXPECT_EQ(Viewport.x_span, 639);
    EXPECT_EQ(Viewport.y_min, 0);
    EXPECT_EQ(Viewport.y_span, 399);
    EXPECT_EQ(Viewport.top_segment, 0xA800);
    EXPECT_EQ(plane_segment, 0xA800);
    // 80 bytes by 400 rows is 32,000 bytes, or 16,000 words for one plane.
    EXPECT_EQ(plane_words, 16000);
}

// --- palette ------------------------------------------------------------------

struct ToneCase {
    int16_t tone;
    uint8_t byte;   // the WorkingPalette byte
    uint8_t level;  // what reaches the hardware
};

class PaletteTones : public GraphicsTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(PaletteTones, SendsTheFadedLevel) {
    const ToneCase& c = GetParam();
    // Selects the sixteen-colour palette by hand, as palette_init, which normally does so, is not
    // called here.
    port_out(0x6A, 0x01);
    for (int i = 0; i < 16; ++i) WorkingPalette[i][0] = WorkingPalette[i][1] = WorkingPalette[i][2] = c.byte;
    PaletteTone = c.tone;
    palette_apply();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(display().analog_levels(i), (pc98::ColourLevels{c.level, c.level, c.level})) << "colour " << i;
    }
    // Out-of-range tones are limited in what is sent; the variable keeps the value the caller gave
    // it.
    EXPECT_EQ(PaletteTone, c.tone);
}

// The low nibble is dropped first and divisions round down: FFh at 99 is 15 * 99 / 100 = 14. Above
// 100 the distance to 15 shrinks instead: AAh at 150 is 5 away, 5 * 50 / 100 = 2, so 13. Tones of
// 0 and below give black, 200 and above white, even at the ends of the 16-bit range.
INSTANTIATE_TEST_SUITE_P(
    Levels, PaletteTones,
    ::testing::Values(ToneCase{100, 0xF0, 15}, ToneCase{100, 0x0F, 0}, ToneCase{100, 0x77, 7},
                      ToneCase{0, 0xFF, 0}, ToneCase{-5, 0xFF, 0}, ToneCase{INT16_MIN, 0xFF, 0},
                      ToneCase{50, 0xFF, 7}, ToneCase{50, 0x77, 3}, ToneCase{99, 0xFF, 14},
                      ToneCase{101, 0x00, 1}, ToneCase{101, 0x77, 8}, ToneCase{150, 0x00, 8},
                      ToneCase{150, 0xAA, 13}, ToneCase{200, 0x00, 15}, ToneCase{250, 0x00, 15},
                      ToneCase{INT16_MAX, 0x77, 15}),
    [](const auto& info) { return "Tone" + case_number(info.param.tone) + "Byte" + case_hex(info.param.byte, 2); });

TEST_F(GraphicsTest, ApplySendsSixteenEntriesInOrderOfIndexRedGreenBlue) {
    // Three different levels, so that red, green and blue cannot be swapped unnoticed. The tone is
    // still its load-time 100, which passes them on unchanged.
    WorkingPalette[3][0] = 0x10;
    WorkingPalette[3][1] = 0x20;
    WorkingPalette[3][2] = 0x30;
    machine().port_log.clear();
    palette_apply();
    auto writes = writes_to_ports({0xA8, 0xAA, 0xAC, 0xAE});
    ASSERT_EQ(writes.size(), 64u);
    // Four writes an entry put colour 3 at position 12. Green goes to AAh and red to ACh, so the
    // ports are not in ascending order.
    EXPECT_EQ(writes[12], std::make_pair(uint16_t{0xA8}, uint8_t{3}));
    EXPECT_EQ(writes[13], std::make_pair(uint16_t{0xAC}, uint8_t{1}));
    EXPECT_EQ(writes[14], std::make_pair(uint16_t{0xAA}, uint8_t{2}));
    EXPECT_EQ(writes[15], std::make_pair(uint16_t{0xAE}, uint8_t{3}));
}

TEST_F(GraphicsTest, ApplyNeverChangesTheWorkingPalette) {
    palette_init();
    WorkingPalette[0][2] = 0xCC;
    uint8_t before[16][3];
    memcpy(before, WorkingPalette, sizeof before);
    // Fading to black affects just what is sent. The palette bytes are kept, which is why setting
    // the tone back to 100 brings CCh back as level 12.
    PaletteTone = 0;
    palette_apply();
    EXPECT_EQ(0, memcmp(before, WorkingPalette, sizeof before));
    EXPECT_EQ(display().analog_levels(7), (pc98::ColourLevels{0, 0, 0}));
    PaletteTone = 100;
    palette_apply();
    EXPECT_EQ(0, memcmp(before, WorkingPalette, sizeof before));
    EXPECT_EQ(display().analog_levels(0), (pc98::ColourLevels{0, 0, 12}));
    EXPECT_EQ(display().analog_levels(7), (pc98::ColourLevels{15, 15, 15}));
}

TEST_F(GraphicsTest, InitSetsDigitalRegistersThenSixteenColoursAndDropsChanges) {
    palette_init();
    // Changes both palette bytes and the tone, none of which may survive the second palette_init.
    WorkingPalette[0][2] = 0xFF;
    WorkingPalette[15][0] = 0x00;
    PaletteTone = 0;
    machine().port_log.clear();
    palette_init();
    EXPECT_EQ(writes_to_ports({0x6A, 0xA8, 0xAA, 0xAC, 0xAE}).size(), 6u + 64u);
    auto first = writes_to_ports({0x6A, 0xA8, 0xAA, 0xAC, 0xAE});
    first.resize(6);
    // The same four ports serve both palettes, and port 6Ah decides which one they reach. The
    // digital values must therefore go out after 00h and before 01h, or they would land in the
    // sixteen-colour palette.
    EXPECT_EQ(first, (std::vector<std::pair<uint16_t, uint8_t>>{
                         {0x6A, 0x00}, {0xAE, 0x04}, {0xAC, 0x26}, {0xAA, 0x15}, {0xA8, 0x37}, {0x6A, 0x01}}));
    EXPECT_EQ(display().digital_register(0xAE), 0x04);
    EXPECT_EQ(display().digital_register(0xA8), 0x37);
    EXPECT_EQ(PaletteTone, 100);
    EXPECT_EQ(display().analog_levels(0), (pc98::ColourLevels{0, 0, 0}));
    EXPECT_EQ(display().analog_levels(15), (pc98::ColourLevels{10, 10, 10}));
}

TEST_F(GraphicsTest, ResetRestoresLoadTimeValues) {
    palette_init();
    PaletteTone = 3;
    Viewport.x_span = 5;
    graphics_reset();
    EXPECT_EQ(PaletteTone, 100);
    EXPECT_EQ(Viewport.x_span, 639);
    uint8_t zero[16][3] = {};
    // After a reset the working palette is all zero, not the default colours, so palette_init must
    // run before palette_apply has anything to show.
    EXPECT_EQ(0, memcmp(zero, WorkingPalette, sizeof zero));
}

}  // namespace
