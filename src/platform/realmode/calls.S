// The far-call routine and the interrupt entry stubs of the real-mode build.
//
// The C++ side is gcc's -m16 code: 32-bit near calls (4-byte return address,
// 4-byte arguments, EBX ESI EDI EBP kept), with CS = DS = ES = SS.
        .code16
        .text

// void realmode_far_call(Registers* regs, uint32_t target, uint32_t frame_flags)
//
// Enters the code at `target` (offset in the low word, segment in the high
// word) as INT does: an IRET frame of frame_flags, CS and the return point,
// interrupts off, the registers from regs. What the code answers in the
// registers and in the flags of the frame is stored back into regs. Everything
// it keeps lives on the stack, so a handler may call it again (a program's
// INT 21h hook chaining while an outer call waits for it).
//
// Registers fields: ax 0, bx 2, cx 4, dx 6, si 8, di 10, bp 12, ds 14, es 16,
// flags 18.
        .globl  realmode_far_call
        .type   realmode_far_call, @function
realmode_far_call:
        pushfl                          // the caller's interrupt flag, back at the end
        pushal
        pushw   %ds
        pushw   %es
        pushw   realmode_interrupt_stack_top  // 42 bytes pushed: return address at 42
        movzwl  %sp, %ebp
        movl    46(%ebp), %ebx          // regs
        pushw   54(%ebp)                // the IRET frame: flags,
        pushw   %cs                     //   CS,
        pushw   $far_call_return        //   IP
        // Called out from the interrupt stack: a stub entered on a foreign
        // stack while this call is out must start below what is in use here,
        // the IRET frame included.
        cmpw    $__interrupt_stack_bottom, %sp
        jb      1f
        cmpw    realmode_interrupt_stack_top, %sp
        jae     1f
        movw    %sp, realmode_interrupt_stack_top
1:
        pushl   50(%ebp)                // the target, for the far return below
        pushw   0(%ebx)                 // ax
        pushw   2(%ebx)                 // bx
        pushw   4(%ebx)                 // cx
        pushw   6(%ebx)                 // dx
        pushw   8(%ebx)                 // si
        pushw   10(%ebx)                // di
        pushw   12(%ebx)                // bp
        pushw   16(%ebx)                // es
        pushw   14(%ebx)                // ds, last: the pops need no data segment
        popw    %ds
        popw    %es
        popw    %bp
        popw    %di
        popw    %si
        popw    %dx
        popw    %cx
        popw    %bx
        popw    %ax
        cli
        lretw
far_call_return:
        pushfw                          // the answer, flags first
        pushw   %ds
        pushw   %es
        pushw   %bp
        pushw   %di
        pushw   %si
        pushw   %dx
        pushw   %cx
        pushw   %bx
        pushw   %ax                     // 20 bytes over the 42 of the entry
        movw    %cs, %ax
        movw    %ax, %ds
        movzwl  %sp, %esp
        movl    66(%esp), %ebx          // regs: 20 + 42 + return address
        popw    0(%ebx)
        popw    2(%ebx)
        popw    4(%ebx)
        popw    6(%ebx)
        popw    8(%ebx)
        popw    10(%ebx)
        popw    12(%ebx)
        popw    16(%ebx)
        popw    14(%ebx)
        popw    18(%ebx)
        popw    realmode_interrupt_stack_top
        popw    %es
        popw    %ds
        popal
        popfl
        retl
        .size   realmode_far_call, . - realmode_far_call

// Interrupt entry stubs: one per program handler slot, all sharing one body.
//
// The frame the body builds, from the stack pointer after its pushes, and
// the Registers field call_handler makes of each entry:
//
//   offset  pushed by  what                        Registers field
//   +0      stub       GS
//   +2      stub       FS
//   +4      stub       ES                          es
//   +6      stub       DS                          ds
//   +8      stub       EDI  (PUSHAD)               di  (low word)
//   +12     stub       ESI                         si
//   +16     stub       EBP                         bp
//   +20     stub       ESP  (ignored by POPAD)
//   +24     stub       EBX                         bx
//   +28     stub       EDX                         dx
//   +32     stub       ECX                         cx
//   +36     stub       EAX                         ax
//   +40     stub       slot number
//   +42     CPU        IP of the interrupted code
//   +44     CPU        CS
//   +46     CPU        FLAGS                       flags (IF and TF kept)
//
// The handler's answer goes back into the same places, so POPAD and IRET
// hand it to the caller; the upper halves of the 32-bit registers stay as
// the caller had them.
//
// A stub entered on a foreign stack (MS-DOS's or the BIOS's, SS not ours)
// moves to the program's interrupt stack for the C++ handler, whose code
// addresses its stack in the program's segment. realmode_interrupt_stack_top
// is where the next such move starts. It goes down while the stack is in
// use: here under the stub's own saved values, and in realmode_far_call under
// whatever a handler that calls out has on it, so a stub entered again on a
// foreign stack meanwhile does not overwrite the handler it interrupted.
        .macro  entry_stub slot
        .globl  realmode_stub_\slot
realmode_stub_\slot:
        pushw   $\slot
        jmp     stub_body
        .endm

        entry_stub 0
        entry_stub 1
        entry_stub 2
        entry_stub 3
        entry_stub 4
        entry_stub 5
        entry_stub 6
        entry_stub 7

stub_body:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        cld
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ss, %dx                // the frame's segment
        movl    %esp, %ebx              // and the caller's whole ESP: BX is the frame's offset
        cmpw    %ax, %dx
        je      1f
        movw    %ax, %ss                // no interrupt between these two: IF is off
        movzwl  realmode_interrupt_stack_top, %esp
        pushw   realmode_interrupt_stack_top
        pushw   %dx
        pushl   %ebx
        movw    %sp, realmode_interrupt_stack_top
        call    call_handler
        popl    %ebx
        popw    %dx
        popw    realmode_interrupt_stack_top
        movw    %dx, %ss
        movl    %ebx, %esp
        jmp     stub_leave
1:      movzwl  %sp, %esp
        call    call_handler
        jmp     stub_leave

// The handler's call, on whichever stack: a Registers from the frame at
// DX:BX on this stack, realmode_stub_dispatch(&regs, slot), the answer back
// into the frame. EDI and ESI keep the frame's place across the C++ call.
call_handler:
        movzwl  %dx, %edi
        movzwl  %bx, %esi
        movw    %di, %fs
        pushw   %fs:46(%si)             // flags
        pushw   %fs:4(%si)              // es
        pushw   %fs:6(%si)              // ds
        pushw   %fs:16(%si)             // bp
        pushw   %fs:8(%si)              // di
        pushw   %fs:12(%si)             // si
        pushw   %fs:28(%si)             // dx
        pushw   %fs:32(%si)             // cx
        pushw   %fs:24(%si)             // bx
        pushw   %fs:36(%si)             // ax: the Registers start here
        movzwl  %sp, %eax
        movzwl  %fs:40(%si), %ecx
        pushl   %ecx                    // slot
        pushl   %eax                    // &regs
        calll   realmode_stub_dispatch
        addw    $8, %sp
        movw    %di, %fs
        popw    %fs:36(%si)             // ax
        popw    %fs:24(%si)             // bx
        popw    %fs:32(%si)             // cx
        popw    %fs:28(%si)             // dx
        popw    %fs:12(%si)
        popw    %fs:8(%si)
        popw    %fs:16(%si)
        popw    %fs:6(%si)
        popw    %fs:4(%si)
        popw    %ax                     // the answer's flags, with the caller's IF and TF
        andw    $~0x0300, %ax
        movw    %fs:46(%si), %cx
        andw    $0x0300, %cx
        orw     %cx, %ax
        movw    %ax, %fs:46(%si)
        ret
stub_leave:
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        addw    $2, %sp                 // the slot number
        iretw

        .data
        .globl  realmode_interrupt_stack_top
        .p2align 1
realmode_interrupt_stack_top:
        .word   __interrupt_stack_top

        .section .note.GNU-stack, "", @progbits
