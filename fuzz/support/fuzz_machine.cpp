/*
 * Each power_up starts a new machine but maps drive C: to the same per-process host folder, so
 * files written for one input remain until write_file replaces them.
 */
#include "support/fuzz_machine.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "driver/driver.h"
#include "platform/msdos/dos.h"
#include "platform/assembly.h"
#include "platform/pc98/board.h"

namespace fs = std::filesystem;

namespace fuzz {

namespace {
// The folder of this process, removed again when the fuzzer exits.
struct Folder {
    Folder() {
        std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        path = base + "/velmox-fuzz-XXXXXX";
        // mkdtemp replaces the six X's in place, so path then holds the real folder name.
        if (!mkdtemp(path.data())) std::abort();
    }
    ~Folder() {
        // With an error code remove_all reports failure without a filesystem exception, which
        // would terminate the process if it left this destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

const std::string& folder() {
    static const Folder made;
    return made.path;
}
}  // namespace

void power_up() {
    pc98::Machine& m = platform::power_up();
    m.log_ports = false;
    msdos::dos().map_drive('C', folder());
    msdos::dos().set_current_drive('C');
    program_load_reset();
}

void write_file(const std::string& dos_name, const uint8_t* data, size_t size) {
    // Truncation drops the tail of a longer earlier input; the stream closes on return, flushing
    // the bytes.
    std::ofstream out(fs::path(folder()) / dos_name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace fuzz
