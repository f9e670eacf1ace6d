// Plain file operations: MS-DOS calls through INT 21h, so that a hook on
// INT 21h (the attached-file interception) sees every one of them.
#include "attached/file.h"

namespace {

constexpr uint8_t kDosInterrupt = 0x21;
constexpr uint8_t kDosOpen = 0x3D;
constexpr uint8_t kDosClose = 0x3E;
constexpr uint8_t kDosRead = 0x3F;
constexpr uint8_t kDosMovePointer = 0x42;

}  // namespace

ResultCode file_open_read(const char* name) {
    // The name travels with its NUL; one that does not end within what a call
    // takes cannot be a valid MS-DOS name.
    uint16_t bytes = 0;
    while (bytes < kCallDataBytes && name[bytes] != '\0') ++bytes;
    if (bytes == kCallDataBytes) return kResultCannotOpen;
    ++bytes;

    Registers regs{};
    regs.set_ah(kDosOpen);
    regs.set_al(0);  // read only, compatibility sharing
    interrupt_call_with_text(kDosInterrupt, regs, name, bytes);
    if (regs.carry()) return kResultCannotOpen;
    return static_cast<ResultCode>(regs.ax);
}

ResultCode file_close(int16_t handle) {
    Registers regs{};
    regs.set_ah(kDosClose);
    regs.bx = static_cast<uint16_t>(handle);
    interrupt_call(kDosInterrupt, regs);
    return regs.carry() ? kResultBadData : 0;
}

ResultCode file_read(int16_t handle, FarAddress destination, uint16_t count) {
    Registers regs{};
    regs.set_ah(kDosRead);
    regs.bx = static_cast<uint16_t>(handle);
    regs.cx = count;
    regs.ds = destination.segment;
    regs.dx = destination.offset;
    interrupt_call(kDosInterrupt, regs);
    if (regs.carry()) return static_cast<ResultCode>(-static_cast<int16_t>(regs.ax));
    return static_cast<ResultCode>(regs.ax);
}

int32_t file_seek(int16_t handle, int32_t offset, uint8_t method) {
    uint32_t raw = static_cast<uint32_t>(offset);
    Registers regs{};
    regs.set_ah(kDosMovePointer);
    regs.set_al(method);
    regs.bx = static_cast<uint16_t>(handle);
    regs.cx = static_cast<uint16_t>(raw >> 16);
    regs.dx = static_cast<uint16_t>(raw);
    interrupt_call(kDosInterrupt, regs);
    if (regs.carry()) return -static_cast<int32_t>(regs.ax);
    return static_cast<int32_t>((static_cast<uint32_t>(regs.dx) << 16) | regs.ax);
}
