// The platform interface on a real PC-9801 under MS-DOS, tiny model: the
// program's code, data and stack share one segment, so CS = DS = ES = SS.
#include "platform/platform.h"

#include "platform/realmode/startup.h"

extern "C" {
void realmode_far_call(Registers* regs, uint32_t target, uint32_t frame_flags);
void realmode_stub_0();
void realmode_stub_1();
void realmode_stub_2();
void realmode_stub_3();
void realmode_stub_4();
void realmode_stub_5();
void realmode_stub_6();
void realmode_stub_7();
void realmode_critical_error_fail();
void realmode_terminate_entry();
extern void (*realmode_terminate_shutdown)();
extern FarAddress realmode_terminate_next;
}

namespace {

// Flags a caller's Registers may hand to the code it enters: the status
// flags. The trace and direction flags never come from there.
constexpr uint16_t kFlagsAlwaysSet = 0x0002;

uint16_t current_flags() {
    uint16_t flags;
    __asm__ __volatile__("pushfw\n\tpopw %0" : "=r"(flags));
    return flags;
}

uint32_t far_target(FarAddress a) { return static_cast<uint32_t>(a.segment) << 16 | a.offset; }

// The entry stubs and the handler each one stands for; a slot is taken the
// first time a handler's address is asked for and kept for the run.
using Stub = void (*)();
constexpr Stub kStubs[] = {realmode_stub_0, realmode_stub_1, realmode_stub_2, realmode_stub_3,
                           realmode_stub_4, realmode_stub_5, realmode_stub_6, realmode_stub_7};
constexpr uint16_t kStubSlots = sizeof kStubs / sizeof kStubs[0];

}  // namespace

// The entry stubs call the handler of their slot from this table themselves.
extern InterruptHandler stub_handlers[kStubSlots] __asm__("realmode_stub_handlers");
InterruptHandler stub_handlers[kStubSlots];

void interrupt_call(uint8_t vector, Registers& regs) {
    FarAddress handler{far_read16(FarAddress{static_cast<uint16_t>(vector * 4), 0}),
                       far_read16(FarAddress{static_cast<uint16_t>(vector * 4 + 2), 0})};
    uint16_t caller_if = current_flags() & kFlagInterrupt;
    uint16_t frame = static_cast<uint16_t>((regs.flags & kFlagsStatus) | kFlagsAlwaysSet | caller_if);
    realmode_far_call(&regs, far_target(handler), frame);
    regs.flags = static_cast<uint16_t>((regs.flags & ~kFlagInterrupt) | caller_if);
}

void interrupt_chain(FarAddress handler, Registers& regs) {
    // The IRET frame is the original caller's: its flags, its interrupt flag.
    uint16_t frame = static_cast<uint16_t>((regs.flags & (kFlagsStatus | kFlagInterrupt)) | kFlagsAlwaysSet);
    realmode_far_call(&regs, far_target(handler), frame);
}

FarAddress handler_address(InterruptHandler handler) {
    uint16_t slot = 0;
    while (slot < kStubSlots && stub_handlers[slot] != handler && stub_handlers[slot] != nullptr) ++slot;
    // Every slot taken: no address, and nothing can be installed under it.
    if (slot == kStubSlots) return FarAddress{0, 0};
    stub_handlers[slot] = handler;
    return FarAddress{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(kStubs[slot])), code_segment()};
}

FarAddress critical_error_fail_handler() {
    return FarAddress{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(realmode_critical_error_fail)), code_segment()};
}

FarAddress terminate_handler(void (*shutdown)(), FarAddress next) {
    realmode_terminate_shutdown = shutdown;
    realmode_terminate_next = next;
    return FarAddress{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(realmode_terminate_entry)), code_segment()};
}

// The program's own buffers already lie in DS in the tiny model: MS-DOS and
// the BIOS see them where they are, so there is nothing to copy either way.
void interrupt_call_with_data(uint8_t vector, Registers& regs, void* data, uint16_t, DataFlow) {
    regs.ds = code_segment();
    regs.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data));
    interrupt_call(vector, regs);
}

void interrupt_call_with_text(uint8_t vector, Registers& regs, const void* data, uint16_t bytes) {
    interrupt_call_with_data(vector, regs, const_cast<void*>(data), bytes, DataFlow::kToCall);
}
