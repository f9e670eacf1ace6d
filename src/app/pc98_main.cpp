// `velmox-pc98 IMAGE [arguments]`: an MS-DOS program image run on the
// simulated PC-9801's CPU core, shown on this host as `velmox` shows its run.
// Drive A: is the image's folder, C: the current folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host_options.h"
#include "app/host_run.h"
#include "platform/msdos/dos.h"
#include "platform/msdos/loader.h"
#include "platform/pc98/board.h"
#include "platform/pc98/cpu.h"
#include "platform/pc98/start_up_blocks.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBadImage = 2;

const char kHelp[] =
    "usage: velmox-pc98 IMAGE [arguments]\n"
    "Runs the MS-DOS program IMAGE on the x86 CPU core of a simulated PC-9801,\n"
    "in a window or in the terminal, with the arguments after it as its command\n"
    "line, and ends with the program's exit status. Drive A: is the image's\n"
    "folder, C: the current folder.\n"
    "\n"
    "  velmox-pc98 /usr/share/velmox/VELMOX.EXE 5   a five-minute countdown\n"
    "\n"
    "Status 2: the image is missing, no MS-DOS program or too big for memory;\n"
    "status 3: the CPU faulted.\n"
    "\n"
    "  --help     this text, as the only argument\n"
    "  --version  the version, as the only argument\n"
    "\n"
    "See velmox-pc98(1).\n";

// For measurements: when VELMOX_CPU_LOG names a file, what the CPU core ran
// from the image's entry to the prompt and to the first complete countdown
// frame (as the start-up budget test counts them), and in the whole run.
class CpuLog {
public:
    explicit CpuLog(pc98::Machine& m) : m_(m) {
        const char* path = std::getenv("VELMOX_CPU_LOG");
        if (!path || !*path) return;
        path_ = path;
        start_up_ = pc98::watch_start_up(m);
    }
    ~CpuLog() {
        if (path_.empty() || !m_.cpu) return;
        const pc98::Cpu& cpu = pc98::machine_cpu(m_);
        if (FILE* f = std::fopen(path_.c_str(), "w")) {
            std::fprintf(f, "blocks_to_prompt %lld\nblocks_to_first_frame %lld\n", start_up_->to_prompt,
                         start_up_->to_first_frame);
            std::fprintf(f, "blocks %llu\ntraps %llu\nhardware_interrupts %llu\nemulation_starts %llu\n",
                         static_cast<unsigned long long>(cpu.blocks()), static_cast<unsigned long long>(cpu.traps()),
                         static_cast<unsigned long long>(cpu.hardware_interrupts()),
                         static_cast<unsigned long long>(cpu.emulation_starts()));
            std::fclose(f);
        }
    }

private:
    pc98::Machine& m_;
    std::string path_;
    std::shared_ptr<const pc98::StartUpBlocks> start_up_;
};

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> status = app::answer_host_option(argc, argv, "velmox-pc98", kHelp)) return *status;
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmox-pc98 IMAGE [arguments]\n");
        return kBadImage;
    }
    std::error_code ec;
    fs::path image = fs::absolute(argv[1], ec).lexically_normal();
    std::vector<std::string> args(argv + 2, argv + argc);
    // Drive A: is the image's folder: the path the program finds in its
    // environment, for the fit check and the loader alike.
    const std::string dos_path = "A:\\" + image.filename().string();
    // Refused before the host's terminal or window is touched.
    msdos::ProgramImage program;
    try {
        program = msdos::read_image(image.string());
        msdos::check_fits(program, dos_path);
    } catch (const msdos::ImageError& e) {
        std::fprintf(stderr, "velmox-pc98: %s\n", e.what.c_str());
        return kBadImage;
    }
    return app::run_on_host("velmox-pc98", image.parent_path().string(), [&](pc98::Machine& m, msdos::Dos& dos) {
        CpuLog log(m);
        return msdos::run_image(m, dos, program, dos_path, args);
    });
}
