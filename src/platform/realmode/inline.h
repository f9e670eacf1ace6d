// Far memory, ports and the interrupt flag on the machine itself, for the
// real-mode build of platform.h (included from there, not on its own).
//
// Far memory goes through FS, a segment register the compiler never uses; the
// interrupt stubs save and restore it, so an interrupt between loading FS and
// the access does no harm. Offsets go in 32-bit registers with the upper half
// zero, as the 32-bit addressing that -m16 code uses needs below 64 KiB.
// ES is the program's own segment everywhere in the program's code.
#pragma once

inline uint8_t far_read8(FarAddress at) {
    uint8_t value;
    __asm__ __volatile__("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                         : "=q"(value)
                         : "r"(at.segment), "r"(static_cast<uint32_t>(at.offset))
                         : "memory");
    return value;
}

inline void far_write8(FarAddress at, uint8_t value) {
    __asm__ __volatile__("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                         :
                         : "r"(at.segment), "r"(static_cast<uint32_t>(at.offset)), "q"(value)
                         : "memory");
}

// A word at offset FFFFh would fault on a 386 in real mode: it is taken as
// two bytes, the high one from offset 0 of the same segment.
inline uint16_t far_read16(FarAddress at) {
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

inline void far_write16(FarAddress at, uint16_t value) {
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
inline void far_copy_in(void* destination, FarAddress source, uint16_t bytes) {
    uint32_t from = source.offset;
    uint32_t to = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(destination));
    uint32_t count = bytes;
    __asm__ __volatile__("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsb (%%si), %%es:(%%di)\n\tpopw %%ds"
                         : "+S"(from), "+D"(to), "+c"(count)
                         : "r"(source.segment)
                         : "memory");
}

inline void far_copy_out(FarAddress destination, const void* source, uint16_t bytes) {
    uint32_t from = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(source));
    uint32_t to = destination.offset;
    uint32_t count = bytes;
    __asm__ __volatile__("pushw %%es\n\tmovw %w3, %%es\n\trep movsb (%%si), %%es:(%%di)\n\tpopw %%es"
                         : "+S"(from), "+D"(to), "+c"(count)
                         : "r"(destination.segment)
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

inline void interrupts_restore(uint16_t previous) {
    if (previous & kFlagInterrupt) {
        __asm__ __volatile__("sti" : : : "memory");
    } else {
        __asm__ __volatile__("cli" : : : "memory");
    }
}

inline void interrupts_enable() { __asm__ __volatile__("sti" : : : "memory"); }
