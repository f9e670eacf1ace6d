// The native `velmox`: powers up the simulated PC-9801, shows it on this
// host, and runs the system's main with VELMOX.EXE as its own image.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/host/terminal.h"
#include "platform/msdos/dos.h"
#include "platform/pc98/beeper.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/machine.h"

namespace fs = std::filesystem;

namespace {

fs::path own_folder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    pc98::PowerUpOptions options;
    options.clock = pc98::ClockSource::kHost;
    options.calendar_at_power_up = -1;
    pc98::Machine& m = pc98::power_up(options);
    m.log_ports = false;
    m.beeper->keep_events = false;

    msdos::Dos& dos = *m.dos;
    fs::path image = own_folder() / "VELMOX.EXE";
    dos.map_drive('A', image.parent_path().string());
    dos.map_drive('C', fs::current_path().string());
    dos.set_current_drive('C');
    dos.stdout_redirected = !isatty(STDOUT_FILENO);
    dos.stdout_sink = [](const uint8_t* bytes, size_t count) {
        fwrite(bytes, 1, count, stdout);
        fflush(stdout);
    };
    // The terminal (if any) shows the console and gives the keys; it is put
    // back as it was on every way out.
    host::Terminal terminal;
    terminal.enter_raw_mode();
    host::connect_terminal(m, terminal);

    std::vector<std::string> args(argv + 1, argv + argc);
    int status = 1;
    try {
        status = dos.run(&velmox::main, dos.dos_path_for(image.string()), args);
    } catch (const pc98::MachineFault& fault) {
        fprintf(stderr, "velmox: the simulated machine stopped: %s\n", fault.what.c_str());
        status = 70;
    }
    return status;
}
