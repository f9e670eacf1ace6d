// `velmox-pc98 IMAGE [arguments]`: an MS-DOS program image run on the
// simulated PC-9801's CPU core, shown on this host as `velmox` shows its run.
// Drive A: is the image's folder, C: the current folder.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "app/host_run.h"
#include "platform/msdos/dos.h"
#include "platform/msdos/loader.h"
#include "platform/pc98/cpu.h"
#include "platform/pc98/display.h"
#include "platform/pc98/board.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBadImage = 2;

// For measurements: when VELMOX_CPU_LOG names a file, what the CPU core ran
// from the image's entry to the prompt (the first MS-DOS 0Ah) and to the first
// complete countdown frame (the first key poll with the graphics shown, which
// the countdown makes once its frame is drawn), and in the whole run.
class CpuLog {
public:
    CpuLog(pc98::Machine& m, msdos::Dos& dos) : m_(m) {
        const char* path = std::getenv("VELMOX_CPU_LOG");
        if (!path || !*path) return;
        path_ = path;
        watch(dos, 0x0A, prompt_blocks_, [] { return true; });
        watch(dos, 0x06, frame_blocks_, [&m] { return m.display->graphics_on() && !m.text_layer_shown; });
    }
    ~CpuLog() {
        if (path_.empty() || !m_.cpu) return;
        const pc98::Cpu& cpu = pc98::machine_cpu(m_);
        if (FILE* f = std::fopen(path_.c_str(), "w")) {
            std::fprintf(f, "blocks_to_prompt %lld\nblocks_to_first_frame %lld\n", prompt_blocks_, frame_blocks_);
            std::fprintf(f, "blocks %llu\ntraps %llu\nhardware_interrupts %llu\nemulation_starts %llu\n",
                         static_cast<unsigned long long>(cpu.blocks()), static_cast<unsigned long long>(cpu.traps()),
                         static_cast<unsigned long long>(cpu.hardware_interrupts()),
                         static_cast<unsigned long long>(cpu.emulation_starts()));
            std::fclose(f);
        }
    }

private:
    void watch(msdos::Dos& dos, uint8_t function, long long& blocks, std::function<bool()> when) {
        msdos::Function inner = dos.function(function);
        dos.set_function(function, [this, inner, &blocks, when](Registers& r) {
            if (blocks < 0 && m_.cpu && when()) blocks = static_cast<long long>(pc98::machine_cpu(m_).blocks());
            inner(r);
        });
    }

    pc98::Machine& m_;
    std::string path_;
    long long prompt_blocks_ = -1, frame_blocks_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmox-pc98 IMAGE [arguments]\n");
        return kBadImage;
    }
    std::error_code ec;
    fs::path image = fs::absolute(argv[1], ec).lexically_normal();
    std::vector<std::string> args(argv + 2, argv + argc);
    // Refused before the host's terminal or window is touched.
    msdos::ProgramImage program;
    try {
        if (!fs::is_regular_file(image, ec)) throw msdos::ImageError{image.string() + ": no such program image"};
        program = msdos::read_image(image.string());
        msdos::check_fits(program, "A:\\" + image.filename().string());
    } catch (const msdos::ImageError& e) {
        std::fprintf(stderr, "velmox-pc98: %s\n", e.what.c_str());
        return kBadImage;
    }
    return app::run_on_host("velmox-pc98", image.parent_path().string(), [&](pc98::Machine& m, msdos::Dos& dos) {
        CpuLog log(m, dos);
        return msdos::run_image(m, dos, program, dos.dos_path_for(image.string()), args);
    });
}
