// The native `velmox`: the system's main on the simulated PC-9801, shown on
// this host, with VELMOX.EXE beside this binary as its own image.
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    fs::path image = own_folder() / "VELMOX.EXE";
    std::vector<std::string> args(argv + 1, argv + argc);
    return app::run_on_host("velmox", image.parent_path().string(), [&](pc98::Machine&, msdos::Dos& dos) {
        return dos.run(&velmox::main, dos.dos_path_for(image.string()), args);
    });
}
