# One basic block a turn: CX counts down from 3000 at 0010h with interrupts
# off, so that CX at each slice's start tells how many blocks the slice ran.
.include "mz.inc"
  MZ_PROGRAM
  cli
  mov $3000, %cx
  .org module + 0x10, 0x90
1:
  dec %cx
  jnz 1b
  sti
  EXIT 0
file_end:
