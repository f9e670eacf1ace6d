# Writes of the program right after a timer interrupt, from deeper in its
# stack than the interrupt's frame was: the program's own activity (what the
# host's screen redraws on), not the interrupt handler's.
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
  mov $0x34, %al
  out %al, $0x77
  mov $0x00, %al
  out %al, $0x71
  mov $0x10, %al
  out %al, $0x71
  in $0x02, %al
  mov %al, old_mask - module
  and $0xFE, %al
  out %al, $0x02
  sti
1:
  cmpw $0, ticks - module
  je 1b
  call deeper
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

# 256 bytes into the plane-0 window, 64 bytes below the caller's stack.
deeper:
  sub $64, %sp
  mov $0xA800, %ax
  mov %ax, %es
  xor %di, %di
  mov $256, %cx
  mov $0x55, %al
  cld
  rep stosb
  add $64, %sp
  ret

tick:
  push %ax
  incw %cs:ticks - module
  mov $0x20, %al
  out %al, $0x00
  pop %ax
  iret

ticks: .word 0
old_mask: .byte 0
old08: .word 0, 0
file_end:
