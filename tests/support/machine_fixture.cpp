/*
 * Makes the host folders that serve as drives and keeps their paths in one static list, whose
 * destructor deletes them. A fixture creates its drive C: folder once but maps it on each call, so
 * its files outlast another power-up.
 */
#include "support/machine_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every folder made for the tests, removed with its contents when the test
// binary ends.
struct MadeFolders {
    std::vector<std::string> paths;
    ~MadeFolders() {
        for (const std::string& p : paths) {
            // Taking an error code keeps a failed removal from throwing inside the destructor.
            std::error_code ignored;
            fs::remove_all(p, ignored);
        }
    }
};
MadeFolders made_folders;

}  // namespace

std::string make_temp_folder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    made_folders.paths.push_back(pattern);
    return pattern;
}

std::string MachineTest::make_drive_c() {
    if (drive_c_.empty()) drive_c_ = make_temp_folder("velmox-test");
    dos().map_drive('C', drive_c_);
    dos().set_current_drive('C');
    return drive_c_;
}

void MachineTest::write_host_file(const std::string& dos_name, const std::string& bytes) {
    std::string folder = make_drive_c();
    std::ofstream out(fs::path(folder) / dos_name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
