# Not a program to run: the code of a resident program, which a test copies
# into a block of its own and hooks in as two INT 21h handlers around a
# program's own hook, as resident programs do that work on stacks of theirs.
#
#   module+0  lower: in front of MS-DOS. Saves nine registers on the caller's
#             stack as MS-DOS does; on a read (3Fh) while IRQ 0 is unmasked
#             moves to its own stack, sets IF and waits there for a tick,
#             which enters the program's timer handler from this stack.
#   module+4  upper: in front of the program's hook. Moves to a second stack
#             of its own and calls that hook from there with IF set; a call
#             the hook makes while it serves one goes straight on.
#   module+8  far address of MS-DOS (the test sets it)
#   module+12 far address of the program's hook (the test sets it)
#   module+16 ticks waited for in lower
.include "mz.inc"
  MZ_HEADER
  MZ_MODULE
  jmp lower
  .balign 4
  jmp upper
  .balign 4
to_dos: .word 0, 0
to_hook: .word 0, 0
waits: .word 0
upper_busy: .byte 0
  .balign 2
lower_ss: .word 0
lower_sp: .word 0
upper_ss: .word 0
upper_sp: .word 0

lower:
  push %ax
  push %bx
  push %cx
  push %dx
  push %si
  push %di
  push %bp
  push %ds
  push %es
  cmp $0x3F, %ah
  jne 1f
  in $0x02, %al
  test $0x01, %al
  jnz 1f
  mov %ss, %cs:lower_ss - module
  mov %sp, %cs:lower_sp - module
  push %cs
  pop %ss
  mov $(lower_stack_top - module), %sp
  sti
  hlt
  cli
  mov %cs:lower_ss - module, %ss
  mov %cs:lower_sp - module, %sp
  incw %cs:waits - module
1:
  pop %es
  pop %ds
  pop %bp
  pop %di
  pop %si
  pop %dx
  pop %cx
  pop %bx
  pop %ax
  ljmp *%cs:to_dos - module

upper:
  cmpb $0, %cs:upper_busy - module
  jne 1f
  movb $1, %cs:upper_busy - module
  mov %ss, %cs:upper_ss - module
  mov %sp, %cs:upper_sp - module
  push %cs
  pop %ss
  mov $(upper_stack_top - module), %sp
  sti
  pushf
  lcall *%cs:to_hook - module
  cli
  mov %cs:upper_ss - module, %ss
  mov %cs:upper_sp - module, %sp
  movb $0, %cs:upper_busy - module
  lret $2                   # the answer's flags, carry included
1:
  ljmp *%cs:to_hook - module

start:
  EXIT 1

  .balign 16
  .fill 256, 1, 0
lower_stack_top:
  .fill 256, 1, 0
upper_stack_top:
file_end:
