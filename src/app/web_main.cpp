// The page's `velmox`: the native build of the timer over the simulated
// PC-9801, compiled to WebAssembly. The program image and the text screen's
// glyphs are files inside the page (/velmox); the address gives the command
// line. When the program ends, the page keeps its last screen and a key or a
// tap starts it again with the same arguments.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/assembly.h"
#include "platform/host/text/text_font.h"
#include "platform/host/web/page.h"
#include "platform/msdos/dos.h"
#include "platform/pc98/board.h"

namespace {

constexpr char kFolder[] = "/velmox";

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int run_once(host::TextFont& font, const std::vector<std::string>& arguments) {
    pc98::PowerUpOptions options;
    options.clock = pc98::ClockSource::kHost;
    options.calendar_at_power_up = -1;
    pc98::Machine& m = platform::power_up(options);
    m.log_ports = false;
    program_load_reset();
    msdos::Dos& dos = msdos::dos();
    dos.map_drive('A', kFolder);
    dos.map_drive('C', kFolder);
    dos.set_current_drive('C');
    host::Page page(m, font);
    int status = 1;
    try {
        status = dos.run(&velmox::main, "A:\\VELMOX.EXE", arguments);
    } catch (const pc98::MachineFault& fault) {
        host::Page::fault("the simulated machine stopped: " + fault.what);
        throw;
    }
    page.show_now();
    return status;
}

}  // namespace

int main() {
    std::vector<uint8_t> glyphs = file_bytes(std::string(kFolder) + "/glyphs.bin");
    host::TextFont font{std::span<const uint8_t>(glyphs)};
    const std::vector<std::string> arguments = host::Page::arguments();
    try {
        while (true) {
            run_once(font, arguments);
            host::Page::wait_for_restart();
        }
    } catch (const pc98::MachineFault&) {
        // Told on the page; the picture stays as it stood.
    }
    return 70;
}
