// The PC-9801 console device: the text side of the screen as the program's
// bytes reach it (MS-DOS handle 1 when not redirected, INT 29h), drawn into
// the text VRAM with the console's own control sequences (text_screen.h), its
// key definitions and their labels in the function-key line (INT DCh), the
// text layer and cursor switches of the CRT BIOS (INT 18h), and the line
// editing of MS-DOS console input.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/pc98/text_screen.h"
#include "platform/platform.h"

namespace pc98 {

class Machine;

constexpr int kKeyCount = 56;                  // key numbers 1..56
constexpr int kLabelledKeys = 20;              // 1-20 carry a label in the function-key line
constexpr int kLabelBytes = 5;
constexpr uint16_t kKeyTableBytes = 786;       // the all-keys table (AX = FFh)

// The all-keys table, as INT DCh CL = 0Ch / 0Dh with AX = FFh hands it out
// and takes it back, 786 bytes:
//   offset   0: keys  1-20, 16 bytes each: 5 label bytes, the string
//                (at most 10 bytes), 00h padding (at least one 00h)
//   offset 320: keys 21-31,  6 bytes each: the string (at most 5 bytes), 00h padding
//   offset 386: keys 32-56, 16 bytes each: the string (at most 15 bytes), 00h padding
// One key (AX = 1..56) is passed as: for keys 1-20 FEh, the 5 label bytes,
// the string, 00h (a set without the leading FEh keeps the label); for the
// others the string, 00h. A string never holds 00h; a longer one is cut.
struct KeyDefinition {
    std::array<uint8_t, kLabelBytes> label{{' ', ' ', ' ', ' ', ' '}};
    std::string bytes;  // what the key sends
};

// One INT DCh call as the program made it (tests count and inspect them).
struct ConsoleFunctionCall {
    uint8_t cl;
    uint16_t ax;
};

class ConsoleDevice {
public:
    explicit ConsoleDevice(Machine& machine);

    // A byte of text or of a control sequence, Shift-JIS as the program wrote it.
    void write_byte(uint8_t byte);
    // Handle 0 read through MS-DOS 3Fh: a line, as MS-DOS cooks it (edited,
    // ending CR LF); what does not fit waits for the next read.
    uint16_t read_line(uint8_t* buffer, uint16_t capacity);
    // Line input as MS-DOS 0Ah does it: echo, backspace, at most `max_chars`
    // characters (more beep), Return ends; Ctrl-C goes to INT 23h and, when
    // the program goes on, starts the line again. The line without its CR.
    std::string edit_line(size_t max_chars);

    // edit_line() is waiting for the line.
    bool editing_line() const { return editing_line_; }

    // Every byte that reached the console device, in order (tests).
    std::string output_log;
    // The host side that shows the bytes (terminal); none when headless. It
    // gets text and the sequences the console does not act on itself.
    std::function<void(uint8_t byte)> host_output;
    // The cursor sequence, for the host's own cursor.
    std::function<void(bool shown)> host_cursor;
    // Ctrl-C or STOP during line input: the operating system's break (INT 23h).
    std::function<void()> on_control_break;

    // State set by the console sequences ESC [ > 1 h/l and ESC [ > 5 h/l.
    bool function_key_line_shown() const { return screen_.function_key_line_shown(); }
    bool cursor_shown() const { return screen_.cursor_shown(); }
    // What the console draws into the text VRAM.
    TextConsole& screen() { return screen_; }

    // --- key definitions -------------------------------------------------------
    const KeyDefinition& key_definition(int key_number) const { return keys_.at(key_number - 1); }
    void set_key_definition(int key_number, const KeyDefinition& definition);
    std::vector<uint8_t> key_table_bytes() const;
    void set_key_table_bytes(const uint8_t* table);
    static std::array<KeyDefinition, kKeyCount> default_key_definitions();

    // INT DCh, the console's own functions by CL.
    void console_function(Registers& regs);
    std::vector<ConsoleFunctionCall> console_calls;
    // AX of every CL = 0Fh call, in order: 0 when a program takes the keys over, 1 when it gives them back.
    std::vector<uint16_t> key_switch_log;

private:
    bool editing_line_ = false;
    void act_on_sequence();
    void pass_to_host(uint8_t byte);
    void echo(const std::string& bytes);
    void show_label(int key_number);

    Machine& machine_;
    TextConsole screen_;
    std::string sequence_;  // an ESC sequence being read, for the host
    std::array<KeyDefinition, kKeyCount> keys_;
    std::string pending_input_;  // the rest of a cooked line for handle 0
};

void install_console(Machine& machine);

}  // namespace pc98

