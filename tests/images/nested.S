# Program code run from inside a waiting MS-DOS call: the timer interrupt's
# handler while 01h waits for a key, and the Ctrl-C handler (INT 23h) that
# 01h calls. The first Ctrl-C handler returns with IRET (the call goes on),
# the second with carry set and RETF (MS-DOS ends the program: status 0).
# Prints H for each Ctrl-C handler run, the key, then T if ticks came.
.include "mz.inc"
  MZ_PROGRAM
  SET_VECTOR 0x23, on_break
  TIMER_HOOK 0x6000
  sti

  mov $0x01, %ah          # waits: Ctrl-C, then x
  int $0x21
  cmpw $0, ticks - module
  je 1f
  PUTC 'T'
1:
  TIMER_UNHOOK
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

  COUNTING_TICK

breaks_end: .byte 0
  TIMER_DATA
file_end:
