// `velmox-pc98 IMAGE [arguments]`: an MS-DOS program image run on the
// simulated PC-9801's CPU core, shown on this host as `velmox` shows its run.
// Drive A: is the image's folder, C: the current folder.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/host_run.h"
#include "platform/msdos/dos.h"
#include "platform/msdos/loader.h"

namespace fs = std::filesystem;

namespace {
constexpr int kBadImage = 2;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmox-pc98 IMAGE [arguments]\n");
        return kBadImage;
    }
    std::error_code ec;
    fs::path image = fs::absolute(argv[1], ec).lexically_normal();
    std::vector<std::string> args(argv + 2, argv + argc);
    // Refused before the host's terminal or window is touched.
    try {
        if (!fs::is_regular_file(image, ec)) throw msdos::ImageError{image.string() + ": no such program image"};
        msdos::check_fits(msdos::read_image(image.string()), "A:\\" + image.filename().string());
    } catch (const msdos::ImageError& e) {
        std::fprintf(stderr, "velmox-pc98: %s\n", e.what.c_str());
        return kBadImage;
    }
    return app::run_on_host("velmox-pc98", image.parent_path().string(), [&](pc98::Machine& m, msdos::Dos& dos) {
        return msdos::run_image(m, dos, image.string(), dos.dos_path_for(image.string()), args);
    });
}
