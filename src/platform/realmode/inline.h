// Far memory, ports and the interrupt flag on the machine itself, for the
// real-mode build of platform.h (included from there, not on its own).
//
// Far memory goes through FS, a segment register the compiler never uses; the
// interrupt stubs save and restore it, so an interrupt between loading FS and
// the access does no harm. Offsets go in 32-bit registers with the upper half
// zero, as the 32-bit addressing that -m16 code uses needs below 64 KiB.
// ES is the program's own segment everywhere in the program's code.
#pragma once

[[gnu::always_inline]] inline uint8_t far_read8(FarAddress at) {
    uint8_t value;
    __asm__ __volatile__("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                         : "=q"(value)
                         : "r"(at.segment), "r"(static_cast<uint32_t>(at.offset))
                         : "memory");
    return value;
}

[[gnu::always_inline]] inline void far_write8(FarAddress at, uint8_t value) {
    __asm__ __volatile__("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                         :
                         : "r"(at.segment), "r"(static_cast<uint32_t>(at.offset)), "q"(value)
                         : "memory");
}

// A word at offset FFFFh would fault on a 386 in real mode: it is taken as
// two bytes, the high one from offset 0 of the same segment.
[[gnu::always_inline]] inline uint16_t far_read16(FarAddress at) {
    if (at.offset == 0xFFFF) {
        return static_cast<uint16_t>(far_read8(at) | (far_read8(FarAddress{0, at.segment}) << 8));
    }
    uint16_t value;
    __asm__ __volatile__("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
                         : "=r"(value)
                         : "r"(at.segment), "r"(static_cast<uint32_t>(at.offset))
                         : "memory");
    return value;
}

[[gnu::always_inline]] inline void far_write16(FarAddress at, uint16_t value) {
    if (at.offset == 0xFFFF) {
        far_write8(at, static_cast<uint8_t>(value));
        far_write8(FarAddress{0, at.segment}, static_cast<uint8_t>(value >> 8));
        return;
    }
    __asm__ __volatile__("movw %w0, %%fs\n\tmovw %w2, %%fs:(%1)"
                         :
                         : "r"(at.segment), "r"(static_cast<uint32_t>(at.offset)), "r"(value)
                         : "memory");
}

// 16-bit string addressing: SI or DI wraps within the far segment as the
// machine's does, and the near side never reaches the end of the program's.
// A copy that stays inside both segments moves double words, stored on 4-byte
// boundaries of the destination: a quarter of the stores, each whole on the
// CPU core, which splits a misaligned one into bytes. One that wraps moves
// byte by byte, as a double word across the segment's end would fault.
[[gnu::always_inline]] inline void far_copy_bytes(uint32_t from, uint32_t to, uint32_t count, uint32_t far_segment,
                                                  bool far_is_source) {
    uint32_t lead = count, words = 0, tail = 0;
    if ((far_is_source ? from : to) + count <= 0x10000) {
        lead = (0u - to) & 3;
        if (lead > count) lead = count;
        words = (count - lead) >> 2;
        tail = (count - lead) & 3;
    }
    if (far_is_source) {
        __asm__ __volatile__(
            "pushw %%ds\n\tmovw %w3, %%ds\n\trep movsb (%%si), %%es:(%%di)\n\t"
            "movl %4, %%ecx\n\trep movsl (%%si), %%es:(%%di)\n\tmovl %5, %%ecx\n\trep movsb (%%si), %%es:(%%di)\n\t"
            "popw %%ds"
            : "+S"(from), "+D"(to), "+c"(lead)
            : "r"(far_segment), "r"(words), "r"(tail)
            : "memory");
    } else {
        __asm__ __volatile__(
            "pushw %%es\n\tmovw %w3, %%es\n\trep movsb (%%si), %%es:(%%di)\n\t"
            "movl %4, %%ecx\n\trep movsl (%%si), %%es:(%%di)\n\tmovl %5, %%ecx\n\trep movsb (%%si), %%es:(%%di)\n\t"
            "popw %%es"
            : "+S"(from), "+D"(to), "+c"(lead)
            : "r"(far_segment), "r"(words), "r"(tail)
            : "memory");
    }
}

inline void far_copy_in(void* destination, FarAddress source, uint16_t bytes) {
    far_copy_bytes(source.offset, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(destination)), bytes,
                   source.segment, true);
}

inline void far_copy_out(FarAddress destination, const void* source, uint16_t bytes) {
    far_copy_bytes(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(source)), destination.offset, bytes,
                   destination.segment, false);
}

// Double words on 4-byte boundaries where the fill stays inside the segment,
// bytes where it wraps, as far_copy_bytes does.
inline void far_fill(FarAddress destination, uint8_t value, uint16_t bytes) {
    uint32_t to = destination.offset, lead = bytes, words = 0, tail = 0;
    if (to + bytes <= 0x10000) {
        lead = (0u - to) & 3;
        if (lead > bytes) lead = bytes;
        words = (bytes - lead) >> 2;
        tail = (bytes - lead) & 3;
    }
    const uint32_t pattern = value * 0x01010101u;
    __asm__ __volatile__(
        "pushw %%es\n\tmovw %w3, %%es\n\trep stosb %%al, %%es:(%%di)\n\t"
        "movl %4, %%ecx\n\trep stosl %%eax, %%es:(%%di)\n\tmovl %5, %%ecx\n\trep stosb %%al, %%es:(%%di)\n\t"
        "popw %%es"
        : "+D"(to), "+c"(lead)
        : "a"(pattern), "r"(uint32_t{destination.segment}), "r"(words), "r"(tail)
        : "memory");
}

inline uint8_t port_in(uint16_t port) {
    uint8_t value;
    __asm__ __volatile__("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline void port_out(uint16_t port, uint8_t value) {
    __asm__ __volatile__("outb %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

inline uint16_t interrupts_disable() {
    uint16_t flags;
    __asm__ __volatile__("pushfw\n\tcli\n\tpopw %0" : "=r"(flags) : : "memory");
    return static_cast<uint16_t>(flags & kFlagInterrupt);
}

// IF comes back only off the interrupt stack (SP below its bottom): there an
// interrupt let in by a foreign handler that moved to its own stack would
// start its frame on ours (the rule beside the entry stubs, calls.S).
inline void interrupts_restore(uint16_t previous) {
    uint16_t flags;
    __asm__ __volatile__(
        "cmpw $__interrupt_stack_bottom, %%sp\n\t"
        "sbbw %0, %0\n\t"  // FFFFh below the interrupt stack, else 0
        "andw %1, %0\n\t"
        "pushfw\n\t"
        "andw $~0x0200, (%%esp)\n\t"
        "orw %0, (%%esp)\n\t"
        "popfw"
        : "=&r"(flags)
        : "rm"(static_cast<uint16_t>(previous & kFlagInterrupt))
        : "memory", "cc");
}

inline void interrupts_enable() { interrupts_restore(kFlagInterrupt); }
