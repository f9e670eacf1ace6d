// What the start-up code leaves for the rest of the real-mode build and for
// its tests. Included by crt0.S as well.
#pragma once

// The word both stacks are filled with before the program runs; what is
// still the mark afterwards was never reached.
#define VELMOX_STACK_MARK 0x5AA5

#ifndef __ASSEMBLER__
#include <stdint.h>

extern "C" {
// Called by crt0 with the program segment prefix; returns the exit status.
int realmode_start(uint32_t psp_segment);
// Ends of the stacks, from the linker script.
extern char __stack_bottom[], __stack_top[];
extern char __interrupt_stack_bottom[], __interrupt_stack_top[];
}

// The program's one segment: its code, data and stacks.
inline uint16_t code_segment() {
    uint16_t cs;
    __asm__("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// The program segment prefix, as crt0 found it.
uint16_t program_segment_prefix();
// Bytes of a stack that were ever used: from its top down to the lowest word
// that no longer holds the mark. Plain code: the tests run it on a copy.
inline uint16_t stack_bytes_used(const char* bottom, const char* top) {
    const uint16_t* word = reinterpret_cast<const uint16_t*>(bottom);
    const uint16_t* end = reinterpret_cast<const uint16_t*>(top);
    while (word < end && *word == VELMOX_STACK_MARK) ++word;
    return static_cast<uint16_t>(reinterpret_cast<const char*>(end) - reinterpret_cast<const char*>(word));
}
#endif
