// The platform interface answered by the simulated machine. Every call is an
// instruction boundary (pc98::Machine::boundary) before it acts.
#include <algorithm>
#include <cstring>

#include "platform/msdos/dos.h"
#include "platform/pc98/board.h"
#include "platform/platform.h"
#include "platform/transfer_area.h"

using pc98::linear;
using pc98::machine;

void interrupt_call(uint8_t vector, Registers& regs) {
    pc98::Machine& m = machine();
    m.boundary();
    m.software_interrupt(vector, regs);
}

void interrupt_chain(FarAddress handler, Registers& regs) {
    pc98::Machine& m = machine();
    m.boundary();
    m.call_far(handler, regs);
}

FarAddress handler_address(InterruptHandler handler) { return machine().program_handler_address(handler); }

namespace {
constexpr uint8_t kCriticalErrorIgnore = 0;
constexpr uint8_t kCriticalErrorFail = 3;
constexpr uint8_t kFailAllowed = 0x08;  // AH bit 3
// An MS-DOS that does not allow Fail takes it for Abort; Ignore it takes.
void answer_fail(Registers& regs) {
    regs.set_al((regs.ah() & kFailAllowed) != 0 ? kCriticalErrorFail : kCriticalErrorIgnore);
}
}  // namespace

FarAddress critical_error_fail_handler() { return machine().program_handler_address(&answer_fail); }

namespace {
void (*terminate_shutdown)() = nullptr;
FarAddress terminate_next{0, 0};
void terminate_entry(Registers& regs) {
    terminate_shutdown();
    interrupt_chain(terminate_next, regs);
}
}  // namespace

FarAddress terminate_handler(void (*shutdown)(), FarAddress next) {
    terminate_shutdown = shutdown;
    terminate_next = next;
    return machine().program_handler_address(&terminate_entry);
}

// Far memory: plain RAM between two clock reads is reached in one step, with
// no call out of these functions (the program's data blocks live there and
// are read a word at a time); everything else takes the general path.
namespace {

bool plain_word_at(pc98::Machine* m, FarAddress at, uint32_t& address) {
    address = linear(at);
    return m && at.offset != 0xFFFF && m->plain_word_in_page(address) && m->quiet_boundary();
}

[[gnu::noinline]] uint16_t far_read16_general(FarAddress at) {
    pc98::Machine& m = machine();
    m.boundary();
    if (at.offset != 0xFFFF) return m.read16(linear(at));
    // The second byte wraps within the segment, as the CPU addresses it.
    FarAddress high{static_cast<uint16_t>(at.offset + 1), at.segment};
    return static_cast<uint16_t>(m.read8(linear(at)) | (m.read8(linear(high)) << 8));
}

[[gnu::noinline]] void far_write16_general(FarAddress at, uint16_t value) {
    pc98::Machine& m = machine();
    m.boundary();
    if (at.offset != 0xFFFF) {
        m.write16(linear(at), value);
        return;
    }
    FarAddress high{static_cast<uint16_t>(at.offset + 1), at.segment};
    m.write8(linear(at), static_cast<uint8_t>(value));
    m.write8(linear(high), static_cast<uint8_t>(value >> 8));
}

[[gnu::noinline]] uint8_t far_read8_general(FarAddress at) {
    pc98::Machine& m = machine();
    m.boundary();
    return m.read8(linear(at));
}

[[gnu::noinline]] void far_write8_general(FarAddress at, uint8_t value) {
    pc98::Machine& m = machine();
    m.boundary();
    m.write8(linear(at), value);
}

}  // namespace

uint8_t far_read8(FarAddress at) {
    pc98::Machine* m = pc98::the_machine.get();
    uint32_t address;
    if (plain_word_at(m, at, address)) return m->ram()[address];
    return far_read8_general(at);
}

uint16_t far_read16(FarAddress at) {
    pc98::Machine* m = pc98::the_machine.get();
    uint32_t address;
    if (plain_word_at(m, at, address)) {
        const uint8_t* ram = m->ram();
        return static_cast<uint16_t>(ram[address] | (ram[address + 1] << 8));
    }
    return far_read16_general(at);
}

void far_write8(FarAddress at, uint8_t value) {
    pc98::Machine* m = pc98::the_machine.get();
    uint32_t address;
    if (plain_word_at(m, at, address)) {
        m->count_program_writes(1);
        m->ram()[address] = value;
        return;
    }
    far_write8_general(at, value);
}

void far_write16(FarAddress at, uint16_t value) {
    pc98::Machine* m = pc98::the_machine.get();
    uint32_t address;
    if (plain_word_at(m, at, address)) {
        m->count_program_writes(2);
        uint8_t* ram = m->ram();
        ram[address] = static_cast<uint8_t>(value);
        ram[address + 1] = static_cast<uint8_t>(value >> 8);
        return;
    }
    far_write16_general(at, value);
}

