# A CPU fault chosen by the command tail's second byte: i an invalid opcode
# at 0040h, j a far jump into C000:0000, h a halt with interrupts off at 0050h;
# s spins at 0058h for ever.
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
file_end:
