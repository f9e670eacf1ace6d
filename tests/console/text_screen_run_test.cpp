// The text screen as the whole program leaves it on the machine: the banner
// and the prompt as cells, the function-key line before, during and after a
// run, the screen scrolled by many answers, and the cursor around a session.
#include <string>
#include <vector>

#include "platform/pc98/console_device.h"
#include "platform/pc98/display.h"
#include "platform/pc98/text_screen.h"
#include "platform/pc98/text_vram.h"
#include "support/program_run.h"
#include "support/program_text.h"

namespace {

using pc98::kTextColumns;

// どれだけ計測しますか？[mm[:ss...]] ([Ret]で終了) >
const std::string kPrompt =
    "\x82\xC7\x82\xEA\x82\xBE\x82\xAF\x8Cv\x91\xAA\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81H[mm[:ss...]] ([Ret]\x82\xC5"
    "\x8FI\x97\xB9) >";
// The 11 double-width characters take 22 cells and the 28 ASCII ones take one each: 22 + 28 = 50.
// In Shift-JIS that is also the byte length, so string offsets and columns agree.
constexpr int kPromptCells = 50;

// Cells are read straight from the machine's text memory. Rows and columns count from 0, and cell
// r * kTextColumns + c holds row r, column c.
class TextScreenRunTest : public ProgramTest {
protected:
    // Trailing blanks are not part of the string, so a blank row reads as "".
    std::string row(int r) { return pc98::text_row_shift_jis(machine(), r); }
    uint16_t code(int r, int c) { return machine().read16(pc98::text_code_address(r * kTextColumns + c)); }
    uint8_t attribute(int r, int c) { return machine().read8(pc98::text_attribute_address(r * kTextColumns + c)); }
    // Both conditions are needed: with the text layer hidden or the graphics on, the machine
    // counts as being in a session.
    bool at_prompt() { return machine().text_layer_shown && !machine().display->graphics_on(); }

