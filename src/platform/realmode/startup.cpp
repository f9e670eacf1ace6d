// From crt0 to the system's main: memory given back to MS-DOS, the arguments
// built from the environment and the command tail.
#include "driver/driver.h"
#include "platform/platform.h"
#include "platform/realmode/command_line.h"
#include "platform/realmode/startup.h"

extern "C" char __program_end[];

namespace {

constexpr uint16_t kPspEnvironmentSegment = 0x2C;
constexpr uint16_t kPspCommandTail = 0x80;
// MS-DOS keeps an environment within 32 KiB.
constexpr uint16_t kEnvironmentBytes = 0x8000;
constexpr uint16_t kPathBytes = 128;

uint16_t psp = 0;
uint16_t environment = 0;
char program_path[kPathBytes];
uint8_t tail[1 + kCommandTailChars];  // PSP:80h to the end of the prefix
char words[kCommandTailChars + 1];
char* arguments[kMaxArguments + 1];

uint8_t environment_byte(uint16_t offset) { return far_read8(FarAddress{offset, environment}); }

// MS-DOS 4Ah: the program's block shrinks to the PSP, the image, the zeroed
// data and the stacks, so that the rest is free for MS-DOS 48h.
void give_back_memory() {
    uint16_t paragraphs = static_cast<uint16_t>(code_segment() - psp + (reinterpret_cast<uintptr_t>(__program_end) + 15) / 16);
    Registers r{};
    r.ax = 0x4A00;
    r.bx = paragraphs;
    r.es = psp;
    interrupt_call(0x21, r);
}

}  // namespace

uint16_t program_segment_prefix() { return psp; }

int realmode_start(uint32_t psp_segment) {
    psp = static_cast<uint16_t>(psp_segment);
    give_back_memory();

    environment = far_read16(FarAddress{kPspEnvironmentSegment, psp});
    if (environment != 0) program_path_from_environment(&environment_byte, kEnvironmentBytes, program_path, kPathBytes);
    far_copy_in(tail, FarAddress{kPspCommandTail, psp}, sizeof tail);
    arguments[0] = program_path;
    int16_t argc = split_command_tail(tail, words, arguments);
    return velmox::main(argc, arguments);
}
