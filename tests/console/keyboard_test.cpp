// Keyboard input: key_poll over the taken-over keys and the shift byte,
// line_input over MS-DOS 0Ah, and the MS-DOS console input under them
// (waiting on the test clock, Ctrl-C checks, input from a pipe).
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/keyboard.h"
#include "support/machine_fixture.h"

namespace {

using pc98::Pc98Key;
namespace shift = pc98::shift;

// Typed keys are queued or scheduled before the read, since a waiting read returns only when a
// byte is due on the machine's clock.
class KeyboardTest : public MachineTest {
protected:
    pc98::Keyboard& keyboard() { return *machine().keyboard; }
    std::string echoed() { return machine().console->output_log; }

    // line_input with canaries after the record; returns the line read.
    std::string read_line(uint8_t capacity, uint8_t* count = nullptr) {
        // Capacity can reach 255; two header bytes and a canary at index 257 still fit.
        uint8_t record[260];
        std::memset(record, 0xCC, sizeof record);
        uint8_t n = line_input(record, capacity);
        if (count) *count = n;
        EXPECT_EQ(record[0], capacity);
        EXPECT_EQ(record[1], n);
        // Return is stored but not counted, and the capacity includes it: with 6, a line has up to
        // five bytes, Return lands at index 7 at the latest and index 8 is the canary.
        EXPECT_EQ(record[2 + n], 0x0D);
        EXPECT_EQ(record[capacity + 2], 0xCC) << "written past the record";
        return std::string(reinterpret_cast<char*>(record + 2), n);
    }

    // Standard input redirected from these lines, then its end.
    void pipe_lines(std::vector<std::string> lines) {
        piped_ = std::move(lines);
        // Runs after pipe_lines has returned, so it reads from the member piped_ and keeps its own
        // position in next. Past the last line it answers kEnded each time.
        keyboard().line_source = [this, next = size_t{0}](std::string& line) mutable {
            if (next == piped_.size()) return pc98::Keyboard::LineStatus::kEnded;
            line = piped_[next++];
            return pc98::Keyboard::LineStatus::kLine;
        };
    }
    std::vector<std::string> piped_;

    // MS-DOS 06h with DL = FFh: a waiting byte in AL and the zero flag clear, or none.
    Registers direct_input() {
        Registers r{};
        r.ax = 0x0600;
        r.dx = 0x00FF;
        interrupt_call(0x21, r);
        return r;
    }

    uint8_t dos_input(uint8_t function) {
        Registers r{};
        r.ax = static_cast<uint16_t>(function << 8);
        interrupt_call(0x21, r);
        return r.al();
    }
};

// --- key_poll -------------------------------------------------------------------

struct PollCase {
    const char* name;
    // Selects key or byte; the other is ignored, as kEsc is in the Letter row.
    bool is_key;
    Pc98Key key;
    uint8_t byte;
    uint8_t shift_bits;
    uint16_t code;
};

class KeyPollTest : public KeyboardTest, public ::testing::WithParamInterface<PollCase> {};

// The take-over comes first because key_poll needs 7Fh and a number, not the user's strings. The
// second poll shows that no byte was left behind.
TEST_P(KeyPollTest, GivesTheKeyCode) {
    const PollCase& c = GetParam();
    function_keys_save_and_clear();
    if (c.is_key) {
        keyboard().press(c.key, c.shift_bits);
    } else {
        keyboard().type_byte(c.byte, c.shift_bits);
    }
    EXPECT_EQ(key_poll(), c.code);
    EXPECT_EQ(key_poll(), kNoKey);
}

// Function keys give 0100h plus their number: Shift with F10 is number 20, so 0114h. Cursor keys
// get codes by shift state instead: Caps Lock leaves up at 0005h, while Ctrl with left gives
// 0213h.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyPollTest,
    ::testing::Values(PollCase{"Esc", true, Pc98Key::kEsc, 0, 0, 0x001B},
                      PollCase{"Letter", false, Pc98Key::kEsc, 'a', 0, 0x0061},
                      PollCase{"ShiftRollUp", true, Pc98Key::kRollUp, 0, shift::kShift, 0x001A},
                      PollCase{"CtrlLeft", true, Pc98Key::kLeft, 0, shift::kCtrl, 0x0213},
                      PollCase{"ShiftCtrlLeft", true, Pc98Key::kLeft, 0, shift::kShift | shift::kCtrl, 0x0100},
                      PollCase{"CapsLockUp", true, Pc98Key::kUp, 0, shift::kCapsLock, 0x0005},
                      PollCase{"KanaLockShiftDel", true, Pc98Key::kDel, 0, shift::kKanaLock | shift::kShift, 0x0014},
                      PollCase{"GrphDown", true, Pc98Key::kDown, 0, shift::kGrph, 0x0318},
                      PollCase{"Help", true, Pc98Key::kHelp, 0, 0, 0x0100},
                      PollCase{"ShiftHomeClr", true, Pc98Key::kHomeClr, 0, shift::kShift, 0x0000},
                      PollCase{"F3", true, Pc98Key::kF3, 0, 0, 0x0103},
                      PollCase{"ShiftF10", true, Pc98Key::kF10, 0, shift::kShift, 0x0114},
                      PollCase{"Vf1", true, Pc98Key::kVf1, 0, 0, 0x0120},
                      PollCase{"CtrlVf5", true, Pc98Key::kVf5, 0, shift::kCtrl, 0x0138}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return std::string(info.param.name); });

