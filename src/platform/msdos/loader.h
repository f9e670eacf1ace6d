// The MS-DOS program loader of the simulated MS-DOS: an MZ image loaded as
// MS-DOS loads it and run on the machine's CPU core.
//
// MZ header, the words a loader reads (offsets in bytes):
//   00h 'MZ'            02h bytes in the last 512-byte page (0: all 512)
//   04h pages of the file's load part, header included
//   06h relocation entries  08h header size in paragraphs
//   0Ah minimum paragraphs beyond the load module  0Ch maximum paragraphs
//   0Eh SS (relative)   10h SP   14h IP   16h CS (relative)
//   18h offset of the relocation table: entries of offset, segment (relative)
// What follows the load part in the file (an attached archive) is not loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc98 {
class Machine;
}

namespace msdos {

class Dos;

// An image that cannot be run: missing, not an MZ program, cut short, or too
// big for memory. The message says which.
struct ImageError {
    std::string what;
};

struct ProgramImage {
    std::vector<uint8_t> load_module;
    std::vector<std::pair<uint16_t, uint16_t>> relocations;  // offset, segment within the module
    uint16_t min_paragraphs = 0, max_paragraphs = 0;
    uint16_t ss = 0, sp = 0, cs = 0, ip = 0;

    uint32_t module_paragraphs() const { return static_cast<uint32_t>((load_module.size() + 15) / 16); }
};

// Reads and checks an image file; throws ImageError.
ProgramImage read_image(const std::string& host_path);

// The environment block MS-DOS gives a program: its variables, then the
// program's full MS-DOS path after the word 0001h.
std::vector<uint8_t> environment_block(const std::string& program_dos_path);

// Throws ImageError when the image cannot fit in the conventional memory of
// a freshly started machine.
void check_fits(const ProgramImage& image, const std::string& program_dos_path);

// Where a loaded program lies.
struct LoadedProgram {
    uint16_t environment;  // segment of the environment block
    uint16_t psp;          // segment of the program segment prefix
    uint16_t load_segment; // PSP + 10h: the load module
    uint16_t block_paragraphs;  // the program's memory block, prefix included
};

// Loads the image as MS-DOS does (environment block, prefix with the command
// tail, load module at PSP + 10h with its relocations applied, the block
// sized by the header's minimum and maximum, the rest of memory free) and
// sets the CPU's registers to the header's SS:SP and CS:IP. Throws ImageError.
LoadedProgram load_image(pc98::Machine& machine, Dos& dos, const ProgramImage& image,
                         const std::string& program_dos_path, const std::vector<std::string>& arguments);

// Loads and runs the program on the CPU core; the exit status from 4Ch.
int run_image(pc98::Machine& machine, Dos& dos, const std::string& host_path, const std::string& program_dos_path,
              const std::vector<std::string>& arguments);
// The same for an image already read.
int run_image(pc98::Machine& machine, Dos& dos, const ProgramImage& image, const std::string& program_dos_path,
              const std::vector<std::string>& arguments);

}  // namespace msdos