    // Row 24 as the program finds it at each stage.
    struct Screen {
        std::string key_row;
        bool key_line_shown;
        int cursor_cell;
        bool cursor_shown;
    };
    // Returns copies, so a screen taken before run() can be compared with one taken after it. The
    // values must stand in the order of Screen's members.
    Screen screen() {
        return Screen{row(24), machine().console->function_key_line_shown(), machine().text_cursor.cell,
                      machine().text_cursor.shown};
    }
    // The array type admits only literals of five bytes and the closing 0, and the 0 is not
    // copied. The definition is read first so that the key's other settings survive.
    void set_label(int key, const char (&label)[6]) {
        pc98::KeyDefinition k = machine().console->key_definition(key);
        std::copy_n(label, 5, k.label.begin());
        machine().console->set_key_definition(key, k);
    }
};

TEST_F(TextScreenRunTest, BannerAndPromptStandAsCellsWithTheCursorAfterThePrompt) {
    std::vector<Screen> at_prompt;
    std::vector<std::string> rows;
    machine().idle_observers.push_back([&] {
        // The observer is called again at later waits; only the first one, with the prompt still
        // unanswered, is recorded and checked.
        if (!rows.empty()) return;
        for (int r = 0; r < 3; ++r) rows.push_back(row(r));
        at_prompt.push_back(screen());
        for (int c = 0; c < kPromptCells; ++c) EXPECT_EQ(attribute(1, c), 0xE1) << "column " << c;
        // ど, 計 and ？ as JIS over two cells; ASCII in one.
        EXPECT_EQ(code(1, 0), pc98::jis_left_cell(0x2449));
        EXPECT_EQ(code(1, 1), pc98::jis_right_cell(0x2449));
        // Four double-width characters come before this one, hence column 8; ten come before the
        // question mark, hence column 20.
        EXPECT_EQ(code(1, 8), pc98::jis_left_cell(0x3757));
        EXPECT_EQ(code(1, 9), pc98::jis_right_cell(0x3757));
        EXPECT_EQ(code(1, 20), pc98::jis_left_cell(0x2129));
        EXPECT_EQ(code(1, 21), pc98::jis_right_cell(0x2129));
        EXPECT_EQ(code(1, 22), '[');
        EXPECT_EQ(code(1, 49), '>');
    });
    // Return alone ends the program with status 0; each script here closes with it.
    answer_at(100, "");
    EXPECT_EQ(run({}), 0);

    // Stops before at_prompt[0] is read: both vectors are filled in the same observer call, so
    // three rows mean one screen.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], kBanner.substr(0, kBanner.size() - 2));
    EXPECT_EQ(rows[1], kPrompt);
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(at_prompt[0].cursor_cell, kTextColumns + kPromptCells);
    EXPECT_TRUE(at_prompt[0].cursor_shown);
}

TEST_F(TextScreenRunTest, KeyLineShowsTheUsersLabelsBeforeAndAfterAndNothingWhileTheProgramRuns) {
    set_label(1, "MINE ");
    set_label(6, "\x8Cv\x91\xAA ");  // 計測
    const Screen before = screen();
    EXPECT_TRUE(before.key_line_shown);
    EXPECT_EQ(before.key_row.substr(4, 5), "MINE ");
    EXPECT_EQ(before.key_row.substr(42, 5), "\x8Cv\x91\xAA ");

    std::vector<Screen> waiting;
    machine().idle_observers.push_back([&] { waiting.push_back(screen()); });
    answer_at(100, "0:01");
    // The one-second countdown runs on into overtime, so ESC has to end the session before the
    // closing answer.
    escape_at(2500);
    answer_at(3000, "");
    EXPECT_EQ(run({}), 0);

    // Without enough samples the loop below would pass having checked little or nothing.
    ASSERT_GE(waiting.size(), 3u);
    for (const Screen& s : waiting) {
        EXPECT_FALSE(s.key_line_shown);
        EXPECT_EQ(s.key_row, "") << "row 24 while the program runs";
    }
    const Screen after = screen();
    EXPECT_TRUE(after.key_line_shown);
    EXPECT_EQ(after.key_row, before.key_row);
    // key_row holds characters only, so the attribute is checked apart. It differs from the
    // prompt's 0xE1 in bit 2.
    EXPECT_EQ(attribute(24, 4), 0xE5);
}

TEST_F(TextScreenRunTest, ManyAnswersScrollTheScreenAndTheKeyLineComesBackBelowThem) {
    // The banner, 30 refused prompts, the last prompt and the cursor's line make 33 lines. Rows 0
    // to 23 hold 24 of them, so the banner and eight prompts are gone and 22 refused ones remain,
    // in rows 0 to 21.
    for (int i = 0; i < 30; ++i) answer_at(100 + 100 * i, "100");  // refused, asked again
    answer_at(5000, "");
    EXPECT_EQ(run({}), 0);

    // The banner and the first answers went off the top; the last prompt
    // stands above the line the end left, the key line below.
    for (int r = 0; r <= 21; ++r) EXPECT_EQ(row(r), kPrompt + "100") << "row " << r;
    EXPECT_EQ(row(22), kPrompt);
    EXPECT_EQ(row(23), "");
    EXPECT_TRUE(machine().console->function_key_line_shown());
    EXPECT_EQ(row(24).substr(4, 3), " f1");
    EXPECT_EQ(row(24).substr(70), " f10");
    EXPECT_EQ(machine().text_cursor.cell, 23 * kTextColumns);
}

TEST_F(TextScreenRunTest, CursorIsHiddenWhileTheDigitsShowAndBackAtTheNextPrompt) {
    struct Seen {
        bool graphics;
        bool cursor_shown;
        int cursor_cell;
    };
    std::vector<Seen> seen;
    machine().idle_observers.push_back([&] {
        // Sampled at each wait, since the cursor's state during the session can't be read once
        // run() has returned.
        seen.push_back(Seen{!at_prompt(), machine().text_cursor.shown, machine().text_cursor.cell});
    });
    answer_at(100, "0:05");
    escape_at(2500);
    answer_at(3000, "");
    EXPECT_EQ(run({}), 0);

    size_t in_session = 0, prompts_after = 0;
    for (const Seen& s : seen) {
        if (s.graphics) {
            ++in_session;
            EXPECT_FALSE(s.cursor_shown);
        } else if (in_session > 0) {
            // Waits at the first prompt come while in_session is still 0 and are left out, as the
            // cursor stands a row higher there.
            ++prompts_after;
            EXPECT_TRUE(s.cursor_shown);
            EXPECT_EQ(s.cursor_cell, 2 * kTextColumns + kPromptCells) << "after the second prompt";
        }
    }
    // Both counts must be above 0, or the checks in the loop never ran.
    EXPECT_GT(in_session, 0u);
    EXPECT_GT(prompts_after, 0u);
    // The machine's cursor and the console's own record of it are separate states, and both must
    // say shown at the end.
    EXPECT_TRUE(machine().text_cursor.shown);
    EXPECT_TRUE(machine().console->cursor_shown());
}

}  // namespace