// An empty poll may let the clock run, but must stop at the next scripted key or that key would be
// seen late. The limit of ten ends the loop if the clock never gets there.
TEST_F(KeyboardTest, EmptyPollsAnswerNoKeyAndIdleOnlyUpToTheNextScriptedKey) {
    uint64_t key_at = machine().now() + machine().clock_hz() / 4;
    keyboard().press_at(key_at, Pc98Key::kEsc);
    // A loop polling as fast as it can: the machine idles, never past the key.
    int empty_polls = 0;
    uint16_t code = kNoKey;
    while ((code = key_poll()) == kNoKey && ++empty_polls < 10) EXPECT_LE(machine().now(), key_at);
    EXPECT_EQ(code, kKeyEscape);
    EXPECT_EQ(machine().now(), key_at);

    keyboard().idle_on_empty_poll = false;
    uint64_t before = machine().now();
    EXPECT_EQ(key_poll(), kNoKey);
    EXPECT_EQ(key_poll(), kNoKey);
    EXPECT_EQ(machine().now(), before);
}

// The caller must join lead and trail byte itself. The high byte stays zero, so 82h is not
// sign-extended to FF82h.
TEST_F(KeyboardTest, ShiftJisCharacterComesAsTwoCodes) {
    keyboard().type_text("\x82\xA0");  // あ
    EXPECT_EQ(key_poll(), 0x0082);
    EXPECT_EQ(key_poll(), 0x00A0);
    EXPECT_EQ(key_poll(), kNoKey);
}

// A poll normally returns at once, but after 7Fh it must wait for the number: here 19h, which is
// 25, three seconds later.
TEST_F(KeyboardTest, LoneSevenFWaitsForTheNextByteAsKeyNumber) {
    uint64_t later = machine().now() + 3 * uint64_t{machine().clock_hz()};
    keyboard().type_byte(0x7F);
    keyboard().type_byte_at(later, 0x19);  // the next byte, three seconds on
    EXPECT_EQ(key_poll(), 0x0005);          // taken as the up key, no shift held
    EXPECT_GE(machine().now(), later);
}

// Nothing is queued or scheduled, so the wait could never end; the machine throws instead.
TEST_F(KeyboardTest, LoneSevenFWithNothingEverComingIsAFaultNotAHang) {
    keyboard().type_byte(0x7F);
    EXPECT_THROW(key_poll(), pc98::MachineFault);
}

// --- line_input ---------------------------------------------------------------------

struct LineCase {
    const char* name;
    uint8_t capacity;
    const char* typed;
    const char* line;
};

class LineInputTest : public KeyboardTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineInputTest, EditsAndKeepsToTheCapacity) {
    const LineCase& c = GetParam();
    // Return has to be part of the typed text, or line_input would go on waiting.
    keyboard().type_text(c.typed);
    EXPECT_EQ(read_line(c.capacity), c.line);
}

// With capacity 4, 1234 keeps 123, backspace removes the 3 and 5 makes 125. A double-byte
// character is refused whole when only one byte is free, and the 3 after it still fits. Some
// literals are split because a hex escape would swallow the digit that follows.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineInputTest,
    ::testing::Values(LineCase{"Plain", 6, "1:30\r", "1:30"},
                      LineCase{"ImmediateReturn", 6, "\r", ""},
                      LineCase{"AtMostCapacityLessOne", 6, "1234567\r", "12345"},
                      LineCase{"CapacityOneTakesOnlyReturn", 1, "9\r", ""},
                      LineCase{"Backspace", 6, "12\b3\r", "13"},
                      LineCase{"BackspaceOnEmptyLine", 6, "\b\b7\r", "7"},
                      LineCase{"BackspaceAfterFullLine", 4, "1234\b5\r", "125"},
                      LineCase{"EscCancelsTheLine", 6, "99\x1B" "5\r", "5"},
                      LineCase{"BackspaceTakesAWholeDoubleByteCharacter", 6, "1\x82\xA0\b2\r", "12"},
                      LineCase{"DoubleByteCharacterThatDoesNotFit", 4, "12\x82\xA0" "3\r", "123"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Capacity 3 holds two characters, so the third only beeps. Backspace steps back, writes a space
// over the 2 and steps back again; the Return is not echoed.
TEST_F(KeyboardTest, LineInputEchoesAndBeepsAtTheCapacity) {
    keyboard().type_text("123\b4\r");
    read_line(3);
    EXPECT_EQ(echoed(), "12\a\b \b4\r");
}

int timer_ticks = 0;
void counting_timer(Registers&) {
    ++timer_ticks;
    // Ends the interrupt at the controller; without this no further timer interrupt would arrive.
    port_out(0x00, 0x20);
}

TEST_F(KeyboardTest, WaitingInputKeepsTimerInterruptsComing) {
    Registers r{};
    FarAddress h = handler_address(&counting_timer);
    r.ax = 0x2508;
    r.ds = h.segment;
    r.dx = h.offset;
    interrupt_call(0x21, r);
    port_out(0x77, 0x36);
    // The divisor goes to one port as low byte, then high byte: 2458 is sent as 9Ah, 09h.
    port_out(0x71, static_cast<uint8_t>(2458 & 0xFF));
    port_out(0x71, static_cast<uint8_t>(2458 >> 8));
    // Clears only bit 0 of the interrupt mask, the timer's. The handler is already in place by
    // then.
    port_out(0x02, static_cast<uint8_t>(port_in(0x02) & ~1));
    timer_ticks = 0;

    // Two seconds at about a thousand ticks each give 2000, with ten either way allowed.
    keyboard().type_text_at(machine().now() + 2 * uint64_t{machine().clock_hz()}, "5\r");
    EXPECT_EQ(read_line(6), "5");
    EXPECT_GE(timer_ticks, 1990);  // about a thousand a second while the prompt waited
    EXPECT_LE(timer_ticks, 2010);
}

TEST_F(KeyboardTest, WaitingInputWithNothingToComeIsAFault) {
    uint8_t record[8];
    EXPECT_THROW(line_input(record, 6), pc98::MachineFault);
}

// --- MS-DOS console input under them ---------------------------------------------------

TEST_F(KeyboardTest, CtrlCIsCheckedBy01And08ButNotBy06And07) {
    size_t breaks = 0;
    FarAddress counting{0x0200, 0xF800};
    machine().install_handler(counting, [&](Registers&) { ++breaks; });
    machine().set_vector(0x23, counting);

    keyboard().type_text("\x03x\x03y\x03\x03");
    EXPECT_EQ(dos_input(0x08), 'x');  // the Ctrl-C before it went to INT 23h
    EXPECT_EQ(dos_input(0x01), 'y');
    EXPECT_EQ(breaks, 2u);
    EXPECT_EQ(dos_input(0x07), 0x03);
    Registers r = direct_input();
    EXPECT_EQ(r.al(), 0x03);
    EXPECT_FALSE(r.flags & kFlagZero);
    EXPECT_EQ(breaks, 2u);
    EXPECT_EQ(dos().stdout_log, "^C\r\n^C\r\ny");  // 01h echoes, 08h does not
}

// A press changes the byte only when it is read, so a program that looks right after a read gets
// the state for that key and not for a later one in the queue.
TEST_F(KeyboardTest, ShiftStateByteFollowsThePressBeingRead) {
    keyboard().press(Pc98Key::kUp, shift::kCtrl | shift::kCapsLock);
    keyboard().press(Pc98Key::kEsc);
    EXPECT_EQ(machine().ram()[pc98::kShiftStateAddress], 0);
    dos_input(0x07);
    EXPECT_EQ(machine().ram()[pc98::kShiftStateAddress], shift::kCtrl | shift::kCapsLock);
    dos_input(0x07);
    EXPECT_EQ(machine().ram()[pc98::kShiftStateAddress], 0);
}

// A line ending in the source is optional: 5 has none, 1:30 has CR LF, and neither puts any into
// the line returned.
TEST_F(KeyboardTest, PipedInputGivesALinePerAnswerAndThenEmptyAnswers) {
    pipe_lines({"5", "1:30\r\n"});
    EXPECT_EQ(read_line(6), "5");
    EXPECT_EQ(read_line(6), "1:30");
    EXPECT_EQ(read_line(6), "");
    EXPECT_EQ(read_line(6), "");
}

// MS-DOS reads redirected input for the calls that do not wait too: the
// poll takes the piped bytes, and at the end of the input finds none.
TEST_F(KeyboardTest, PollsAndStatusReadPipedInputAndFindNothingAtItsEnd) {
    pipe_lines({"5", "\x1b"});
    EXPECT_EQ(dos_input(0x0B), 0xFF) << "a line is there";
    // Each piped line reaches the poll as its bytes and one Return, without a line feed.
    for (uint16_t code : {uint16_t{'5'}, uint16_t{0x0D}, uint16_t{0x1B}, uint16_t{0x0D}}) {
        EXPECT_EQ(key_poll(), code);
    }
    EXPECT_EQ(dos_input(0x0B), 0x00) << "the end of the input";
    Registers r = direct_input();
    EXPECT_EQ(r.al(), 0);
    EXPECT_TRUE(r.flags & kFlagZero);
    EXPECT_EQ(read_line(6), "") << "a prompt after the end still gets an empty answer";
}

// kNotYet differs from kEnded: a later poll asks again, and the Esc is then found.
TEST_F(KeyboardTest, PollFindsNoKeyWhilePipedInputHasNoLineYet) {
    bool ready = false;
    keyboard().line_source = [&](std::string& line) {
        if (!ready) return pc98::Keyboard::LineStatus::kNotYet;
        line = "\x1b";
        return pc98::Keyboard::LineStatus::kLine;
    };
    EXPECT_EQ(key_poll(), kNoKey);
    EXPECT_EQ(dos_input(0x0B), 0x00);
    ready = true;
    EXPECT_EQ(key_poll(), 0x1B);
}

// The edited line is ac, CR, LF: four bytes for a buffer of three. The line feed waits for the
// next read, which answers 1.
TEST_F(KeyboardTest, StandardInputHandleReadsACookedLine) {
    keyboard().type_text("ab\bc\r");
    Registers r{};
    uint8_t buffer[3];
    r.ax = 0x3F00;
    r.bx = 0;
    r.cx = 3;
    interrupt_call_with_data(0x21, r, buffer, 3, DataFlow::kFromCall);
    EXPECT_EQ(r.ax, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "ac\r");
    r = Registers{};
    r.ax = 0x3F00;
    r.cx = 3;
    interrupt_call_with_data(0x21, r, buffer, 3, DataFlow::kFromCall);
    EXPECT_EQ(r.ax, 1);
    EXPECT_EQ(buffer[0], '\n');
}

}  // namespace
