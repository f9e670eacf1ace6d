# What the loader leaves: SS:SP from the header (S), DS = ES = the prefix (P),
# the command tail in brackets, the program's path from the environment, a
# far call through a relocated pointer (R), a relocation in a later paragraph
# (T); exit status 42.
.include "mz.inc"
  MZ_HEADER relocations=2, min=0x0120, max=0x0200, ss=0x0100, sp=0x0200
  .word far_pointer - module + 2, 0
  .word (later - module) % 16, (later - module) / 16
  MZ_MODULE
start:
  mov %ds, %bx
  push %cs
  pop %ds
  mov %bx, psp - module
  mov %ss, %ax
  mov %cs, %cx
  sub %cx, %ax
  cmp $0x0100, %ax
  jne 1f
  cmp $0x0200, %sp
  jne 1f
  PUTC 'S'
1:
  mov %cs, %ax
  sub $0x10, %ax
  cmp psp - module, %ax
  jne 1f
  mov %es, %cx
  cmp %ax, %cx
  jne 1f
  PUTC 'P'
1:
  PUTC '['
  push %ds
  mov psp - module, %ds
  xor %ch, %ch
  mov 0x80, %cl
  mov $0x81, %dx
  mov $1, %bx
  mov $0x40, %ah
  int $0x21
  pop %ds
  PUTC ']'

  mov psp - module, %es
  mov %es:0x2C, %es
  xor %di, %di
1:
  cmpw $0, %es:(%di)
  je 2f
  inc %di
  jmp 1b
2:
  add $4, %di
  mov %di, %dx
  xor %cx, %cx
3:
  cmpb $0, %es:(%di)
  je 4f
  inc %di
  inc %cx
  jmp 3b
4:
  push %ds
  push %es
  pop %ds
  mov $1, %bx
  mov $0x40, %ah
  int $0x21
  pop %ds

  lcall *far_pointer - module
  mov %cs, %ax
  mov later - module, %bx
  sub %ax, %bx
  cmp $0x1234, %bx
  jne 1f
  PUTC 'T'
1:
  EXIT 42

far_routine:
  PUTC 'R'
  lret

psp: .word 0
far_pointer: .word far_routine - module, 0
  .balign 16
  .word 0
later: .word 0x1234
file_end:
