// The page's `velmox`: the native build of the timer over the simulated
// PC-9801, compiled to WebAssembly. The program image and the text screen's
// glyphs are files inside the page (/velmox); the address gives the command
// line. When the program ends, the page keeps its last screen and a key or a
// tap starts it again with the same arguments.
#include <cstdio>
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

// A file's bytes, read whole at its size: the page's memory is small.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        if (std::fseek(f, 0, SEEK_END) == 0) {
            long size = std::ftell(f);
            std::rewind(f);
            if (size > 0) {
                bytes.resize(static_cast<size_t>(size));
                bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
            }
        }
        std::fclose(f);
    }
    return bytes;
}

// A file the page reads once at its start: its bytes, the file itself gone
// so that the browser's memory does not keep a copy.
std::vector<uint8_t> take_file(const std::string& path) {
    std::vector<uint8_t> bytes = file_bytes(path);
    std::remove(path.c_str());
    return bytes;
}

struct Run {
    host::PageClock& clock;
    host::TextFont& font;
    const host::TypedCharacters& characters;
    const std::vector<std::string>& arguments;
};

}  // namespace

// One run of the program on a machine powered up for it: its exit status, or
// -1 after a machine fault, which the page shows. Its name is plain, as the
// page's build names the functions that catch exceptions.
extern "C" int velmox_page_run_once(const Run* run) {
    pc98::PowerUpOptions options;
    options.clock = pc98::ClockSource::kHost;
    options.calendar_at_power_up = -1;
    options.monotonic_ns = [clock = &run->clock] { return clock->now_ns(); };
    pc98::Machine& m = platform::power_up(options);
    m.log_ports = false;
    program_load_reset();
    msdos::Dos& dos = msdos::dos();
    dos.map_drive('A', kFolder);
    dos.map_drive('C', kFolder);
    dos.set_current_drive('C');
    host::Page page(m, run->font, run->characters, run->clock);
    try {
        int status = dos.run(&velmox::main, "A:\\VELMOX.EXE", run->arguments);
        page.show_now();
        return status;
    } catch (const pc98::MachineFault& fault) {
        host::Page::fault("the simulated machine stopped: " + fault.what);
    } catch (const msdos::ProcessExit&) {
        host::Page::fault("the program ended outside its process");
    }
    return -1;
}

int main() {
    host::TextFont font{std::span<const uint8_t>(take_file(std::string(kFolder) + "/glyphs.bin"))};
    const host::TypedCharacters characters{std::span<const uint8_t>(take_file(std::string(kFolder) + "/codes.bin"))};
    const std::vector<std::string> arguments = host::Page::arguments();
    host::PageClock clock;
    const Run run{clock, font, characters, arguments};
    // The picture stays as it stood after a fault.
    while (velmox_page_run_once(&run) >= 0) host::Page::wait_for_restart();
    return 70;
}
