// The PC-9801 keyboard as MS-DOS console input sees it: a buffer of key
// presses, the shift-state byte of the keyboard BIOS at 0000:053Ah, and the
// console's key definitions turning a function or editing key into the bytes
// it is currently defined to send.
//
// Presses come from the host (terminal, window) at once, or from a test script
// at machine times; a scripted press is a wake source, so that idle() on the
// test clock jumps straight to it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc98 {

class Machine;

// The keys that are not plain characters. Characters (letters, digits, the
// space, Shift-JIS bytes from the input method) go through type_byte().
enum class Pc98Key : uint8_t {
    kEsc,
    kReturn,
    kBackspace,
    kTab,
    kStop,      // break key: Ctrl-C for MS-DOS console input
    kRollUp,
    kRollDown,
    kIns,
    kDel,
    kUp,
    kLeft,
    kRight,
    kDown,
    kHomeClr,
    kHelp,
    kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10,
    kVf1, kVf2, kVf3, kVf4, kVf5,
};

// Bits of the shift-state byte at 0000:053Ah.
namespace shift {
constexpr uint8_t kShift = 0x01;
constexpr uint8_t kCapsLock = 0x02;
constexpr uint8_t kKanaLock = 0x04;
constexpr uint8_t kGrph = 0x08;
constexpr uint8_t kCtrl = 0x10;
}  // namespace shift

constexpr uint32_t kShiftStateAddress = 0x053A;

// Key number in the console's table (1..56) of a table key pressed with the
// given shift bits; 0 for keys the table does not define (ESC, Return, ...).
//   1-10 f·1-f·10, 11-20 SHIFT+f·1-f·10, 21-31 ROLL UP, ROLL DOWN, INS, DEL,
//   up, left, right, down, HOME/CLR, HELP, SHIFT+HOME/CLR, 32-36 vf·1-vf·5,
//   37-41 SHIFT+vf·1-vf·5, 42-51 CTRL+f·1-f·10, 52-56 CTRL+vf·1-vf·5.
int key_table_number(Pc98Key key, uint8_t shift_bits);

class Keyboard {
public:
    explicit Keyboard(Machine& machine);

    // --- presses -----------------------------------------------------------
    // A key pressed now with the shift keys in `shift_bits` held.
    void press(Pc98Key key, uint8_t shift_bits = 0);
    // A character byte (a Shift-JIS character is two calls). With CTRL in the
    // shift bits a letter gives its control code (CTRL+C = 03h).
    void type_byte(uint8_t byte, uint8_t shift_bits = 0);
    void type_text(std::string_view bytes);
    // The shift keys held (host modifier changes without a key).
    void set_shift_state(uint8_t shift_bits);
    uint8_t shift_state() const;

    // --- test scripts --------------------------------------------------------
    void press_at(uint64_t tick, Pc98Key key, uint8_t shift_bits = 0);
    void type_byte_at(uint64_t tick, uint8_t byte, uint8_t shift_bits = 0);
    void type_text_at(uint64_t tick, std::string_view bytes);
    // Presses scripted for a time not yet reached.
    size_t scripted_left() const { return scripted_.size(); }

    // --- standard input from a pipe or file -----------------------------------
    // Asked for the next line when a read finds nothing buffered, as MS-DOS
    // reads handle 0 for every console input call (06h and 0Bh included): a
    // line comes with its Return. At the end of the input a poll finds no
    // byte, and every waiting read gets a Return, so a prompt gets an empty
    // answer.
    enum class LineStatus { kLine, kNotYet, kEnded };
    std::function<LineStatus(std::string& line)> line_source;

    // --- MS-DOS side -----------------------------------------------------------
    // A byte is ready (takes scripted presses that are due, and a line of
    // redirected input that is there).
    bool byte_ready();
    // The next byte of the press at the front, its definition expanded at
    // the moment the press is taken; sets the shift-state byte to the shift
    // keys of that press. Empty when nothing is ready.
    std::optional<uint8_t> take_byte();
    // Like take_byte() for a read that waits.
    // kNotYet: nothing now but something may still come; kNever: nothing can
    // ever come (test clock, no script left, no input source).
    enum class WaitStatus { kByte, kNotYet, kNever };
    WaitStatus take_byte_for_wait(uint8_t& byte);
    // The next byte for a read that waits: the machine idles meanwhile, so
    // timer interrupts go on and the test clock jumps to the next scripted
    // press. Throws MachineFault when nothing can ever come.
    uint8_t wait_byte();
    // Inside wait_byte(): the program waits for a key rather than polls.
    bool waiting_for_key() const { return waiting_ > 0; }
    // Drops everything buffered (not the script).
    void flush();
    // Host input (terminal, window) can deliver keys.
    bool host_input = false;
    // A poll that finds nothing (06h, DL = FFh) lets the machine idle to the
    // next moment anything can change before it answers "no key": a program
    // polling as fast as it can does not keep a host core busy, and on the
    // test clock its loop moves on to the next second or scripted key.
    bool idle_on_empty_poll = true;

private:
    struct Press {
        uint64_t tick;
        bool is_key;
        Pc98Key key;
        uint8_t byte;
        uint8_t shift_bits;
    };
    void take_due_scripted();
    void enqueue(const Press& press);
    void expand_front_press();
    void take_line();

    Machine& machine_;
    std::deque<Press> presses_;
    std::vector<Press> scripted_;  // sorted by tick
    std::deque<uint8_t> bytes_;    // the bytes of the press being delivered
    bool stdin_ended_ = false;
    int waiting_ = 0;  // wait_byte() calls under way
};

}  // namespace pc98