namespace {
// The pieces of a block at a far address that lie in one line of memory: the
// offset wraps within the segment and the address at the top of memory.
template <typename Piece>
void for_each_piece(FarAddress at, uint16_t bytes, Piece piece) {
    uint32_t done = 0;
    while (done < bytes) {
        FarAddress here{static_cast<uint16_t>(at.offset + done), at.segment};
        uint32_t start = linear(here);
        uint32_t length = std::min<uint32_t>({bytes - done, 0x10000u - here.offset, pc98::kMemoryBytes - start});
        piece(start, done, length);
        done += length;
    }
}
}  // namespace

void far_copy_in(void* destination, FarAddress source, uint16_t bytes) {
    pc98::Machine& m = machine();
    m.boundary();
    auto* out = static_cast<uint8_t*>(destination);
    for_each_piece(source, bytes, [&](uint32_t start, uint32_t done, uint32_t length) {
        m.read_block(start, out + done, length);
    });
}

void far_copy_out(FarAddress destination, const void* source, uint16_t bytes) {
    pc98::Machine& m = machine();
    m.boundary();
    auto* in = static_cast<const uint8_t*>(source);
    for_each_piece(destination, bytes, [&](uint32_t start, uint32_t done, uint32_t length) {
        m.write_block(start, in + done, length);
    });
}

void far_fill(FarAddress destination, uint8_t value, uint16_t bytes) {
    pc98::Machine& m = machine();
    m.boundary();
    uint8_t chunk[256];
    std::memset(chunk, value, sizeof chunk);
    for_each_piece(destination, bytes, [&](uint32_t start, uint32_t, uint32_t length) {
        for (uint32_t done = 0; done < length; done += sizeof chunk) {
            m.write_block(start + done, chunk, std::min<uint32_t>(sizeof chunk, length - done));
        }
    });
}

uint8_t port_in(uint16_t port) {
    pc98::Machine& m = machine();
    m.boundary();
    return m.port_read(port);
}

void port_out(uint16_t port, uint8_t value) {
    pc98::Machine& m = machine();
    m.boundary();
    m.port_write(port, value);
}

uint16_t interrupts_disable() {
    pc98::Machine& m = machine();
    m.boundary();
    uint16_t previous = m.interrupt_flag() ? kFlagInterrupt : 0;
    m.set_interrupt_flag(false);
    return previous;
}

void interrupts_restore(uint16_t previous) {
    pc98::Machine& m = machine();
    m.set_interrupt_flag((previous & kFlagInterrupt) != 0);
    m.boundary();
}

void interrupts_enable() {
    pc98::Machine& m = machine();
    m.set_interrupt_flag(true);
    m.boundary();
}

namespace {
// A call made while another call's program buffer is in the transfer area
// (an INT 21h hook doing its own MS-DOS calls) gets an area of its own below
// it, so that the outer caller's buffer stays as it was.
constexpr int kTransferDepths = 4;
int transfer_depth = 0;

FarAddress transfer_area_at(int depth) {
    return FarAddress{static_cast<uint16_t>(msdos::kTransferAreaOffset - depth * kTransferAreaBytes),
                      msdos::kProgramDataSegment};
}
}  // namespace

FarAddress transfer_area() { return transfer_area_at(0); }

void interrupt_call_with_data(uint8_t vector, Registers& regs, void* data, uint16_t bytes, DataFlow flow) {
    if (bytes > kTransferAreaBytes) {
        throw pc98::MachineFault{"a program buffer larger than the transfer area was passed to an interrupt"};
    }
    if (transfer_depth >= kTransferDepths) {
        throw pc98::MachineFault{"program buffers passed to interrupts nested too deep"};
    }
    FarAddress area = transfer_area_at(transfer_depth);
    pc98::Machine& m = machine();
    // The transfer area stands for the buffer itself, so it starts with its contents.
    std::memcpy(m.ram() + linear(area), data, bytes);
    regs.ds = area.segment;
    regs.dx = area.offset;
    ++transfer_depth;
    struct Leave {
        ~Leave() { --transfer_depth; }
    } leave;
    interrupt_call(vector, regs);
    if (flow != DataFlow::kToCall) std::memcpy(data, m.ram() + linear(area), bytes);
}

void interrupt_call_with_text(uint8_t vector, Registers& regs, const void* data, uint16_t bytes) {
    interrupt_call_with_data(vector, regs, const_cast<void*>(data), bytes, DataFlow::kToCall);
}
