// The text screen read back as Shift-JIS, and the Shift-JIS / JIS codes
// behind its cells.
#include <string>

#include "platform/pc98/text_screen.h"
#include "platform/pc98/text_vram.h"
#include "support/machine_fixture.h"

namespace {

using pc98::jis_left_cell;
using pc98::jis_right_cell;

TEST(ShiftJisJis, EveryDoubleByteCharacterGoesThereAndBack) {
    int pairs = 0;
    for (int lead = 0x81; lead <= 0xEF; ++lead) {
        if (lead > 0x9F && lead < 0xE0) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            uint16_t jis = pc98::sjis_to_jis(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail));
            ASSERT_GE(jis >> 8, 0x21) << std::hex << lead << " " << trail;
            ASSERT_LE(jis >> 8, 0x7E) << std::hex << lead << " " << trail;
            ASSERT_GE(jis & 0xFF, 0x21) << std::hex << lead << " " << trail;
            ASSERT_LE(jis & 0xFF, 0x7E) << std::hex << lead << " " << trail;
            ASSERT_EQ(pc98::jis_to_sjis(jis), (lead << 8) | trail) << std::hex << lead << " " << trail;
            ++pairs;
        }
    }
    EXPECT_EQ(pairs, 94 * 94);  // every JIS X 0208 code reached once
    // Known points: ど, ？, the placeholder 〓.
    EXPECT_EQ(pc98::sjis_to_jis(0x82, 0xC7), 0x2449);
    EXPECT_EQ(pc98::sjis_to_jis(0x81, 0x48), 0x2129);
    EXPECT_EQ(pc98::jis_to_sjis(pc98::kPlaceholderJis), 0x81AC);
}

TEST(ShiftJisJis, WhatNoCellCanHoldIsRefused) {
    EXPECT_EQ(pc98::sjis_to_jis(0xF0, 0x40), 0);  // user-defined rows
    EXPECT_EQ(pc98::sjis_to_jis(0xFC, 0xFC), 0);
    EXPECT_EQ(pc98::sjis_to_jis(0x82, 0x7F), 0);  // no trail byte
    EXPECT_EQ(pc98::sjis_to_jis(0x82, 0x20), 0);
    EXPECT_EQ(pc98::sjis_to_jis(0x41, 0x41), 0);  // no lead byte
    EXPECT_EQ(pc98::jis_to_sjis(0x2020), 0);
    EXPECT_EQ(pc98::jis_to_sjis(0x217F), 0);
    EXPECT_EQ(pc98::jis_to_sjis(0x7F21), 0);
}

class TextRowTest : public MachineTest {
protected:
    void put(int row, int column, uint16_t code) {
        machine().write16(pc98::text_code_address(row * pc98::kTextColumns + column), code);
    }
    void put_wide(int row, int column, uint16_t jis) {
        put(row, column, jis_left_cell(jis));
        put(row, column + 1, jis_right_cell(jis));
    }
    void clear_row(int row) {
        for (int c = 0; c < pc98::kTextColumns; ++c) put(row, c, ' ');
    }
};

TEST_F(TextRowTest, CellsBecomeShiftJisWithoutTheTrailingBlanks) {
    clear_row(3);
    put(3, 0, 'A');
    put_wide(3, 1, 0x2449);  // ど
    put(3, 3, 0xB1);         // ｱ
    put(3, 4, ' ');
    put(3, 5, '>');
    EXPECT_EQ(pc98::text_row_shift_jis(machine(), 3), "A\x82\xC7\xB1 >");
    clear_row(4);
    EXPECT_EQ(pc98::text_row_shift_jis(machine(), 4), "");
    // A full-width character in the last two cells.
    put_wide(4, 78, 0x2129);  // ？
    EXPECT_EQ(pc98::text_row_shift_jis(machine(), 4), std::string(78, ' ') + "\x81H");
}

TEST_F(TextRowTest, CellsNoTextCanStandForReadAsOneColumnEach) {
    clear_row(0);
    put(0, 0, jis_right_cell(0x2449));  // a right half alone
    put(0, 1, jis_left_cell(0x2449));   // a left half followed by another character
    put(0, 2, 'x');
    put(0, 3, 0x07);                    // control and graphics codes of the character ROM
    put(0, 4, 0x95);
    put(0, 5, 0x00);
    put(0, 6, 'y');
    put(0, 79, jis_left_cell(0x2449));  // a left half in the last cell
    EXPECT_EQ(pc98::text_row_shift_jis(machine(), 0), "??x?? y" + std::string(72, ' ') + "?");
}

TEST_F(TextRowTest, RowsOutsideTheScreenAreEmpty) {
    EXPECT_EQ(pc98::text_row_shift_jis(machine(), -1), "");
    EXPECT_EQ(pc98::text_row_shift_jis(machine(), pc98::kTextRows), "");
}

}  // namespace
