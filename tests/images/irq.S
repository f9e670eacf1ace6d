# IRQ 0 from the 8253 through the 8259: taken only with IF set, not while the
# line is masked, not again while it is in service; the EOI opens it again.
# Prints a (none with IF clear), b (one with IF set), c (none masked),
# d (exactly one without EOI), e (the next after the EOI).
.include "mz.inc"
  MZ_HEADER
  MZ_MODULE
start:
  push %cs
  pop %ds
  cli
  mov $0x3508, %ax
  int $0x21
  mov %bx, old08 - module
  mov %es, old08 - module + 2
  mov $0x2508, %ax
  mov $(tick - module), %dx
  int $0x21
  in $0x02, %al
  mov %al, old_mask - module
  mov $0x34, %al          # counter 0, low then high, mode 2
  out %al, $0x77
  mov $0x00, %al
  out %al, $0x71
  mov $0x10, %al          # 1000h input clocks a period
  out %al, $0x71
  in $0x02, %al
  and $0xFE, %al
  out %al, $0x02

  call spin
  cmpw $0, ticks - module
  jne 1f
  PUTC 'a'
1:
  sti
  mov $2000000, %ecx
2:
  cmpw $0, ticks - module
  jne 3f
  dec %ecx
  jnz 2b
  jmp 1f
3:
  PUTC 'b'
1:
  cli
  in $0x02, %al
  or $0x01, %al
  out %al, $0x02
  movw $0, ticks - module
  sti
  call spin
  cmpw $0, ticks - module
  jne 1f
  PUTC 'c'
1:
  cli
  movb $1, no_eoi - module
  in $0x02, %al
  and $0xFE, %al
  out %al, $0x02
  sti
  call spin
  cmpw $1, ticks - module
  jne 1f
  PUTC 'd'
1:
  movb $0, no_eoi - module
  mov $0x20, %al
  out %al, $0x00
  call spin
  cmpw $2, ticks - module
  jb 1f
  PUTC 'e'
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
  EXIT 0

spin:
  mov $200000, %ecx
1:
  dec %ecx
  jnz 1b
  ret

tick:
  push %ax
  incw %cs:ticks - module
  cmpb $0, %cs:no_eoi - module
  jne 1f
  mov $0x20, %al
  out %al, $0x00
1:
  pop %ax
  iret

ticks: .word 0
no_eoi: .byte 0
old_mask: .byte 0
old08: .word 0, 0
file_end:
