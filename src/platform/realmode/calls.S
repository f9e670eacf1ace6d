// The far-call routine and the interrupt entry stubs of the real-mode build.
//
// The C++ side is gcc's -m16 code: 32-bit near calls (4-byte return address,
// 4-byte arguments, EBX ESI EDI EBP kept), with CS = DS = ES = SS.
        .code16
        .text

// Bytes the code that a far call enters may push on our stack before it
// moves to a stack of its own (MS-DOS: nine registers; a resident program
// in front of it, a few more).
        .set    kForeignRoom, 128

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
        cli                             // until the target is entered (see the stubs)
        pushal
        pushw   %ds
        pushw   %es
        pushw   realmode_interrupt_stack_top  // 42 bytes pushed: return address at 42
        movzwl  %sp, %ebp
        movl    46(%ebp), %ebx          // regs
        subw    $2, %sp                 // the target's stack as after an INT from our code (see the stubs)
        pushw   54(%ebp)                // the IRET frame: flags,
        pushw   %cs                     //   CS,
        pushw   $far_call_return        //   IP
        // Called out from the interrupt stack: a stub entered on a foreign
        // stack while the target runs must start below what is in use here,
        // the IRET frame included, and below what the target pushes on this
        // stack before it moves to its own (see the stubs).
        cmpw    $__interrupt_stack_bottom, %sp
        jb      1f
        leaw    -kForeignRoom(%esp), %cx
        cmpw    realmode_interrupt_stack_top, %cx
        jae     1f
        movw    %cx, realmode_interrupt_stack_top
1:
        pushw   52(%ebp)                // the target, for the far return below,
        pushw   50(%ebp)                //   a word at a time: SP is off the 4-byte boundary here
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
        cli                             // the IRET may have set IF: off until the end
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
        movl    68(%esp), %ebx          // regs: 20 + the boundary's 2 + 42 + return address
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
        addw    $2, %sp
        popw    realmode_interrupt_stack_top
        popw    %es
        popw    %ds
        popal
        popfl
        retl
        .size   realmode_far_call, . - realmode_far_call

// Interrupt entry stubs: one per program handler slot, all sharing one body.
//
// Every store costs on the CPU core (and the timer's stub runs a thousand
// times a second), so the body builds the handler's frame with 32-bit pushes
// of register pairs, on 4-byte boundaries where our own code was interrupted
// (the core splits a misaligned one into four byte stores).
//
// The arrival frame, on the stack the stub was entered on, from SP after the
// stub's pushes. That stack may be anyone's, with SP anywhere: the frame may
// straddle offset FFFFh, where a word or double word access faults on a 386.
// So it is written with 16-bit pushes only and read and popped a word at a
// time with 16-bit addressing, which wraps within the segment:
//
//   offset  pushed by  what
//   +0      stub       GS
//   +2      stub       the upper half of EDX
//   +4      stub       DX
//   +6      stub       the upper half of ECX
//   +8      stub       CX
//   +10     stub       the upper half of EAX
//   +12     stub       AX
//   +14     stub       FS
//   +16     stub       the slot, times 4
//   +18     CPU        IP of the interrupted code
//   +20     CPU        CS
//   +22     CPU        FLAGS
//
// The handler's frame, on the program's stack (the same one, or the
// interrupt stack when the stub arrived on a foreign one), from SP before
// the call:
//
//   offset  what                                   Registers field
//   +0      AX (the caller's)                      ax
//   +2      BX                                     bx
//   +4      CX                                     cx
//   +6      DX                                     dx
//   +8      SI                                     si
//   +10     DI                                     di
//   +12     BP                                     bp
//   +14     DS                                     ds
//   +16     ES                                     es
//   +18     FLAGS (of the arrival frame)           flags
//   +20     the caller's whole ESP at the arrival frame
//   +24     the arrival SS (upper half not read)
//
// The answer goes back into the registers: the low halves from the
// Registers, the upper halves of EAX, ECX and EDX from the arrival frame,
// those of EBX, ESI, EDI and EBP kept by the C++ code; the answered flags
// into the IRET frame, with the interrupted code's IF and TF.
//
// A stub entered on a foreign stack (MS-DOS's, the BIOS's, a resident
// program's: SS not ours) moves to the program's interrupt stack for the C++
// handler, whose code addresses its stack in the program's segment. It starts
// at realmode_interrupt_stack_top, and the rule that keeps a second such
// entry off the frames of the first is:
//
//   Whenever an interrupt can come while the interrupt stack is in use, that
//   top lies below everything live on it, by kForeignRoom bytes.
//
// Our own code never lets an interrupt come there: the handlers run with IF
// clear, and interrupts_enable and interrupts_restore keep it clear while SP
// is in the interrupt stack. Interrupts come only while code outside the
// program runs on its behalf, from realmode_far_call, which enters it with
// IF clear as INT does but cannot stop it setting IF: there the top goes
// below the target's IRET frame by the room that code may push on our stack
// before it moves to its own (MS-DOS saves nine registers), and comes back
// when the target has returned and IF is clear again.
        .macro  entry_stub slot
        .globl  realmode_stub_\slot
realmode_stub_\slot:
        pushw   $(\slot * 4)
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
        pushw   %fs
        pushw   %ax
        shrl    $16, %eax
        pushw   %ax
        pushw   %cx
        shrl    $16, %ecx
        pushw   %cx
        pushw   %dx
        shrl    $16, %edx
        pushw   %dx
        pushw   %gs                     // the arrival frame is complete
        movl    %esp, %edx              // EDX: the caller's whole ESP, DX the arrival frame
        movw    %ss, %cx
        movw    %cx, %fs                // FS: the arrival stack, also after a move
        movw    %cs, %ax
        cmpw    %ax, %cx
        je      1f
        movw    %ax, %ss                // no interrupt between these two: IF is off
        movzwl  %cs:realmode_interrupt_stack_top, %esp
        jmp     2f
1:      movzwl  %sp, %esp               // the C++ code addresses its stack through ESP
2:      pushl   %ecx                    // the way back: the arrival SS
        pushl   %edx                    //   and ESP
        xchgw   %dx, %bp                // BP: the arrival frame, DX the caller's BP
        movw    %fs:22(%bp), %cx
        shll    $16, %ecx
        movw    %es, %cx
        pushl   %ecx                    // es, flags
        movw    %ds, %cx
        shll    $16, %ecx
        movw    %dx, %cx
        pushl   %ecx                    // bp, ds
        movw    %di, %cx
        shll    $16, %ecx
        movw    %si, %cx
        pushl   %ecx                    // si, di
        movw    %fs:4(%bp), %cx
        shll    $16, %ecx
        movw    %fs:8(%bp), %cx
        pushl   %ecx                    // cx, dx
        movw    %bx, %cx
        shll    $16, %ecx
        movw    %fs:12(%bp), %cx
        pushl   %ecx                    // ax, bx: the Registers start here
        movzwl  %fs:16(%bp), %eax       // the slot's place in the table
        movw    %cs, %dx
        movw    %dx, %ds
        movw    %dx, %es
        cld
        movzwl  %sp, %edx
        pushl   %edx                    // &regs
        calll   *realmode_stub_handlers(%eax)
        popl    %eax
        movzwl  %sp, %eax               // EAX: the answered Registers, in the program's segment
        lssl    20(%esp), %esp          // back on the arrival frame
        movw    %sp, %bp
        movw    %cs:18(%eax), %cx       // the answer's flags, with the caller's IF and TF
        andw    $~0x0300, %cx
        movw    22(%bp), %dx
        andw    $0x0300, %dx
        orw     %dx, %cx
        cmpw    %cx, 22(%bp)
        je      4f
        movw    %cx, 22(%bp)
4:      movw    %cs:2(%eax), %bx
        movw    %cs:8(%eax), %si
        movw    %cs:10(%eax), %di
        movw    %cs:12(%eax), %bp
        movw    %cs:14(%eax), %ds
        movw    %cs:16(%eax), %es
        popw    %gs
        popw    %dx                     // EDX: the caller's upper half ...
        shll    $16, %edx
        movw    %cs:6(%eax), %dx        // ... and the answer
        addw    $2, %sp
        popw    %cx
        shll    $16, %ecx
        movw    %cs:4(%eax), %cx
        addw    $2, %sp
        movw    %cs:0(%eax), %ax        // EAX: the answer in the low half ...
        roll    $16, %eax
        popw    %ax                     // ... the caller's upper half ...
        roll    $16, %eax               // ... each in its place
        addw    $2, %sp
        popw    %fs
        addw    $2, %sp
        iretw

// INT 24h: every critical error is answered with Fail (AL = 3), or with
// Ignore (AL = 0) where MS-DOS does not allow Fail (AH bit 3 clear), as it
// would take that Fail for Abort. MS-DOS enters it on its own stack with
// interrupts off; nothing here touches a stack.
        .globl  realmode_critical_error_fail
realmode_critical_error_fail:
        movb    $3, %al
        testb   $0x08, %ah
        jnz     1f
        movb    $0, %al
1:      iretw

// The terminate address of the program's own: MS-DOS jumps here once it has
// ended the process, on its parent's stack. The shutdown runs on the
// program's stack, from its top (nothing on it lives on), with the interrupt
// stack whole again; then everything is as MS-DOS left it, and on to the
// address that stood there before.
        .globl  realmode_terminate_entry
realmode_terminate_entry:
        pushfw
        popw    %cs:terminate_flags
        cli
        movw    %ss, %cs:terminate_ss
        movw    %sp, %cs:terminate_sp
        movw    %ax, %cs:terminate_ax
        movw    %cs, %ax
        movw    %ax, %ss
        movl    $__stack_top, %esp
        movw    %cs:terminate_ax, %ax
        pushal
        pushw   %ds
        pushw   %es
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        movw    $__interrupt_stack_top, realmode_interrupt_stack_top
        testw   $0x0200, terminate_flags
        jz      1f
        sti
1:      calll   *realmode_terminate_shutdown
        cli
        popw    %es
        popw    %ds
        popal
        movw    %cs:terminate_ss, %ss
        movw    %cs:terminate_sp, %sp
        pushw   %cs:terminate_flags
        popfw
        ljmpw   *%cs:realmode_terminate_next

        .data
        .globl  realmode_terminate_shutdown, realmode_terminate_next
        .p2align 2
realmode_terminate_shutdown:
        .long   0
realmode_terminate_next:
        .word   0, 0
terminate_flags:
        .word   0
terminate_ss:
        .word   0
terminate_sp:
        .word   0
terminate_ax:
        .word   0

        .globl  realmode_interrupt_stack_top
        .p2align 1
realmode_interrupt_stack_top:
        .word   __interrupt_stack_top

        .section .note.GNU-stack, "", @progbits
