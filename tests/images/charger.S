# The graphic charger through the CPU's own stores into the plane-0 window:
# a tile write of a byte, read-modify-writes of a word and a doubleword, and a
# tile-compare read, whose byte is printed.
.include "mz.inc"

# The tile register, written once for each plane: 0, 1, 2, 3 (AL used).
.macro TILES plane0, plane1, plane2, plane3
  mov $\plane0, %al
  out %al, $0x7E
  mov $\plane1, %al
  out %al, $0x7E
  mov $\plane2, %al
  out %al, $0x7E
  mov $\plane3, %al
  out %al, $0x7E
.endm

  MZ_HEADER
  MZ_MODULE
start:
  mov $0xA800, %ax
  mov %ax, %es
  mov $0x80, %al          # on, tile write, every plane
  out %al, $0x7C
  TILES 0xFF, 0x00, 0xF0, 0x0F
  movb $0x55, %es:0
  mov $0xC0, %al          # on, read-modify-write, every plane
  out %al, $0x7C
  TILES 0xFF, 0xFF, 0x00, 0x00
  movw $0x0FF0, %es:2
  movl $0x80402010, %es:4
  mov $0x80, %al          # tile compare against the tiles of the first write
  out %al, $0x7C
  TILES 0xFF, 0x00, 0xF0, 0x0F
  mov %es:0, %dl
  mov $0x02, %ah
  int $0x21
  mov $0x00, %al
  out %al, $0x7C
  EXIT 0
file_end:
