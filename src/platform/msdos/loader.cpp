#include "platform/msdos/loader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <iterator>

#include "platform/msdos/dos.h"
#include "platform/pc98/cpu.h"
#include "platform/pc98/board.h"

namespace msdos {

namespace fs = std::filesystem;

namespace {

constexpr size_t kHeaderBytes = 0x1C;
constexpr uint16_t kPrefixParagraphs = 0x10;
constexpr uint16_t kInitialFlags = 0x0202;  // IF set, bit 1

// Program segment prefix fields beyond those Dos::write_program_prefix fills.
//   16h parent's prefix  18h job file table (20 handles)  2Ch environment segment
//   32h handle count     34h far pointer to the handle table  50h INT 21h; RETF
constexpr uint32_t kPspParent = 0x16;
constexpr uint32_t kPspHandleTable = 0x18;
constexpr uint32_t kPspEnvironment = 0x2C;
constexpr uint32_t kPspHandleCount = 0x32;
constexpr uint32_t kPspHandleTablePointer = 0x34;
constexpr uint32_t kPspDosCall = 0x50;
// Handles 0-4 of a program started by the shell: CON, CON, CON, AUX, PRN.
constexpr uint8_t kStandardHandles[5] = {0x01, 0x01, 0x01, 0x00, 0x02};
constexpr uint8_t kNoHandle = 0xFF;

// Low byte first: 34h 12h gives 1234h. There is no bounds check, so the caller must know that at +
// 1 lies inside the vector.
uint16_t word_at(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Rounds up, so 16 bytes take 1 paragraph and 17 take 2. The result is cut to 16 bits, so it suits
// sizes below 1 MB.
uint16_t paragraphs_for(size_t bytes) { return static_cast<uint16_t>((bytes + 15) / 16); }

// Paragraphs the program needs at least, and would take at most.
uint32_t least_paragraphs(const ProgramImage& image) {
    // Summed in 32 bits because a large module can exceed FFFFh paragraphs; a 16-bit sum would
    // wrap and make the program look small enough to fit.
    return kPrefixParagraphs + image.module_paragraphs() + image.min_paragraphs;
}

}  // namespace

ProgramImage read_image(const std::string& host_path) {
    std::error_code ec;
    fs::file_status status = fs::status(host_path, ec);
    if (status.type() == fs::file_type::not_found) throw ImageError{host_path + ": no such program image"};
    if (status.type() == fs::file_type::directory) throw ImageError{host_path + ": a folder, not a program image"};
    if (status.type() != fs::file_type::regular) throw ImageError{host_path + ": not a regular file, not a program image"};
    uintmax_t file_bytes = fs::file_size(host_path, ec);
    // stdio, not a stream: the streams would link the C++ library's locales into the timer.
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(host_path.c_str(), "rb"), std::fclose);
    if (!in || ec) throw ImageError{host_path + ": cannot be read"};
    std::vector<uint8_t> file(kHeaderBytes);
    if (std::fread(file.data(), 1, kHeaderBytes, in.get()) < kHeaderBytes ||
        !((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'))) {
        throw ImageError{host_path + ": not an MS-DOS program (no MZ header)"};
    }
    // Only the load part: what follows it (an attached archive) can be any
    // size. A header that claims more than the file holds is found short
    // below, without room made for what is not there.
    size_t load_part = static_cast<size_t>(std::min<uintmax_t>(uintmax_t{word_at(file, 0x04)} * 512, file_bytes));
    file.resize(std::max(load_part, kHeaderBytes));
    file.resize(kHeaderBytes + std::fread(file.data() + kHeaderBytes, 1, file.size() - kHeaderBytes, in.get()));
    uint16_t last_page_bytes = word_at(file, 0x02), pages = word_at(file, 0x04);
    uint16_t relocation_count = word_at(file, 0x06);
    size_t header_bytes = size_t{word_at(file, 0x08)} * 16;
    size_t load_end = size_t{pages} * 512;
    if (last_page_bytes != 0) {
        if (pages == 0 || last_page_bytes > 512) throw ImageError{host_path + ": the MZ header's sizes make no sense"};
        load_end -= 512 - last_page_bytes;
    }
    if (header_bytes < kHeaderBytes || load_end < header_bytes) {
        throw ImageError{host_path + ": the MZ header's sizes make no sense"};
    }
    if (load_end > file.size()) throw ImageError{host_path + ": shorter than its MZ header says"};
    size_t table = word_at(file, 0x18);
    if (table + size_t{relocation_count} * 4 > header_bytes && relocation_count != 0) {
        throw ImageError{host_path + ": the relocation table lies outside the MZ header"};
    }

    ProgramImage image;
    image.load_module.assign(file.begin() + static_cast<long>(header_bytes), file.begin() + static_cast<long>(load_end));
    for (uint16_t i = 0; i < relocation_count; ++i) {
        uint16_t offset = word_at(file, table + 4u * i), segment = word_at(file, table + 4u * i + 2);
        if (uint32_t{segment} * 16 + offset + 2 > image.load_module.size()) {
            throw ImageError{host_path + ": a relocation points outside the load module"};
        }
        image.relocations.emplace_back(offset, segment);
    }
    image.min_paragraphs = word_at(file, 0x0A);
    image.max_paragraphs = word_at(file, 0x0C);
    image.ss = word_at(file, 0x0E);
    image.sp = word_at(file, 0x10);
    image.ip = word_at(file, 0x14);
    image.cs = word_at(file, 0x16);
    return image;
}

// The strings lie back to back, each with its zero, so the extra zero reads as an empty string and
// ends the list. Everything but the path takes 35 bytes; A:\GAME.EXE with its zero adds 12, giving
// 47 bytes or 3 paragraphs.
std::vector<uint8_t> environment_block(const std::string& program_dos_path) {
    std::vector<uint8_t> block;
    for (const char* variable : {"PATH=A:\\", "COMSPEC=A:\\COMMAND.COM"}) {
        for (const char* c = variable; *c; ++c) block.push_back(static_cast<uint8_t>(*c));
        block.push_back(0);
    }
    block.push_back(0);  // the end of the variables
    block.push_back(0x01);  // one string follows: the program's own path
    block.push_back(0x00);
    for (char c : program_dos_path) block.push_back(static_cast<uint8_t>(c));
    block.push_back(0);
    return block;
}

// Works from constants alone, so an image can be refused before a machine is touched. Each block
// costs one more paragraph for its control block: the single 1 is the program's, and the
// environment's is added to its size.
void check_fits(const ProgramImage& image, const std::string& program_dos_path) {
    // A fresh machine's arena, once the environment block is taken.
    uint32_t room = uint32_t{kMemoryTop} - kFirstMcb - 1 - (paragraphs_for(environment_block(program_dos_path).size()) + 1u);
    if (least_paragraphs(image) > room) {
        throw ImageError{"the program needs " + std::to_string(least_paragraphs(image) * 16) +
                         " bytes of memory; the machine has " + std::to_string(room * 16)};
    }
}

// The word at offset 1 of the first memory control block is its owner, which shows whether the
// native program's block is still there. It is freed first so that its paragraphs count as room.
// Both refusals for lack of memory come before the program's own block is claimed.
LoadedProgram load_image(pc98::Machine& m, Dos& dos, const ProgramImage& image, const std::string& program_dos_path,
                         const std::vector<std::string>& arguments) {
    // The block that stands for the native program is not this program's.
    if (m.read16((uint32_t{kFirstMcb} << 4) + 1) == kProgramPsp) dos.free_block(kProgramPsp);

    std::vector<uint8_t> environment = environment_block(program_dos_path);
    // Allocated before the free room is measured, so that the room excludes it. The owner is
    // provisional, as the new prefix segment is not known yet.
    uint16_t env = dos.allocate_block(paragraphs_for(environment.size()), kProgramPsp);
    if (env == 0) throw ImageError{"no memory for the program's environment"};
    uint32_t least = least_paragraphs(image);
    uint16_t room = dos.largest_free_block();
    if (least > room) {
        // The environment is given back before the throw, so a refused program leaves no block
        // behind.
        dos.free_block(env);
        throw ImageError{"the program needs " + std::to_string(least * 16) + " bytes of memory; " +
                         std::to_string(uint32_t{room} * 16) + " are free"};
    }
    // A maximum below the minimum asks for the minimum, never for less.
    uint32_t most = std::max(least, kPrefixParagraphs + image.module_paragraphs() + image.max_paragraphs);
    // A module of 100 paragraphs with minimum 20 and maximum FFFFh has least 136 and most 65651,
    // which is cut down to the room. The sum stays in 32 bits until that cut.
    uint16_t block = static_cast<uint16_t>(std::min<uint32_t>(most, room));
    // The owner is filled in afterwards because a process is known by its prefix segment, which is
    // this call's result.
    uint16_t psp = dos.allocate_block(block, 0);
    // Both blocks belong to the new process.
    for (uint16_t segment : {env, psp}) {
        // A memory control block is the paragraph just below its block, with the owner word at
        // offset 1.
        uint32_t mcb = uint32_t(segment - 1) << 4;
        m.ram()[mcb + 1] = static_cast<uint8_t>(psp);
        m.ram()[mcb + 2] = static_cast<uint8_t>(psp >> 8);
    }
    for (size_t i = 0; i < environment.size(); ++i) m.write8((uint32_t{env} << 4) + static_cast<uint32_t>(i), environment[i]);

    // The second argument is the segment just past the block. This call comes first so that the
    // fields written below stand over its result.
    dos.write_program_prefix(psp, static_cast<uint16_t>(psp + block), arguments);
    uint32_t prefix = uint32_t{psp} << 4;
    m.write16(prefix + kPspParent, psp);
    for (uint32_t h = 0; h < kMaxHandles; ++h) {
        // The size test keeps the index inside the five standard handles; the rest of the table is
        // marked unused.
        m.write8(prefix + kPspHandleTable + h, h < sizeof kStandardHandles ? kStandardHandles[h] : kNoHandle);
    }
    m.write16(prefix + kPspEnvironment, env);
    m.write16(prefix + kPspHandleCount, kMaxHandles);
    // Offset first, then segment: the pointer leads back to the table inside this same prefix.
    m.write16(prefix + kPspHandleTablePointer, kPspHandleTable);
    m.write16(prefix + kPspHandleTablePointer + 2, psp);
    m.write8(prefix + kPspDosCall, 0xCD);  // INT 21h
    m.write8(prefix + kPspDosCall + 1, 0x21);
    m.write8(prefix + kPspDosCall + 2, 0xCB);  // RETF

    uint16_t load = static_cast<uint16_t>(psp + kPrefixParagraphs);
    uint32_t base = uint32_t{load} << 4;
    for (size_t i = 0; i < image.load_module.size(); ++i) m.write8(base + static_cast<uint32_t>(i), image.load_module[i]);
    // Must follow the copy, as it patches copied words. With load 1010h, entry 0002h:0005h lies at
    // 10100h + 20h + 5 = 10125h, and a word 0003h there becomes 1013h.
    for (auto [offset, segment] : image.relocations) {
        uint32_t at = base + uint32_t{segment} * 16 + offset;
        m.write16(at, static_cast<uint16_t>(m.read16(at) + load));
    }

    pc98::Cpu& cpu = pc98::machine_cpu(m);
    // Reported after relocation, so the CPU is told of the bytes in their final form. The end
    // address is exclusive.
    cpu.code_written(base, base + static_cast<uint32_t>(image.load_module.size()));
    pc98::CpuRegisters r;
    // The sum wraps at 16 bits on purpose of the format: with load 1010h, a header CS of FFF0h
    // gives 1000h, the prefix segment, where IP 0100h is the module's first byte.
    r.cs = static_cast<uint16_t>(load + image.cs);
    r.ip = image.ip;
    r.ss = static_cast<uint16_t>(load + image.ss);
    r.sp = image.sp;
    // DS and ES point to the prefix, not to the module; that is how a program finds its command
    // tail and environment.
    r.ds = r.es = psp;
    r.flags = kInitialFlags;
    cpu.set_registers(r);
    return LoadedProgram{env, psp, load, block};
}

int run_image(pc98::Machine& m, Dos& dos, const std::string& host_path, const std::string& program_dos_path,
              const std::vector<std::string>& arguments) {
    // The file is read in full before load_image runs, so a bad file leaves the machine unchanged.
    return run_image(m, dos, read_image(host_path), program_dos_path, arguments);
}

int run_image(pc98::Machine& m, Dos& dos, const ProgramImage& image, const std::string& program_dos_path,
              const std::vector<std::string>& arguments) {
    LoadedProgram loaded = load_image(m, dos, image, program_dos_path, arguments);
    pc98::Cpu& cpu = pc98::machine_cpu(m);
    return dos.run_process(loaded.psp, 0, [&] { cpu.run(); }, [&](FarAddress to, Registers& regs) {
        // A terminate address of the program's own runs on the parent's stack:
        // the ended program's own may be taken by what it runs there.
        pc98::CpuRegisters c = cpu.registers();
        c.ss = kParentStackTop.segment;
        c.sp = kParentStackTop.offset;
        cpu.set_registers(c);
        m.call_far(to, regs);
    });
}

}  // namespace msdos
