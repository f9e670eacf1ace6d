# A timer handler that ends the program (4Ch from the nested run of program
# code that MS-DOS's waiting 01h started for the tick), its interrupt ended
# and the timer given back first: status 9.
.include "mz.inc"
  MZ_PROGRAM
  TIMER_HOOK 0x1000
  sti
  mov $0x01, %ah
  int $0x21
  EXIT 5

tick:
  EOI
  TIMER_UNHOOK
  EXIT 9

  TIMER_DATA
file_end:
