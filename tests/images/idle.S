# Polls the keyboard through MS-DOS 06h as fast as it can for a minute of the
# calendar clock (2Ch); status 1 when a key came, else 0.
.include "mz.inc"
  MZ_PROGRAM
  call seconds
  mov %ax, started - module
1:
  mov $0x06, %ah
  mov $0xFF, %dl
  int $0x21
  jnz 2f
  call seconds
  sub started - module, %ax
  cmp $60, %ax
  jb 1b
  EXIT 0
2:
  EXIT 1

# Minutes and seconds of the hour as seconds.
seconds:
  mov $0x2C, %ah
  int $0x21
  mov $60, %al
  mul %cl
  mov %dh, %cl
  xor %ch, %ch
  add %cx, %ax
  ret

started: .word 0
file_end:
