// Console output and text-screen control, and the console device behind it:
// the key take-over and restore, the console sequences past a redirection,
// the text layer, Ctrl-C, vectors, and the console's key table.
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/keyboard.h"
#include "support/machine_fixture.h"

namespace {

using pc98::Pc98Key;

// calls() returns the device's own log by reference, so a test interested in later calls notes the
// size first and counts from there.
class ConsoleTest : public MachineTest {
protected:
    pc98::ConsoleDevice& console() { return *machine().console; }
    pc98::Keyboard& keyboard() { return *machine().keyboard; }
    const std::vector<pc98::ConsoleFunctionCall>& calls() { return console().console_calls; }

    // The bytes a program reads for one press, through MS-DOS 07h.
    std::string bytes_of_press(Pc98Key key, uint8_t shift_bits = 0) {
        // Drains until nothing is ready, since one press of a table key can send several bytes.
        // Bytes left over from an earlier press would come back too.
        keyboard().press(key, shift_bits);
        std::string got;
        while (keyboard().byte_ready()) {
            Registers r{};
            r.ax = 0x0700;
            interrupt_call(0x21, r);
            got.push_back(static_cast<char>(r.al()));
        }
        return got;
    }
};

// Key 3 is redefined before the table is recorded, so the saved copy has to hold a real change and
// not just the defaults.
TEST_F(ConsoleTest, SaveTakesTheUsersTableAndSetsEveryKeyInOrder) {
    pc98::KeyDefinition mine;
    mine.label = {{'M', 'I', 'N', 'E', ' '}};
    mine.bytes = "dir\r";
    console().set_key_definition(3, mine);
    std::vector<uint8_t> users = console().key_table_bytes();

    function_keys_save_and_clear();

    EXPECT_EQ(console_function_key_flags(), 3);
    EXPECT_EQ(std::vector<uint8_t>(console_saved_function_keys(), console_saved_function_keys() + 786), users);
    ASSERT_EQ(calls().size(), 2u + 56u);
    // CL selects the console function: 0Fh the key switch, 0Ch the table read, 0Dh a definition.
    // The read must come before the first 0Dh, or the copy would hold the new 7Fh codes instead of
    // the user's keys.
    EXPECT_EQ(calls()[0].cl, 0x0F);
    EXPECT_EQ(calls()[0].ax, 0);
    EXPECT_EQ(calls()[1].cl, 0x0C);
    EXPECT_EQ(calls()[1].ax, 0xFF);
    // Key n follows the switch and the read, so key 1 is at index 2 and key 56 at index 57, the
    // last of the 58 calls.
    for (uint16_t n = 1; n <= 56; ++n) {
        EXPECT_EQ(calls()[1 + n].cl, 0x0D);
        EXPECT_EQ(calls()[1 + n].ax, n);
        const pc98::KeyDefinition& k = console().key_definition(n);
        EXPECT_EQ(k.bytes, std::string({'\x7F', static_cast<char>(n)})) << "key " << n;
        if (n <= 20) {
            EXPECT_EQ(std::string(k.label.begin(), k.label.end()), "     ") << "key " << n;
        }
    }
    EXPECT_EQ(console().key_switch_log, std::vector<uint16_t>{0});
}

// After the first save the table holds 7Fh codes; reading it again would overwrite the user's
// definitions in the copy, and no restore could bring them back.
TEST_F(ConsoleTest, SecondSaveKeepsTheFirstCopyButSetsTheKeysAgain) {
    std::vector<uint8_t> users = console().key_table_bytes();
    function_keys_save_and_clear();
    // Something changes a key between the two saves.
    console().set_key_definition(1, pc98::KeyDefinition{{{'X', ' ', ' ', ' ', ' '}}, "x"});
    size_t before = calls().size();

    function_keys_save_and_clear();

    EXPECT_EQ(console_function_key_flags(), 3);
    EXPECT_EQ(std::vector<uint8_t>(console_saved_function_keys(), console_saved_function_keys() + 786), users);
    ASSERT_EQ(calls().size() - before, 1u + 56u);  // the switch and the keys, no read
    for (size_t i = before; i < calls().size(); ++i) EXPECT_NE(calls()[i].cl, 0x0C);
    EXPECT_EQ(console().key_definition(1).bytes, "\x7F\x01");
}

// The whole table goes back in one call, and only then the switch returns to 1. The flags drop
// from 3 to 2: the low bit is cleared while the copy is still held.
TEST_F(ConsoleTest, RestoreGivesTheUsersTableBackAndCanSendItAgain) {
    pc98::KeyDefinition mine{{{'E', 'D', ' ', ' ', ' '}}, "ed\r"};
    console().set_key_definition(10, mine);
    std::vector<uint8_t> users = console().key_table_bytes();
    function_keys_save_and_clear();
    size_t before = calls().size();

    function_keys_restore();

    EXPECT_EQ(console_function_key_flags(), 2);
    EXPECT_EQ(console().key_table_bytes(), users);
    ASSERT_EQ(calls().size() - before, 2u);
    EXPECT_EQ(calls()[before].cl, 0x0D);
    EXPECT_EQ(calls()[before].ax, 0xFF);
    EXPECT_EQ(calls()[before + 1].cl, 0x0F);
    EXPECT_EQ(calls()[before + 1].ax, 1);
    EXPECT_EQ(console().key_switch_log, (std::vector<uint16_t>{0, 1}));

    // A restore without a new save sends the held copy once more.
    console().set_key_definition(10, pc98::KeyDefinition{});
    function_keys_restore();
    EXPECT_EQ(console_function_key_flags(), 2);
    EXPECT_EQ(console().key_table_bytes(), users);
}

// Without a save there is no copy, and sending one anyway would overwrite the user's keys with
// whatever the buffer holds.
TEST_F(ConsoleTest, RestoreWithoutSaveMakesNoConsoleCallAtAll) {
    std::vector<uint8_t> table = console().key_table_bytes();
    function_keys_restore();
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(console().key_switch_log.empty());
    EXPECT_EQ(console_function_key_flags(), 0);
    EXPECT_EQ(console().key_table_bytes(), table);
}

// The shift state picks the table number: F3 is 3 and with Shift 13 (0Dh), up is 25 (19h), and
// Ctrl with VF5 is 56 (38h), the last key.
TEST_F(ConsoleTest, TakenOverKeysSendTheirNumberAfter7F) {
    // Before the take-over a key sends what the user defined.
    EXPECT_EQ(bytes_of_press(Pc98Key::kF3), console().key_definition(3).bytes);
    function_keys_save_and_clear();
    EXPECT_EQ(bytes_of_press(Pc98Key::kF3), "\x7F\x03");
    EXPECT_EQ(bytes_of_press(Pc98Key::kUp), "\x7F\x19");
    EXPECT_EQ(bytes_of_press(Pc98Key::kF3, pc98::shift::kShift), "\x7F\x0D");
    EXPECT_EQ(bytes_of_press(Pc98Key::kHomeClr, pc98::shift::kShift), "\x7F\x1F");
    EXPECT_EQ(bytes_of_press(Pc98Key::kVf5, pc98::shift::kCtrl), "\x7F\x38");
    // ESC is not a table key.
    EXPECT_EQ(bytes_of_press(Pc98Key::kEsc), "\x1B");
}

// Table lookup happens at the read, not at the press. F1 is pressed under the user's table, yet
// its first byte is 7Fh; the key number is left unread.
TEST_F(ConsoleTest, AKeyPressedBeforeTheTakeOverSendsTheDefinitionItFindsWhenRead) {
    keyboard().press(Pc98Key::kF1);
    function_keys_save_and_clear();
    Registers r{};
    r.ax = 0x0700;
    interrupt_call(0x21, r);
    EXPECT_EQ(r.al(), 0x7F);
}

struct SequenceCase {
    const char* name;
    void (*before)();  // puts the opposite state first, so the sequence has something to change
    void (*operation)();
    const char* bytes;
    bool cursor_shown;
    bool key_line_shown;
};

class ConsoleSequenceTest : public ConsoleTest, public ::testing::WithParamInterface<SequenceCase> {};

// Control sequences bypass the redirection; otherwise they would land in the file and leave the
// screen as it was. The message takes the other way and reaches only the sink.
TEST_P(ConsoleSequenceTest, ReachesTheConsoleDeviceWhileStandardOutputIsRedirected) {
    const SequenceCase& c = GetParam();
    std::string redirected;
    dos().stdout_redirected = true;
    dos().stdout_sink = [&](const uint8_t* b, size_t n) { redirected.append(reinterpret_cast<const char*>(b), n); };
    c.before();
    // Drops what before() sent, leaving only the bytes of the operation to compare.
    console().output_log.clear();

    c.operation();
    console_write("message\r\n");

    EXPECT_EQ(console().output_log, c.bytes);
    EXPECT_EQ(console().cursor_shown(), c.cursor_shown);
    EXPECT_EQ(console().function_key_line_shown(), c.key_line_shown);
    EXPECT_EQ(redirected, "message\r\n");
}

// A final h hides and a final l shows; >5 is the cursor and >1 the key line.
INSTANTIATE_TEST_SUITE_P(
    All, ConsoleSequenceTest,
    ::testing::Values(SequenceCase{"CursorHide", &cursor_show, &cursor_hide, "\x1B[>5h", false, true},
                      SequenceCase{"CursorShow", &cursor_hide, &cursor_show, "\x1B[>5l", true, true},
                      SequenceCase{"KeyLineHide", &function_key_line_show, &function_key_line_hide, "\x1B[>1h", true, false},
                      SequenceCase{"KeyLineShow", &function_key_line_hide, &function_key_line_show, "\x1B[>1l", true, true}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// The result counts bytes, not characters: two double-byte characters with CR LF make 6.
TEST_F(ConsoleTest, MessagesFollowStandardOutputAndKeepTheirBytes) {
    const char* text = "\x82\xC7\x82\xEA\r\n";  // どれ
    EXPECT_EQ(console_write(text), 6);
    EXPECT_EQ(console().output_log, text);
    EXPECT_EQ(dos().stdout_log, text);

    std::string long_text(5000, 'x');
    EXPECT_EQ(console_write(long_text.c_str()), 5000);
    EXPECT_EQ(dos().stdout_log.size(), 6u + 5000u);
}

// The device acts on >5h and >5l itself and reports false, then true. The >3l sequence is also
// kept from the host but reports nothing, while ESC[2J passes through whole.
TEST_F(ConsoleTest, UnknownSequencesAndTextGoOnToTheHost) {
    std::string host;
    std::vector<bool> cursor;
    console().host_output = [&](uint8_t b) { host.push_back(static_cast<char>(b)); };
    console().host_cursor = [&](bool shown) { cursor.push_back(shown); };
    for (char c : std::string("a\x1B[2J\x1B[>5hb\x1B[>3lc\x1B[>5l")) console().write_byte(static_cast<uint8_t>(c));
    EXPECT_EQ(host, "a\x1B[2Jbc");
    EXPECT_EQ(cursor, (std::vector<bool>{false, true}));
}

// Turning the layer off hides the text without sending console bytes, so the log keeps only what
// was written.
TEST_F(ConsoleTest, TextLayerOffAndOn) {
    EXPECT_TRUE(machine().text_layer_shown);
    console_write("kept");
    text_layer_off();
    EXPECT_FALSE(machine().text_layer_shown);
    text_layer_on();
    EXPECT_TRUE(machine().text_layer_shown);
    EXPECT_EQ(console().output_log, "kept");
}

// The second exchange puts the old handler back, and its result confirms that the first one stored
// the new address.
TEST_F(ConsoleTest, VectorExchangeReturnsTheOldHandlerAndPutsTheNewOne) {
    FarAddress old = machine().vector(0x08);
    FarAddress mine = far_address(0x1234, 0x5678);
    EXPECT_TRUE(far_equal(vector_exchange(0x08, mine), old));
    EXPECT_TRUE(far_equal(machine().vector(0x08), mine));
    EXPECT_TRUE(far_equal(vector_exchange(0x08, old), mine));
}

// A program that asks for a line and records whether it got past the call.
bool got_past_input = false;
// Two header bytes, for capacity and count, and six for the line with its Return.
uint8_t answer[8];
uint8_t answer_length = 0;
// Set before the run, because the program is a plain function and shares its state with the test
// through these globals.
bool ignore_break = false;
int asking_program(int, char**) {
    if (ignore_break) break_ignore();
    answer_length = line_input(answer, 6);
    got_past_input = true;
    return 0;
}

// Ctrl-C is queued ahead of the digits. The default handler ends the process inside line_input;
// with break_ignore the read goes on and answers 2, with the Return stored but not counted.
TEST_F(ConsoleTest, CtrlCEndsTheProcessUnlessIgnored) {
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "break_ignore" : "default handler");
        // The first round leaves 12 and Return unread, so the second starts from a fresh machine.
        power_up();
        ignore_break = ignore;
        got_past_input = false;
        answer_length = 0;
        FarAddress dos_break = machine().vector(0x23);
        keyboard().type_byte('c', pc98::shift::kCtrl);
        keyboard().type_text("12\r");
        dos().run(&asking_program, "C:\\VELMOX.EXE", {});
        EXPECT_EQ(got_past_input, ignore);
        if (ignore) {
            EXPECT_EQ(answer_length, 2);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(answer + 2), 3), "12\r");
        }
        // MS-DOS puts its own handler back when the process ends.
        EXPECT_TRUE(far_equal(machine().vector(0x23), dos_break));
    }
}

TEST_F(ConsoleTest, StopKeyIsABreakToo) {
    break_ignore();
    size_t breaks = 0;
    FarAddress counting{0x0200, 0xF800};
    machine().install_handler(counting, [&](Registers&) { ++breaks; });
    // Set after break_ignore so that this handler is the one called. It simply returns, and
    // line_input goes on to the 7.
    machine().set_vector(0x23, counting);
    keyboard().press(Pc98Key::kStop);
    keyboard().type_text("7\r");
    uint8_t record[8];
    EXPECT_EQ(line_input(record, 6), 1);
    EXPECT_EQ(breaks, 1u);
}

// --- the console's key table through INT DCh -----------------------------------

TEST_F(ConsoleTest, OneKeyDefinitionRoundTripsThroughIntDC) {
    // FEh opens a definition with a label: five label bytes, then the key's string up to the zero.
    uint8_t set[] = {0xFE, 'L', 'A', 'B', 'E', 'L', 'a', 'b', 0x00};
    Registers r{};
    r.cx = 0x0D;
    r.ax = 7;
    interrupt_call_with_data(0xDC, r, set, sizeof set, DataFlow::kToCall);
    EXPECT_EQ(console().key_definition(7).bytes, "ab");

    uint8_t got[20];
    std::memset(got, 0xAA, sizeof got);
    r = Registers{};
    r.cx = 0x0C;
    r.ax = 7;
    interrupt_call_with_data(0xDC, r, got, sizeof got, DataFlow::kFromCall);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 9), std::vector<uint8_t>(set, set + 9));
    EXPECT_EQ(got[9], 0xAA);  // nothing written past the definition

    // A string longer than the slot is cut, not spilled into the next key.
    uint8_t long_def[] = {'1', '2', '3', '4', '5', '6', '7', 0x00};
    r = Registers{};
    r.cx = 0x0D;
    r.ax = 25;
    interrupt_call_with_data(0xDC, r, long_def, sizeof long_def, DataFlow::kToCall);
    EXPECT_EQ(console().key_definition(25).bytes, "12345");
    std::vector<uint8_t> table = console().key_table_bytes();
    console().set_key_table_bytes(table.data());
    EXPECT_EQ(console().key_definition(25).bytes, "12345");
    // Index 25 of the defaults is key 26, as that list counts from 0.
    EXPECT_EQ(console().key_definition(26).bytes, pc98::ConsoleDevice::default_key_definitions()[25].bytes);
}

TEST_F(ConsoleTest, AllKeysTableRoundTripsAndBadKeyNumbersAreReported) {
    auto defaults = console().key_table_bytes();
    // Twenty characters overfill the keys checked below, which are cut to 10, 5 and 15.
    // Neighbouring keys get different letters, so a wrong slot offset would show.
    for (int n = 1; n <= 56; ++n) console().set_key_definition(n, pc98::KeyDefinition{{{'k', ' ', ' ', ' ', ' '}}, std::string(20, static_cast<char>('A' + n % 26))});
    std::vector<uint8_t> full = console().key_table_bytes();
    console().set_key_table_bytes(defaults.data());
    console().set_key_table_bytes(full.data());
    EXPECT_EQ(console().key_table_bytes(), full);
    EXPECT_EQ(console().key_definition(1).bytes.size(), 10u);
    EXPECT_EQ(console().key_definition(21).bytes.size(), 5u);
    EXPECT_EQ(console().key_definition(56).bytes.size(), 15u);
    EXPECT_TRUE(machine().diagnostics.empty());

    // 57 is one past the last key.
    Registers r{};
    r.cx = 0x0D;
    r.ax = 57;
    interrupt_call(0xDC, r);
    EXPECT_EQ(machine().diagnostics.size(), 1u);
    EXPECT_EQ(console().key_table_bytes(), full);
}

}  // namespace
