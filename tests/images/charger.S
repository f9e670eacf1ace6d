# The graphic charger through the CPU's own stores into the plane-0 window:
# a tile write of a byte, read-modify-writes of a word and a doubleword, and a
# tile-compare read, whose byte is printed.
.include "mz.inc"
  MZ_HEADER
  MZ_MODULE
start:
  mov $0xA800, %ax
  mov %ax, %es
  mov $0x80, %al          # on, tile write, every plane
  out %al, $0x7C
  mov $0xFF, %al
  out %al, $0x7E
  mov $0x00, %al
  out %al, $0x7E
  mov $0xF0, %al
  out %al, $0x7E
  mov $0x0F, %al
  out %al, $0x7E
  movb $0x55, %es:0
  mov $0xC0, %al          # on, read-modify-write, every plane
  out %al, $0x7C
  mov $0xFF, %al
  out %al, $0x7E
  out %al, $0x7E
  mov $0x00, %al
  out %al, $0x7E
  out %al, $0x7E
  movw $0x0FF0, %es:2
  movl $0x80402010, %es:4
  mov $0x80, %al          # tile compare against the first tiles: plane 0 FFh, 1 00h, 2 F0h, 3 0Fh
  out %al, $0x7C
  mov $0xFF, %al
  out %al, $0x7E
  mov $0x00, %al
  out %al, $0x7E
  mov $0xF0, %al
  out %al, $0x7E
  mov $0x0F, %al
  out %al, $0x7E
  mov %es:0, %dl
  mov $0x02, %ah
  int $0x21
  mov $0x00, %al
  out %al, $0x7C
  EXIT 0
file_end:
