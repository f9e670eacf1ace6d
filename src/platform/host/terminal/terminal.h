// The host terminal: the controlling terminal (/dev/tty), so that it works
// when standard output is redirected; absent when there is none (headless),
// and then every write is dropped.
//
// Whatever it changes (raw mode, alternate screen, hidden cursor) is put back
// on every way out: destruction, exit(), every signal whose default action
// ends the process (SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGALRM, a crash, ...),
// after which the signal is raised again with its default action so the exit
// status stays the one it means. SIGTSTP gives the terminal back before the
// process stops and takes it again when it continues. A process not in the
// terminal's foreground (started with &, or continued with bg) leaves the
// terminal's modes and keys alone until it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/text/sjis.h"
#include "platform/pc98/keyboard.h"

namespace pc98 {
class Machine;
}

namespace host {

// One key from the terminal, as the PC-9801 keyboard takes it.
struct TerminalKey {
    bool is_key = false;       // else a character byte (Shift-JIS)
    pc98::Pc98Key key = pc98::Pc98Key::kEsc;
    uint8_t byte = 0;
    uint8_t shift_bits = 0;
    bool operator==(const TerminalKey&) const = default;
};

// Turns the bytes a terminal sends into keys. A lone ESC is told from the
// start of a sequence by the time: no further byte within kLoneEscapeMs.
class KeyParser {
public:
    static constexpr int kLoneEscapeMs = 25;

    // Bytes read at host time `now_ms`; the keys complete so far.
    std::vector<TerminalKey> feed(std::string_view bytes, int64_t now_ms);
    // Keys that time has completed (a lone ESC); call when nothing was read.
    std::vector<TerminalKey> expire(int64_t now_ms);
    // The host time by which expire() must be called, or -1.
    int64_t deadline_ms() const { return pending_.empty() ? -1 : escape_at_ms_ + kLoneEscapeMs; }

private:
    void parse(std::vector<TerminalKey>& out, bool timed_out);
    void sequence(char introducer, std::string_view params, char final_byte, std::vector<TerminalKey>& out);
    void plain_byte(uint8_t byte, std::vector<TerminalKey>& out);
    std::string pending_;  // an escape sequence not yet complete
    int64_t escape_at_ms_ = 0;
    Utf8ToSjis to_sjis_;
};

class Terminal {
public:
    // Opens /dev/tty; present() is false when there is none.
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool present() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // This process's group has the terminal (a job in the background has not).
    bool in_foreground() const;
    // Raw mode asked for in the background, entered once in the foreground
    // (fg); take_resumed() is then true. Called at each wait; whether the
    // process is in the foreground.
    bool follow_foreground();

    // Raw input: bytes as they come, no echo, no signals from the keyboard
    // (Ctrl-C is a key of the machine).
    void enter_raw_mode();
    // A terminal that understands no control codes (TERM=dumb): the
    // alternate screen and the cursor are left alone.
    void set_plain(bool plain) { plain_ = plain; }
    void enter_alternate_screen();
    void leave_alternate_screen();
    void show_cursor(bool shown);
    // Puts back everything changed; safe to call more than once.
    void restore();

    void write(std::string_view bytes);

    struct Size {
        int columns = 80;
        int rows = 25;
    };
    // Asked of the terminal at the first call and after each SIGWINCH.
    Size size() const;
    // True once after the terminal was resized (SIGWINCH).
    bool take_resized();
    // True once after the process was stopped and continued (SIGTSTP, then
    // SIGCONT): raw mode and the alternate screen are back, but the screen
    // is empty and needs its picture drawn anew.
    bool take_resumed();

    // Waits at most `timeout_ms` (0: only looks) for bytes; the keys parsed.
    std::vector<TerminalKey> read_keys(int timeout_ms);
    const KeyParser& parser() const { return parser_; }

private:
    int fd_ = -1;
    bool plain_ = false;
    KeyParser parser_;
    mutable Size size_;
    mutable bool size_known_ = false;
    mutable unsigned size_generation_ = 0;
};

// A SIGPIPE raised while the peer of `fd` (the window's X connection) has
// hung up is that connection's loss, which the window notes from its failed
// write: it does not end the process. Any other SIGPIPE ends it as before.
// -1: none.
void connection_lost_on_broken_pipe(int fd);

// Besides the terminal and standard input, what an idle wait wakes for: a
// descriptor that becomes readable (a window's events; -1 for none) and a
// host time (steady clock, ms; -1 for none) to be back by.
struct OtherWake {
    int fd = -1;
    int64_t by_ms = -1;
};

// What standard input is: the terminal, a pipe or a file (answer lines),
// or nothing to read answers from (/dev/null or another device, closed).
enum class StdinKind { kTerminal, kPipeOrFile, kNothing };
StdinKind stdin_kind(int fd);

// Who else shows the text screen and gives the keys.
struct TerminalRoles {
    // True while a window shows the text screen: the console's text and
    // cursor stay off the terminal (its keys still count).
    std::function<bool()> text_in_window;
    // A window's keyboard gives the answers: standard input that is nothing
    // (a launcher's /dev/null) is not read, where its end would be an empty answer.
    bool window_keyboard = false;
};

// Wires the terminal into the machine: the console device's text as UTF-8
// (and its cursor sequence as the terminal's cursor), the keys into the
// keyboard, standard input from a pipe or a file as answer lines, and the
// machine's idle waits onto the terminal, standard input while a line is
// wanted from it, and what `other` names at each wait: one sleep for all.
void connect_terminal(pc98::Machine& machine, Terminal& terminal, std::function<OtherWake()> other = {},
                      TerminalRoles roles = {});

}  // namespace host
