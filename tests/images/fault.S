# A CPU fault chosen by the command tail's second byte: i an invalid opcode
# at 0040h, j a far jump into C000:0000, h a halt with interrupts off at 0050h;
# s spins at 0058h for ever. Stores past the end of the segment, each at its
# own address: w a word at FFFFh (0068h), d a double word from FFFDh (0088h),
# p a push with SP at 1 (00A4h), r a string store that runs from FFF1h past
# FFFFh (00CCh). Each store goes through the load segment's window (CS = SS),
# the only one that starts below it: the prefix's ends 100h bytes lower.
.include "mz.inc"
  MZ_HEADER
  MZ_MODULE
start:
  mov 0x82, %al
  cmp $'i', %al
  je invalid
  cmp $'j', %al
  je nowhere
  cmp $'h', %al
  je halt
  cmp $'s', %al
  je spin
  cmp $'w', %al
  je word
  cmp $'d', %al
  je dword
  cmp $'p', %al
  je push_across
  cmp $'r', %al
  je string
  EXIT 0
  .org module + 0x40
invalid:
  ud2
  .org module + 0x48
nowhere:
  ljmp $0xC000, $0x0000
  .org module + 0x50
halt:
  cli
  hlt
  .org module + 0x58
spin:
  jmp spin
  .org module + 0x60, 0x90
word:
  push %cs
  pop %ds
  mov $0xFFFF, %bx
  .org module + 0x68, 0x90
  movw $0x1234, (%bx)
  EXIT 1
  .org module + 0x80, 0x90
dword:
  push %cs
  pop %ds
  mov $0xFFFD, %bx
  .org module + 0x88, 0x90
  movl $0x12345678, (%bx)
  EXIT 1
  .org module + 0xA0, 0x90
push_across:
  cli
  mov $1, %sp
  .org module + 0xA4, 0x90
  push %ax
  EXIT 1
  .org module + 0xC0, 0x90
string:
  push %cs
  pop %es
  mov $0xFFF1, %di
  mov $8, %cx
  cld
  .org module + 0xCC, 0x90
  rep stosw
  EXIT 1
file_end:
