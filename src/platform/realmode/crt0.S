// Start-up of the real-mode build: the entry point named in the MZ header.
//
// MS-DOS enters with CS:IP and SS:SP from the header (the program's segment,
// the top of its stack) and DS = ES = the program segment prefix. Until the
// processor is known to be a 386, only 8086 instructions run here.
#include "platform/realmode/startup.h"

        .code16
        .section .startup, "ax", @progbits
        .globl  _start
_start:
        // FLAGS as MS-DOS gave them, back once the check is done: its POPFs
        // set IOPL and NT on a 386, which every INT of the program would
        // then carry (and an IRET in protected mode take for a task return).
        pushf
        pushw   %cs
        popw    %ds
        // FLAGS bits 12-15: always set on an 8086, always clear on a 286 in
        // real mode, free on a 386 in real mode.
        pushf
        popw    %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      refuse
        // A 286 at least: under a memory manager the program runs in virtual
        // 8086 mode, where POPF may leave bits 12-15 clear; only a 386 has that mode.
        smsw    %ax
        testw   $1, %ax
        jnz     cpu_ok
        pushf
        popw    %ax
        orw     $0xF000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        testw   $0xF000, %ax
        jnz     cpu_ok
refuse:
        movw    $refusal, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21

cpu_ok:
        popf
        movw    %es, %bx                // the program segment prefix
        movw    %cs, %ax
        movw    %ax, %es
        cli
        movw    %ax, %ss
        movl    $__stack_top, %esp      // the upper half of ESP zero from here on
        sti
        cld
        // Zeroed data and both stacks: the data cleared, the stacks filled
        // with a mark so that a test can find how deep they went.
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        shrl    $2, %ecx                // both ends 4-aligned by the linker script
        xorl    %eax, %eax
        rep stosl %eax, %es:(%di)
        movl    $__stack_bottom, %edi
        movl    $__interrupt_stack_top, %ecx
        subl    %edi, %ecx
        shrl    $2, %ecx
        movl    $(VELMOX_STACK_MARK << 16 | VELMOX_STACK_MARK), %eax
        rep stosl %eax, %es:(%di)
        movzwl  %bx, %ebx
        pushl   %ebx
        calll   realmode_start
        movb    $0x4C, %ah
        int     $0x21

// "VELMOX の実行には 386 以上の CPU が必要です." and CR LF, for MS-DOS 09h.
refusal:
        .byte   'V','E','L','M','O','X',' ',0x82,0xCC,0x8E,0xC0,0x8D,0x73,0x82,0xC9,0x82,0xCD
        .byte   ' ','3','8','6',' ',0x88,0xC8,0x8F,0xE3,0x82,0xCC,' ','C','P','U',' '
        .byte   0x82,0xAA,0x95,0x4B,0x97,0x76,0x82,0xC5,0x82,0xB7,'.',0x0D,0x0A,'$'

        .section .note.GNU-stack, "", @progbits
