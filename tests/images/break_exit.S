# A Ctrl-C handler that ends the program itself (4Ch from inside the nested
# run of program code that MS-DOS's waiting 01h started): status 7.
.include "mz.inc"
  MZ_PROGRAM
  SET_VECTOR 0x23, on_break
  mov $0x01, %ah
  int $0x21
  EXIT 5

on_break:
  EXIT 7
file_end:
