// MS-DOS console input and output (INT 21h 01h, 02h, 06h-0Bh), over the
// keyboard's buffer and the console device.
//
//   Ctrl-C check: 01h, 08h and 0Ah hand a Ctrl-C (or STOP) to INT 23h; when
//   the handler lets the program go on, the call starts again. 06h and 07h
//   deliver 03h like any other byte.
#include <memory>
#include <string>

#include "platform/msdos/dos.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/keyboard.h"
#include "platform/pc98/board.h"

namespace msdos {

namespace {

constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kReturn = 0x0D;
constexpr uint8_t kNoInput = 0xFF;  // DL of 06h asking for input
constexpr uint32_t kLongestDollarString = 0xFFFF;

class ConsoleCalls {
public:
    ConsoleCalls(pc98::Machine& m, Dos& dos) : m_(m), dos_(dos) {}

    void install(Dos& dos) {
        auto bind = [this](void (ConsoleCalls::*fn)(Registers&)) { return [this, fn](Registers& r) { (this->*fn)(r); }; };
        dos.set_function(0x01, bind(&ConsoleCalls::fn_input_with_echo));
        dos.set_function(0x02, bind(&ConsoleCalls::fn_output));
        dos.set_function(0x06, bind(&ConsoleCalls::fn_direct_io));
        dos.set_function(0x07, bind(&ConsoleCalls::fn_direct_input));
        dos.set_function(0x08, bind(&ConsoleCalls::fn_input_no_echo));
        dos.set_function(0x09, bind(&ConsoleCalls::fn_output_string));
        dos.set_function(0x0A, bind(&ConsoleCalls::fn_buffered_input));
        dos.set_function(0x0B, bind(&ConsoleCalls::fn_input_status));
    }

private:
    pc98::Keyboard& keyboard() {
        if (!m_.keyboard) throw pc98::MachineFault{"console input without a keyboard"};
        return *m_.keyboard;
    }

    // Standard output, as function 40h sends it for handle 1.
    void to_stdout(const std::string& bytes) {
        Dos& dos = dos_;
        dos.stdout_log += bytes;
        if (dos.stdout_redirected) {
            if (dos.stdout_sink) dos.stdout_sink(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        } else if (m_.console) {
            for (char c : bytes) m_.console->write_byte(static_cast<uint8_t>(c));
        }
    }

    uint8_t wait_checked() {
        while (true) {
            uint8_t b = keyboard().wait_byte();
            if (b != kCtrlC) return b;
            to_stdout("^C\r\n");
            dos_.control_break();
        }
    }

    void fn_input_with_echo(Registers& r) {
        uint8_t b = wait_checked();
        to_stdout(std::string(1, static_cast<char>(b)));
        r.set_al(b);
    }

    void fn_output(Registers& r) { to_stdout(std::string(1, static_cast<char>(r.dl()))); }

    void fn_direct_io(Registers& r) {
        if (r.dl() != kNoInput) {
            to_stdout(std::string(1, static_cast<char>(r.dl())));
            r.set_al(r.dl());
            return;
        }
        // Never waits for a byte; the zero flag says whether one came.
        if (auto b = keyboard().take_byte()) {
            r.set_al(*b);
            r.flags = static_cast<uint16_t>(r.flags & ~kFlagZero);
            return;
        }
        r.set_al(0);
        r.flags = static_cast<uint16_t>(r.flags | kFlagZero);
        if (keyboard().idle_on_empty_poll && m_.quiet_since_last_empty_poll()) m_.idle();
    }

    void fn_direct_input(Registers& r) { r.set_al(keyboard().wait_byte()); }

    void fn_input_no_echo(Registers& r) { r.set_al(wait_checked()); }

    void fn_output_string(Registers& r) {
        std::string text;
        for (uint32_t i = 0; i < kLongestDollarString; ++i) {
            uint8_t b = m_.read8(pc98::linear(FarAddress{static_cast<uint16_t>(r.dx + i), r.ds}));
            if (b == '$') break;
            text.push_back(static_cast<char>(b));
        }
        to_stdout(text);
        r.set_al('$');
    }

    //   record byte 0   capacity, the CR counted
    //          byte 1   characters read, the CR not counted
    //          byte 2.. the characters, then CR
    void fn_buffered_input(Registers& r) {
        uint32_t record = pc98::linear(FarAddress{r.dx, r.ds});
        uint8_t capacity = m_.read8(record);
        if (capacity == 0) return;  // no room even for the CR
        if (!m_.console) throw pc98::MachineFault{"console input without a console"};
        std::string line = m_.console->edit_line(capacity - 1u);
        m_.write8(record + 1, static_cast<uint8_t>(line.size()));
        for (size_t i = 0; i < line.size(); ++i) m_.write8(record + 2 + static_cast<uint32_t>(i), static_cast<uint8_t>(line[i]));
        m_.write8(record + 2 + static_cast<uint32_t>(line.size()), kReturn);
    }

    void fn_input_status(Registers& r) { r.set_al(keyboard().byte_ready() ? 0xFF : 0x00); }

    pc98::Machine& m_;
    Dos& dos_;
};

}  // namespace

void install_console_calls(pc98::Machine& machine, Dos& dos) {
    auto calls = std::make_shared<ConsoleCalls>(machine, dos);
    machine.owned_devices.push_back(calls);
    calls->install(dos);
}

}  // namespace msdos
