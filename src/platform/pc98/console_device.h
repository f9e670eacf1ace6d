// The PC-9801 console device: the text side of the screen as the program's
// bytes reach it (MS-DOS handle 1 when not redirected, INT 29h), and the
// keyboard bytes it hands to MS-DOS console input.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pc98 {

class Machine;

class ConsoleDevice {
public:
    explicit ConsoleDevice(Machine& machine) : machine_(machine) {}

    // A byte of text or of a control sequence, Shift-JIS as the program wrote it.
    void write_byte(uint8_t byte);
    // Handle 0 read through MS-DOS 3Fh: a line, as MS-DOS cooks it.
    uint16_t read_line(uint8_t* buffer, uint16_t capacity);

    // Every byte that reached the console device, in order (tests).
    std::string output_log;
    // The host side that shows the bytes (terminal); none when headless.
    std::function<void(uint8_t byte)> host_output;

private:
    Machine& machine_;
};

void install_console(Machine& machine);

}  // namespace pc98
