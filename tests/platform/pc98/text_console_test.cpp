// The console drawing the program's bytes into the text VRAM: cells, control
// codes, sequences, scrolling, attributes, the function-key line and the
// cursor; and bad input that must stay inside the VRAM.
#include <string>
#include <vector>

#include "platform/pc98/console_device.h"
#include "platform/pc98/keyboard.h"
#include "platform/pc98/text_screen.h"
#include "platform/pc98/text_vram.h"
#include "support/machine_fixture.h"

namespace {

using pc98::kTextColumns;

class TextConsoleTest : public MachineTest {
protected:
    pc98::ConsoleDevice& console() { return *machine().console; }
    void write(const std::string& bytes) {
        // The cast matters where char is signed: Shift-JIS bytes from 0x80 up must arrive as 0x80
        // to 0xFF. Taking a std::string also lets a test send a zero byte.
        for (char c : bytes) console().write_byte(static_cast<uint8_t>(c));
    }
    // The row comes back without its trailing blanks, so an empty row equals "" and the expected
    // rows need no padding.
    std::string row(int r) { return pc98::text_row_shift_jis(machine(), r); }
    uint16_t code(int r, int c) { return machine().read16(pc98::text_code_address(r * kTextColumns + c)); }
    uint8_t attribute(int r, int c) { return machine().read8(pc98::text_attribute_address(r * kTextColumns + c)); }
    // The CRT's cursor as row and column.
    std::pair<int, int> cursor() {
        int cell = machine().text_cursor.cell;
        return {cell / kTextColumns, cell % kTextColumns};
    }
    // Empties the keyboard queue, so a second call returns only what was put in since the first.
    std::string keyboard_bytes() {
        std::string got;
        while (auto b = machine().keyboard->take_byte()) got.push_back(static_cast<char>(*b));
        return got;
    }
};

// The function-key line with the power-up labels " f1" .. " f10".
std::string default_key_line() {
    // Each label takes five cells and two blanks follow, with a gap of five after key 5. Labels 1
    // to 5 therefore start at columns 4, 11, 18, 25 and 32, and labels 6 to 10 at 42, 49, 56, 63
    // and 70; the tests on the key line count on these columns.
    std::string line = "    ";
    for (int k = 1; k <= 10; ++k) {
        std::string label = " f" + std::to_string(k);
        label.resize(5, ' ');
        line += label + (k == 5 ? "     " : k == 10 ? "" : "  ");
    }
    // Trailing blanks are cut because row() gives none; label 10 is " f10 " and loses its last
    // one.
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

TEST_F(TextConsoleTest, PowerUpLeavesBlanksTheCursorHomeAndTheKeyLabels) {
    for (int cell = 0; cell < 24 * kTextColumns; ++cell) {
        ASSERT_EQ(machine().read16(pc98::text_code_address(cell)), 0x20) << "cell " << cell;
        ASSERT_EQ(machine().read16(pc98::text_attribute_address(cell)), 0xE1) << "cell " << cell;
    }
    EXPECT_EQ(machine().text_cursor.cell, 0);
    EXPECT_TRUE(machine().text_cursor.shown);
    EXPECT_EQ(row(24), default_key_line());
    EXPECT_EQ(attribute(24, 3), 0xE1);
    for (int c : {4, 8, 32, 36, 42, 74}) EXPECT_EQ(attribute(24, c), 0xE5) << "column " << c;
    for (int c : {9, 10, 37, 41, 75, 79}) EXPECT_EQ(attribute(24, c), 0xE1) << "column " << c;
}

struct DrawCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> rows;  // rows 0.. as text
    // Both count from 0, while the positions in the ESC [ sequences count from 1.
    int cursor_row, cursor_column;
};

class TextConsoleDrawTest : public TextConsoleTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(TextConsoleDrawTest, RowsAndCursor) {
    const DrawCase& c = GetParam();
    write(c.bytes);
    for (size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(row(static_cast<int>(r)), c.rows[r]) << "row " << r;
    EXPECT_EQ(cursor(), std::make_pair(c.cursor_row, c.cursor_column));
}

const std::string k79(79, 'x');
const std::string kDo = "\x82\xC7";  // ど
const std::string kGeta = "\x81\xAC";  // 〓, the placeholder

// Splits such as "\x1B" "D" are needed because a hex escape swallows the hex digits after it. A
// character in the last column wraps at once, which at the bottom right scrolls the text: in
// EscEqualsRowColumn, 0x22 0x25 less 0x20 each puts Q at row 2, column 5, then R at row 23, column
// 79 scrolls Q up to row 1. RelativeMoves starts at row 4, column 4; up 2, right 3, down 1, left 1
// puts X at row 3, column 6, and a count of 0 still moves up one, for Y at row 2, column 7.
INSTANTIATE_TEST_SUITE_P(
    All, TextConsoleDrawTest,
    ::testing::Values(
        // Control codes.
        DrawCase{"CarriageReturnAndLineFeed", "AB\r\nC", {"AB", "C"}, 1, 1},
        DrawCase{"LineFeedKeepsTheColumn", "AB\nC", {"AB", "  C"}, 1, 3},
        DrawCase{"BackSpaceMovesWithoutErasing", "ABC\b\bx", {"AxC"}, 0, 2},
        DrawCase{"BackSpaceAtColumnZeroGoesToTheLineAbove", "\r\n\bX", {std::string(79, ' ') + "X", ""}, 1, 0},
        DrawCase{"BackSpaceAtHomeStays", "\b\bA", {"A"}, 0, 1},
        DrawCase{"TabToMultiplesOfEight", "A\tB\t\tC", {"A" + std::string(7, ' ') + "B" + std::string(15, ' ') + "C"}, 0, 25},
        DrawCase{"TabInTheLastStopGoesToTheNextLine", std::string(75, ' ') + "\tZ", {"", "Z"}, 1, 1},
        DrawCase{"HomeRightUp", "ABC\r\nDEF\x1E\x0C\x0CX\n\n\x0B*", {"ABX", "DEF*"}, 1, 4},
        DrawCase{"UpStopsAtTheTop", "\x0B\x0BQ", {"Q"}, 0, 1},
        DrawCase{"RightRunsOnToTheNextLine", k79 + "\x0CZ", {k79, "Z"}, 1, 1},
        DrawCase{"ClearScreenCode", "ABC\r\nDEF\x1AZ", {"Z", ""}, 0, 1},
        DrawCase{"BellAndOtherCodesLeaveNoCell", std::string("A\a\x01\x7F") + '\0' + "\x1C\x1F" + "B", {"AB"}, 0, 2},
        // Text.
        DrawCase{"FullWidthOverTwoCells", kDo + "A\xB1", {kDo + "A\xB1"}, 0, 4},
        DrawCase{"LastColumnWrapsAtOnce", std::string(80, 'a') + "b", {std::string(80, 'a'), "b"}, 1, 1},
        DrawCase{"FullWidthThatDoesNotFitGoesToTheNextLine", k79 + kDo, {k79, kDo}, 1, 2},
        DrawCase{"HalfOverAFullWidthBlanksItsOtherHalf", kDo + kDo + "\r\x0C" + "A", {" A" + kDo}, 0, 2},
        DrawCase{"FullWidthOverHalvesOfTwo", kDo + kDo + "\r\x0C" + kDo, {" " + kDo}, 0, 3},
        // Invalid Shift-JIS: the placeholder, and the byte after a lone lead taken afresh.
        DrawCase{"LeadWithoutTrail", "\x82!", {kGeta + "!"}, 0, 3},
        DrawCase{"LeadCutByACarriageReturn", "xy\x82\rZ", {"Zy" + kGeta}, 0, 1},
        DrawCase{"PairNoCellHolds", "\xF0\x40\xFC\xFC.", {kGeta + kGeta + "."}, 0, 5},
        DrawCase{"LeadThenEscape", "\x82\x1B[2;1HZ", {kGeta, "Z"}, 1, 1},
        DrawCase{"GraphicsCodesInOneCell", "\x80\xA0\xFD", {"???"}, 0, 3},
        // Sequences.
        DrawCase{"CursorPosition", "\x1B[3;5HA\x1B[2;2fB\x1B[HC", {"C", " B", "    A"}, 0, 1},
        DrawCase{"CursorPositionDefaults", "\x1B[;3HA\x1B[2;HB", {"  A", "B"}, 1, 1},
        DrawCase{"RelativeMoves", "\x1B[5;5H\x1B[2A\x1B[3C\x1B[B\x1B[DX\x1B[0AY", {"", "", "       Y", "      X"}, 2, 8},
        DrawCase{"MovesStopAtTheEdges", "\x1B[99A\x1B[99DA\x1B[99B\x1B[99C", {"A"}, 23, 79},
        DrawCase{"PositionPastTheEndIsKeptOnTheScreen", "\x1B[99;99H", {""}, 23, 79},
        DrawCase{"PositionZeroIsTheFirst", "\x1B[5;5H\x1B[0;0HB", {"B"}, 0, 1},
        DrawCase{"EscEqualsRowColumn", "\x1B=\x22\x25Q\x1B=\x7F\x7FR\x1B=\x10\x10S", {"S", "     Q"}, 0, 1},
        DrawCase{"EraseLine", "abcdef\x1B[1;3H\x1B[K\r\nabcdef\x1B[2;3H\x1B[1K\r\nabcdef\x1B[2K",
                 {"ab", "   def", ""}, 2, 6},
        DrawCase{"EraseToTheEndOfAFullLine", std::string(80, 'a') + "b\x1B[1;41H\x1B[K", {std::string(40, 'a'), "b"}, 0, 40},
        DrawCase{"EraseTheLastColumnOfAFullLine", std::string(80, 'a') + "b\x1B[1;80H\x1B[K", {std::string(79, 'a'), "b"}, 0, 79},
        DrawCase{"EraseScreenBelowAndAbove", "aaa\r\nbbb\r\nccc\x1B[2;2H\x1B[J\x1B[1;2H\x1B[1J", {"  a", "b", ""}, 0, 1},
        DrawCase{"EraseWholeScreenGoesHome", "aaa\r\nbbb\x1B[2JX", {"X", ""}, 0, 1},
        DrawCase{"EscStarClearsAndGoesHome", "aaa\r\nbbb\x1B*X", {"X", ""}, 0, 1},
        DrawCase{"SaveAndRestore", "ab\x1B[s\x1B[3;1Hzz\x1B[uc", {"abc", "", "zz"}, 0, 3},
        DrawCase{"IndexNextLineReverseIndex", "ab\x1B" "Dc\x1B" "Ed\x1BMe", {"ab", " ec", "d"}, 1, 2},
        DrawCase{"AcceptedModesAndCharsets", "\x1B[>3hA\x1B[>3lB\x1B)0C\x1B)3D\x1B(BE", {"ABCDE"}, 0, 5},
        // Unknown and cut-short sequences.
        DrawCase{"UnknownSequencesAreDropped", "A\x1B[12;4ZB\x1BxC\x1B[?25lD\x1B[>9hE", {"ABCDE"}, 0, 5},
        DrawCase{"SequenceCutByAControlCode", "abc\x1B[12\rZ", {"Zbc"}, 0, 1},
        DrawCase{"SequenceCutByALeadByte", "\x1B[1;2" + kDo, {kDo}, 0, 2},
        DrawCase{"EscapeCutByAnotherEscape", "\x1B\x1B[2;2HQ", {"", " Q"}, 1, 2},
        DrawCase{"HugeNumbersAreKeptSmall", "\x1B[99999999999999999999;1HA\x1B[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1HB",
                 {"B"}, 0, 1}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

TEST_F(TextConsoleTest, FullWidthCellsHoldTheJisCode) {
    write(kDo + "\x8Cv");  // ど計
    // ど is JIS 0x2449. The low byte of the cell is the first JIS byte less 0x20 (0x04), the high
    // byte is the second (0x49), and the right half adds 0x80 to the low byte: 0x4904 and 0x4984.
    EXPECT_EQ(code(0, 0), 0x4904);
    EXPECT_EQ(code(0, 1), 0x4984);
    EXPECT_EQ(code(0, 2), pc98::jis_left_cell(0x3757));
    EXPECT_EQ(code(0, 3), pc98::jis_right_cell(0x3757));
    write("\xB1");
    EXPECT_EQ(code(0, 4), 0x00B1);
}

TEST_F(TextConsoleTest, TheBottomLineScrollsAboveTheKeyLineAndOverItWhenHidden) {
    for (int n = 0; n < 30; ++n) write("line " + std::to_string(n) + "\r\n");
    for (int r = 0; r < 23; ++r) EXPECT_EQ(row(r), "line " + std::to_string(r + 7)) << "row " << r;
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(row(24), default_key_line());
    EXPECT_EQ(cursor(), std::make_pair(23, 0));

    write("\x1B[>1h");
    EXPECT_EQ(row(24), "");
    EXPECT_EQ(attribute(24, 4), 0xE1);
    // With row 24 now part of the text, "last" goes on row 23 and "more" on row 24; the line end
    // after it scrolls both up by one.
    write("last\r\nmore\r\n");
    EXPECT_EQ(row(22), "last");
    EXPECT_EQ(row(23), "more");
    EXPECT_EQ(row(24), "");
    EXPECT_EQ(cursor(), std::make_pair(24, 0));
    write("end");
    EXPECT_EQ(row(24), "end");

    // Shown again with the cursor on row 24: the text moves up out of its way.
    write("\x1B[>1l");
    EXPECT_EQ(row(23), "end");
    EXPECT_EQ(row(22), "more");
    EXPECT_EQ(row(24), default_key_line());
    EXPECT_EQ(cursor(), std::make_pair(23, 3));
    write("\x1B[99;1H");
    EXPECT_EQ(cursor(), std::make_pair(23, 0));
}

// Erasing to the screen's end reaches its last text row; with the key line
// hidden, clearing takes row 24 too, and the key line shown again is whole.
TEST_F(TextConsoleTest, ErasingToTheEndReachesTheLastRowAndTheHiddenKeyLinesRow) {
    write("\x1B[23;1Hrow 22\x1B[24;1Hrow 23\x1B[1;1Hx\x1B[J");
    EXPECT_EQ(row(0), "x");
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(row(24), default_key_line());

    write("\x1B[>1h\x1B[24;1Hrow 23\x1B[25;1Hrow 24\x1B[2J");
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(row(24), "") << "row 24 is text while the key line is hidden";
    // The key line is still hidden from above, and hiding it again must change nothing. From home,
    // erasing to the end covers row 24 as well.
    write("\x1B[>1h\x1B[25;1Hrow 24\x1B[1;1H\x1B[J");
    EXPECT_EQ(row(24), "");
    // The labels come from the key definitions and not from what row 24 held, so clearing that row
    // cannot lose them.
    write("\x1B[>1l");
    EXPECT_EQ(row(24), default_key_line());
}

TEST_F(TextConsoleTest, ReverseIndexAtTheTopScrollsDownKeepingTheKeyLine) {
    write("top\r\n\x1B[24;1Hbottom\x1B[1;1H\x1BMnew");
    EXPECT_EQ(row(0), "new");
    EXPECT_EQ(row(1), "top");
    EXPECT_EQ(row(23), "");  // "bottom" went below the text area
    EXPECT_EQ(row(24), default_key_line());
}

struct AttributeCase {
    const char* name;
    std::string sequence;
    // Bits as the cases show them: 0x01 visible, 0x02 blink, 0x04 reverse, 0x08 underline, 0x10
    // vertical line, 0x20 blue, 0x40 red, 0x80 green. Normal white is 0xE0 + 0x01 = 0xE1.
    uint8_t attribute;
};

class TextConsoleAttributeTest : public TextConsoleTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(TextConsoleAttributeTest, CellWrittenAfterTheSequence) {
    write(GetParam().sequence + "X");
    EXPECT_EQ(attribute(0, 0), GetParam().attribute);
    EXPECT_EQ(console().screen().attribute(), GetParam().attribute);
}

// A colour replaces the three colour bits and leaves the effects: 7, 5 and 32 give 0x04 + 0x02 +
// 0x80 + 0x01 = 0x87. The 40s set reverse along with the colour, and a later foreground does not
// clear it: 44 gives 0x25, then 33 gives 0xC5. Number 0 or an empty list goes back to 0xE1, and
// the unknown 99 and 3 leave what the 4 before them set.
INSTANTIATE_TEST_SUITE_P(
    All, TextConsoleAttributeTest,
    ::testing::Values(AttributeCase{"None", "", 0xE1}, AttributeCase{"Normal", "\x1B[7;4m\x1B[0m", 0xE1},
                      AttributeCase{"Empty", "\x1B[7m\x1B[m", 0xE1}, AttributeCase{"HighlightIgnored", "\x1B[1m", 0xE1},
                      AttributeCase{"VerticalLine", "\x1B[2m", 0xF1}, AttributeCase{"Underline", "\x1B[4m", 0xE9},
                      AttributeCase{"Blink", "\x1B[5m", 0xE3}, AttributeCase{"Reverse", "\x1B[7m", 0xE5},
                      AttributeCase{"Secret", "\x1B[8m", 0xE0}, AttributeCase{"Black", "\x1B[30m", 0x01},
                      AttributeCase{"Red", "\x1B[31m", 0x41}, AttributeCase{"Green", "\x1B[32m", 0x81},
                      AttributeCase{"Yellow", "\x1B[33m", 0xC1}, AttributeCase{"Blue", "\x1B[34m", 0x21},
                      AttributeCase{"Magenta", "\x1B[35m", 0x61}, AttributeCase{"Cyan", "\x1B[36m", 0xA1},
                      AttributeCase{"ReverseRed", "\x1B[41m", 0x45}, AttributeCase{"ReverseCyan", "\x1B[46m", 0xA5},
                      AttributeCase{"OwnRed", "\x1B[17m", 0x41}, AttributeCase{"OwnBlue", "\x1B[18m", 0x21},
                      AttributeCase{"OwnMagenta", "\x1B[19m", 0x61}, AttributeCase{"OwnGreen", "\x1B[20m", 0x81},
                      AttributeCase{"OwnYellow", "\x1B[21m", 0xC1}, AttributeCase{"OwnWhite", "\x1B[23m", 0xE1},
                      AttributeCase{"ColourKeepsTheEffects", "\x1B[7;5;32m", 0x87},
                      // A colour after another replaces it, white too; reverse colours likewise.
                      AttributeCase{"WhiteAfterRed", "\x1B[31m\x1B[37m", 0xE1},
                      AttributeCase{"BlueAfterGreen", "\x1B[32m\x1B[34m", 0x21},
                      AttributeCase{"RedAfterWhiteInOne", "\x1B[37;31m", 0x41},
                      AttributeCase{"ReverseWhite", "\x1B[47m", 0xE5}, AttributeCase{"ReverseBlack", "\x1B[40m", 0x05},
                      AttributeCase{"ReverseGreen", "\x1B[42m", 0x85}, AttributeCase{"ReverseBlue", "\x1B[44m", 0x25},
                      AttributeCase{"ReverseWhiteAfterRed", "\x1B[31m\x1B[47m", 0xE5},
                      AttributeCase{"ForegroundAfterReverse", "\x1B[44m\x1B[33m", 0xC5},
                      AttributeCase{"UnknownNumbersChangeNothing", "\x1B[4;99;3m", 0xE9},
                      AttributeCase{"SavedWithTheCursor", "\x1B[33m\x1B[s\x1B[0m\x1B[u", 0xC1}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) { return std::string(info.param.name); });

TEST_F(TextConsoleTest, ErasedAndScrolledCellsTakeTheColourButNoEffects) {
    // The attribute in force is 0x45, red in reverse, but erasing fills with 0x41: the colour and
    // the visible bit without the reverse.
    write("\x1B[31;7m\x1B[2J");
    EXPECT_EQ(attribute(0, 0), 0x41);
    EXPECT_EQ(attribute(23, 79), 0x41);
    EXPECT_EQ(attribute(24, 4), 0xE5) << "the key line is no part of the text area";
    // A line feed on row 23 scrolls. The new bottom row is filled in the current blue, 0x21, while
    // the old one moves to row 22 with its red.
    write("\x1B[0;34m\x1B[24;1H\n");
    EXPECT_EQ(attribute(23, 0), 0x21);
    EXPECT_EQ(attribute(22, 0), 0x41);
}

TEST_F(TextConsoleTest, PositionReportIsTypedIntoTheKeyboard) {
    write("\x1B[5;17H\x1B[6n");
    EXPECT_EQ(keyboard_bytes(), "\x1B[5;17R");
    // ESC [ 5 n gives no answer: the queue holds the position report and nothing after it.
    write("\x1B[H\x1B[6n\x1B[5n");
    EXPECT_EQ(keyboard_bytes(), "\x1B[1;1R");
}

TEST_F(TextConsoleTest, KeyLineSequencesAndLabelsSetWhileShownOrHidden) {
    pc98::KeyDefinition mine;
    mine.label = {{0x8C, 'v', 'a', 0x01, 0x82}};  // 計, a, a control code, a lead cut off
    // The label is five bytes for five cells. 計 fills two, and the control code and the lone lead
    // byte each become a blank, so key 3 reads 計, a and two blanks from column 18.
    console().set_key_definition(3, mine);
    EXPECT_EQ(row(24).substr(18, 5), "\x8Cva  ");
    EXPECT_EQ(code(24, 18), pc98::jis_left_cell(0x3757));
    EXPECT_EQ(attribute(24, 22), 0xE5);

    write("\x1B[>1h");
    EXPECT_FALSE(console().function_key_line_shown());
    write("\x1B[25;1Htext on row 24");
    mine.label = {{'N', 'E', 'W', ' ', ' '}};
    // While the line is hidden a new label is only stored; drawing it would overwrite the text on
    // row 24.
    console().set_key_definition(1, mine);
    EXPECT_EQ(row(24), "text on row 24");

    write("\x1B[1;1H\x1B[>1l");
    EXPECT_TRUE(console().function_key_line_shown());
    EXPECT_EQ(row(24).substr(4, 5), "NEW  ");
    EXPECT_EQ(row(24).substr(18, 5), "\x8Cva  ");

    // The whole table at once (as a program gives the user's keys back).
    std::vector<uint8_t> table = console().key_table_bytes();
    // An entry is 16 bytes with the label first, so key 10 starts at byte 9 * 16 = 144 and shows
    // at column 70. Byte and column agree in row(24) because a full-width character is two bytes
    // and two cells.
    std::copy_n("OLD  ", 5, table.begin() + 9 * 16);
    console().set_key_table_bytes(table.data());
    EXPECT_EQ(row(24).substr(70, 5), "OLD");
}

TEST_F(TextConsoleTest, CursorFollowsTheConsoleAndTheCrtBios) {
    write("\x1B[>5h");
    EXPECT_FALSE(machine().text_cursor.shown);
    EXPECT_FALSE(console().cursor_shown());
    write("ab");
    EXPECT_EQ(machine().text_cursor.cell, 2);
    write("\x1B[>5l");
    EXPECT_TRUE(machine().text_cursor.shown);

    Registers r{};
    r.ax = 0x1200;
    interrupt_call(0x18, r);
    EXPECT_FALSE(machine().text_cursor.shown);
    r.ax = 0x1100;
    interrupt_call(0x18, r);
    EXPECT_TRUE(machine().text_cursor.shown);
    r.ax = 0x1300;
    // DX is a byte offset and a cell has two bytes: row 3, column 7 is cell 247, so DX is 494.
    r.dx = 2 * (3 * kTextColumns + 7);
    interrupt_call(0x18, r);
    EXPECT_EQ(cursor(), std::make_pair(3, 7));
    r.dx = 0xFFFE;  // past the screen: still a cell of it
    interrupt_call(0x18, r);
    EXPECT_LT(machine().text_cursor.cell, pc98::kTextCells);
    // The console goes on from its own position.
    write("c");
    // Only two characters were written before, so c goes to column 2 and the cursor follows to
    // cell 3; the BIOS call moved the CRT's cursor and not the console's position.
    EXPECT_EQ(machine().text_cursor.cell, 3);
}

// A double-byte character typed at the prompt stands there as typed.
TEST_F(TextConsoleTest, LineInputEchoesADoubleByteCharacterWhole) {
    write("> ");
    machine().keyboard->type_text(kDo + "5\r");
    EXPECT_EQ(console().edit_line(5), kDo + "5");
    EXPECT_EQ(row(0), "> " + kDo + "5");
    EXPECT_EQ(code(0, 2), 0x4904) << "both halves of ど";
    EXPECT_EQ(code(0, 3), 0x4984);
}

TEST_F(TextConsoleTest, LineInputEchoesAndErasesFullAndHalfWidth) {
    write("> ");
    // The first backspace removes the 1 and the second removes ど whole, both bytes and both cells.
    // Escape then drops the x, marks the spot with a backslash and starts afresh on the next row,
    // so only 5 is returned. "x\x1B" and "5\r" are separate literals because 5 is a hex digit.
    machine().keyboard->type_text(kDo + "1" + "\x08" + "\x08" + "x\x1B" "5\r");
    std::string line = console().edit_line(5);
    EXPECT_EQ(line, "5");
    EXPECT_EQ(row(0), "> x\\");
    EXPECT_EQ(row(1), "5");
    EXPECT_EQ(code(0, 4), 0x20) << "the erased full-width character left a half";
}

// Bad streams never write a byte outside the VRAM's cells: canaries fill the
// rest of its window, and the memory around it.
TEST_F(TextConsoleTest, BadStreamsStayInsideTheCells) {
    // Addresses just past the last code word and the last attribute word. The ranges are
    // half-open, each end being the first address not checked in it.
    const uint32_t codes_end = pc98::text_code_address(pc98::kTextCells);
    const uint32_t attributes_end = pc98::text_attribute_address(pc98::kTextCells);
    std::vector<std::pair<uint32_t, uint32_t>> canary_ranges = {
        {0x9F000, pc98::kTextVramFirst}, {codes_end, pc98::kTextAttributeBase},
        {attributes_end, pc98::kTextVramLast + 1}, {pc98::kTextVramLast + 1, 0xA5000}};
    for (auto [first, end] : canary_ranges) {
        for (uint32_t a = first; a < end; ++a) machine().ram()[a] = 0x5A;
    }
    // Attribute words keep their high byte 00h.
    std::string streams[] = {
        "\x1B[>1h\x1B[25;80H" + kDo + kDo,          // a full-width character in the very last cell
        "\x1B[25;79H" + kDo + "\x1B[25;80H\x0C\x0C",  // over the last two cells, then past them
        "\x1B[99;99H\x1B[K\x1B[J\x1B[1J\x1B[2K\x1B" "D\x1B" "E\x1BM\x1B=\xFF\xFFZ\t\t\t",
        "\x1B[>1l\x1B[24;80H\x82\x82\x82\x1B[" + std::string(200, '9') + "H\x1B[" + std::string(300, ';') + "m",
        "\x1B*\x1B[2J\x1A\x1E\x0B\x08\x08\x1B[s\x1B[99;99H\x1B[u\x1B=",
    };
    // State carries over from stream to stream: the key line hidden by the first stays hidden
    // until the fourth shows it again, and the last ends inside ESC =, which takes the first two #
    // of the loop below as its row and column.
    for (const std::string& s : streams) write(s);
    // Forty lots of about 80 cells overflow the 1,920 cells of text and force scrolling. 0xFC is a
    // lead byte and # no valid trail, so each following lot also meets a cut pair.
    for (int n = 0; n < 40; ++n) write(std::string(79, '#') + "\xFC");
    for (auto [first, end] : canary_ranges) {
        for (uint32_t a = first; a < end; ++a) ASSERT_EQ(machine().ram()[a], 0x5A) << std::hex << "at " << a;
    }
    for (int cell = 0; cell < pc98::kTextCells; ++cell) {
        // The canaries cannot cover this byte, as it lies inside the cells' own attribute words.
        ASSERT_EQ(machine().ram()[pc98::text_attribute_address(cell) + 1], 0) << "cell " << cell;
    }
    EXPECT_LT(machine().text_cursor.cell, pc98::kTextCells);
}

}  // namespace
