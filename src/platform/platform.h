// What the system asks of MS-DOS and of the PC-9801, at register level.
//
// Everything outside the program's own data goes through these calls: software
// interrupts through the vector table, far memory, I/O ports and the CPU's
// interrupt flag. Each call is also an instruction boundary at which a pending
// hardware interrupt (the timer's IRQ 0) may be taken.
//
// This header is part of the system half's world: freestanding, no library.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A real-mode address: 16-bit segment and offset in the 1 MiB address space.
struct FarAddress {
    uint16_t offset;
    uint16_t segment;
};

constexpr FarAddress far_address(uint16_t segment, uint16_t offset) { return FarAddress{offset, segment}; }
constexpr bool far_is_null(FarAddress a) { return a.offset == 0 && a.segment == 0; }
constexpr bool far_equal(FarAddress a, FarAddress b) { return a.offset == b.offset && a.segment == b.segment; }

// Flags word bits that the system reads or sets.
//   bit 0  CF  carry: MS-DOS reports failure with it
//   bit 6  ZF  zero
//   bit 9  IF  interrupt enable: hardware interrupts are taken only while set
constexpr uint16_t kFlagCarry = 0x0001;
constexpr uint16_t kFlagZero = 0x0040;
constexpr uint16_t kFlagInterrupt = 0x0200;
// The status flags, which a handler answers in; the caller's IF, TF and DF stay.
//   CF 0001h, PF 0004h, AF 0010h, ZF 0040h, SF 0080h, OF 0800h
constexpr uint16_t kFlagsStatus = 0x08D5;

struct Registers {
    uint16_t ax, bx, cx, dx, si, di, bp, ds, es, flags;

    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(ax); }
    uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
    uint8_t bl() const { return static_cast<uint8_t>(bx); }
    uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
    uint8_t cl() const { return static_cast<uint8_t>(cx); }
    uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
    uint8_t dl() const { return static_cast<uint8_t>(dx); }
    void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
    bool carry() const { return (flags & kFlagCarry) != 0; }
    void set_carry(bool on) { flags = static_cast<uint16_t>(on ? (flags | kFlagCarry) : (flags & ~kFlagCarry)); }
};

// A handler of the program's own (Ctrl-C, timer tick, INT 21h dispatcher). It
// receives the interrupted caller's registers, flags included, and answers in
// them; returning is the IRET (or the far return of a Ctrl-C handler).
using InterruptHandler = void (*)(Registers& regs);

// INT n: the handler whose far address stands in the vector table at 0000:4n.
// Hardware interrupts are off while it runs; the caller's interrupt flag is
// back afterwards.
void interrupt_call(uint8_t vector, Registers& regs);

// Jump to the handler at a far address with the registers as they are, as a
// handler does that passes a call on to the one it replaced. Returns when that
// handler has answered the original caller.
void interrupt_chain(FarAddress handler, Registers& regs);

// The far address under which a program handler can be put into the vector
// table (MS-DOS 25h) and recognised again (35h). The same handler always gets
// the same address.
FarAddress handler_address(InterruptHandler handler);

// A critical-error handler (INT 24h) that answers every disk error with Fail:
// MS-DOS then fails the call in progress with an error its caller handles,
// where its own handler's Abort would end the program with its vectors still
// hooked. Where MS-DOS does not allow Fail (it would take it for Abort) it
// answers Ignore. It keeps no stack of its own, so MS-DOS may enter it on any.
FarAddress critical_error_fail_handler();

// A terminate address (PSP 0Ah, vector 22h) for MS-DOS to go on at once it
// has ended the process itself (a critical error's Abort): it runs `shutdown`
// on the program's own stack, then goes on to `next` with the registers, the
// flags and the stack as MS-DOS entered it. The program's memory is free by
// then but untouched, as nothing else runs before `next`.
FarAddress terminate_handler(void (*shutdown)(), FarAddress next);

#if !defined(VELMOX_REALMODE)
// Far memory. A word at offset FFFFh takes its high byte from offset 0 of the
// same segment.
uint8_t far_read8(FarAddress at);
uint16_t far_read16(FarAddress at);
void far_write8(FarAddress at, uint8_t value);
void far_write16(FarAddress at, uint16_t value);
// Block copies between far memory and the program's own data; the far offset
// wraps within its segment.
void far_copy_in(void* destination, FarAddress source, uint16_t bytes);
void far_copy_out(FarAddress destination, const void* source, uint16_t bytes);
// `bytes` copies of `value` from a far address on; the offset wraps within
// its segment.
void far_fill(FarAddress destination, uint8_t value, uint16_t bytes);

// I/O ports.
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// The CPU interrupt flag. disable returns the previous state for restore.
uint16_t interrupts_disable();
void interrupts_restore(uint16_t previous);
void interrupts_enable();
#else
// The same operations on the machine itself, inline: the font and the cues
// are read field by field, and a call per field costs more than the access.
#include "platform/realmode/inline.h"
#endif

// Keeps the compiler from moving loads and stores of the program's data
// across this point, where an interrupt handler must see them in order.
inline void compiler_barrier() { __asm__ __volatile__("" ::: "memory"); }

// The most of the program's own data one call takes in DS:DX. How the buffer
// reaches the call is each build's own: the real-mode build passes DS:DX as
// it stands, the native one copies through a transfer area (transfer_area.h).
constexpr uint16_t kCallDataBytes = 2048;

enum class DataFlow : uint8_t {
    kToCall,    // the call reads the buffer (a name, a text, key definitions)
    kFromCall,  // the call fills the buffer (a read into program data)
    kBoth,      // the call reads and fills it (buffered keyboard input)
};

// INT n with DS:DX pointing at the program buffer `data` of `bytes` bytes
// (at most kCallDataBytes), which the call reads, fills or both as `flow` says.
void interrupt_call_with_data(uint8_t vector, Registers& regs, void* data, uint16_t bytes, DataFlow flow);
void interrupt_call_with_text(uint8_t vector, Registers& regs, const void* data, uint16_t bytes);
