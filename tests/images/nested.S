# Program code run from inside a waiting MS-DOS call: the timer interrupt's
# handler while 01h waits for a key, and the Ctrl-C handler (INT 23h) that
# 01h calls. The first Ctrl-C handler returns with IRET (the call goes on),
# the second with carry set and RETF (MS-DOS ends the program: status 0).
# Prints H for each Ctrl-C handler run, the key, then T if ticks came.
.include "mz.inc"
  MZ_HEADER
  MZ_MODULE
start:
  push %cs
  pop %ds
  mov $0x2523, %ax
  mov $(on_break - module), %dx
  int $0x21
  cli
  mov $0x3508, %ax
  int $0x21
  mov %bx, old08 - module
  mov %es, old08 - module + 2
  mov $0x2508, %ax
  mov $(tick - module), %dx
  int $0x21
  mov $0x34, %al
  out %al, $0x77
  mov $0x00, %al
  out %al, $0x71
  mov $0x60, %al
  out %al, $0x71
  in $0x02, %al
  mov %al, old_mask - module
  and $0xFE, %al
  out %al, $0x02
  sti

  mov $0x01, %ah          # waits: Ctrl-C, then x
  int $0x21
  cmpw $0, ticks - module
  je 1f
  PUTC 'T'
1:
  cli
  mov old_mask - module, %al
  out %al, $0x02
  push %ds
  lds old08 - module, %dx
  mov $0x2508, %ax
  int $0x21
  pop %ds
  sti
  movb $1, breaks_end - module
  mov $0x01, %ah          # waits: Ctrl-C, which ends the program
  int $0x21
  EXIT 5

on_break:
  push %ax
  push %dx
  PUTC 'H'
  pop %dx
  pop %ax
  cmpb $0, %cs:breaks_end - module
  jne 1f
  iret
1:
  stc
  lret

tick:
  push %ax
  incw %cs:ticks - module
  mov $0x20, %al
  out %al, $0x00
  pop %ax
  iret

ticks: .word 0
breaks_end: .byte 0
old_mask: .byte 0
old08: .word 0, 0
file_end:
