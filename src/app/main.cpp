// The native `velmox`: the system's main on the simulated PC-9801, shown on
// this host, with VELMOX.EXE as its own image: beside this binary (the build
// tree), else in the installed data folder ../share/velmox.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/host_options.h"
#include "app/host_run.h"
#include "driver/driver.h"
#include "platform/msdos/dos.h"

namespace fs = std::filesystem;

namespace {

fs::path own_folder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

fs::path own_image() {
    const fs::path folder = own_folder();
    const fs::path beside = folder / "VELMOX.EXE";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) return beside;
    const fs::path installed = (folder / ".." / "share" / "velmox" / "VELMOX.EXE").lexically_normal();
    if (fs::is_regular_file(installed, ec)) return installed;
    // Neither: the program reads its data files from the current folder.
    return beside;
}

const char kHelp[] =
    "usage: velmox [-?] [-n] [-s] [mm][:ssss]\n"
    "A countdown timer for speakers: the remaining minutes in huge digits, the\n"
    "seconds small, a cue at the start and at time-up, then the overtime upwards.\n"
    "It runs on a simulated PC-9801, in a window or in the terminal.\n"
    "\n"
    "  -?         print the program's own usage and end (status 1)\n"
    "  -n         note mode: black and white instead of blue, red and white\n"
    "  -s         silent mode: no cues\n"
    "  mm[:ssss]  time one countdown of mm minutes and ss seconds, then end\n"
    "             (5, 1:30, :90); ESC ends the countdown\n"
    "\n"
    "Options begin with - or / and only their second letter counts. Without a\n"
    "time it asks how long to time, again after each countdown; Return on an\n"
    "empty line ends it.\n"
    "\n"
    "  --help     this text, as the only argument\n"
    "  --version  the version, as the only argument\n"
    "\n"
    "See velmox(1).\n";

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> status = app::answer_host_option(argc, argv, "velmox", kHelp)) return *status;
    fs::path image = own_image();
    std::vector<std::string> args(argv + 1, argv + argc);
    return app::run_on_host("velmox", image.parent_path().string(), [&](pc98::Machine&, msdos::Dos& dos) {
        return dos.run(&velmox::main, dos.dos_path_for(image.string()), args);
    });
}
