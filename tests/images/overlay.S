# An overlay read over code that ran: `part` writes A and returns; C:PART.BIN
# (code that writes B) is read over it with MS-DOS 3Fh and called again.
# Prints AB; status 1 when the file cannot be read.
.include "mz.inc"
  MZ_PROGRAM
  call part
  mov $0x3D00, %ax
  mov $(name - module), %dx
  int $0x21
  jc 9f
  mov %ax, %bx
  mov $0x3F, %ah
  mov $16, %cx
  mov $(part - module), %dx
  int $0x21
  jc 9f
  mov $0x3E, %ah
  int $0x21
  call part
  EXIT 0
9:
  EXIT 1

name: .asciz "C:PART.BIN"
  .balign 16
part:
  PUTC 'A'
  ret
  .fill 16, 1, 0x90
file_end:
