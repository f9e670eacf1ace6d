// The program loader on any file as the image: read, checked against the
// machine's memory and loaded into it as MS-DOS loads a program (not run).
// Whatever the bytes: a refusal or a loaded program, the relocations inside
// the load module, the module in memory as the file has it, MS-DOS's chain of
// memory blocks intact, and after a refusal at load time all memory free.
#include <cstdlib>
#include <string>

#include "platform/msdos/dos.h"
#include "platform/msdos/loader.h"
#include "platform/pc98/board.h"
#include "support/fuzz_machine.h"

namespace {

// The chain runs from the first block to the top of memory.
bool chain_intact(pc98::Machine& m) {
    uint16_t segment = msdos::kFirstMcb;
    for (int blocks = 0; blocks < 4096; ++blocks) {
        uint32_t at = uint32_t{segment} << 4;
        uint8_t type = m.read8(at);
        if (type != 'M' && type != 'Z') return false;
        uint32_t next = uint32_t{segment} + m.read16(at + 3) + 1;
        if (type == 'Z') return next == msdos::kMemoryTop;
        if (next >= msdos::kMemoryTop) return false;
        segment = static_cast<uint16_t>(next);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::power_up();
    fuzz::write_file("PROGRAM.EXE", data, size);
    pc98::Machine& m = pc98::machine();
    msdos::Dos& dos = msdos::dos();
    std::string path;
    if (dos.resolve("PROGRAM.EXE", &path, true) != 0) std::abort();

    msdos::ProgramImage image;
    try {
        image = msdos::read_image(path);
        msdos::check_fits(image, "C:\\PROGRAM.EXE");
    } catch (const msdos::ImageError&) {
        return 0;
    }
    if (image.load_module.size() > size) std::abort();
    for (auto [offset, segment] : image.relocations) {
        if (uint32_t{segment} * 16 + offset + 2 > image.load_module.size()) std::abort();
    }

    try {
        msdos::LoadedProgram loaded = msdos::load_image(m, dos, image, "C:\\PROGRAM.EXE", {});
        if (loaded.load_segment != loaded.psp + 0x10) std::abort();
        if (loaded.block_paragraphs < 0x10 + image.module_paragraphs() + image.min_paragraphs) std::abort();
        // Undone from the last (entries may overlap), the module in memory is the file's.
        uint32_t base = uint32_t{loaded.load_segment} << 4;
        for (auto it = image.relocations.rbegin(); it != image.relocations.rend(); ++it) {
            uint32_t at = base + uint32_t{it->second} * 16 + it->first;
            m.write16(at, static_cast<uint16_t>(m.read16(at) - loaded.load_segment));
        }
        for (size_t i = 0; i < image.load_module.size(); ++i) {
            if (m.read8(base + static_cast<uint32_t>(i)) != image.load_module[i]) std::abort();
        }
    } catch (const msdos::ImageError&) {
        uint16_t all = static_cast<uint16_t>(msdos::kMemoryTop - msdos::kFirstMcb - 1);
        if (dos.largest_free_block() != all) std::abort();
    }
    if (!chain_intact(m)) std::abort();
    return 0;
}
