#include "platform/pc98/console_device.h"

#include <memory>

#include "platform/pc98/machine.h"

namespace pc98 {

void ConsoleDevice::write_byte(uint8_t byte) {
    output_log.push_back(static_cast<char>(byte));
    if (host_output) host_output(byte);
}

uint16_t ConsoleDevice::read_line(uint8_t*, uint16_t) { return 0; }

void install_console(Machine& machine) {
    auto console = std::make_shared<ConsoleDevice>(machine);
    machine.console = console.get();
    machine.owned_devices.push_back(console);
}

}  // namespace pc98
