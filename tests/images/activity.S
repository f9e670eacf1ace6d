# Writes of the program right after a timer interrupt, from deeper in its
# stack than the interrupt's frame was: the program's own activity (what the
# host's screen redraws on), not the interrupt handler's.
.include "mz.inc"
  MZ_PROGRAM
  TIMER_HOOK 0x1000
  sti
1:
  cmpw $0, ticks - module
  je 1b
  call deeper
  TIMER_UNHOOK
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

  COUNTING_TICK

  TIMER_DATA
file_end:
