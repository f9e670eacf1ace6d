// What both host programs share: a simulated PC-9801 on the host clock, shown
// on this host (window or terminal, sound, keys), with drive A: the folder of
// the program image and C: the current folder.
#pragma once

#include <functional>
#include <string>

namespace msdos {
class Dos;
}
namespace pc98 {
class Machine;
}

namespace app {

// Runs the program on the machine and returns its exit status.
using ProgramRun = std::function<int(pc98::Machine& machine, msdos::Dos& dos)>;

// Powers up the machine, connects it to the host, runs the program and gives
// the host back (terminal, window, sound) on every way out. `program_name`
// prefixes the message of a machine fault; `image_folder` becomes drive A:.
int run_on_host(const char* program_name, const std::string& image_folder, const ProgramRun& run);

}  // namespace app
