# INT through the vector table to program code and to MS-DOS, the IRET frame's
# flags, and a hook of INT 21h that chains to MS-DOS with a far jump.
# Prints A (carry and BX answered, IF back), I (IF off inside), B (the hook
# saw the calls), C (an error's carry through the chain).
.include "mz.inc"
  MZ_PROGRAM
  SET_VECTOR 0x60, handler60

  sti
  clc
  mov $5, %bx
  int $0x60
  jnc 1f
  cmp $6, %bx
  jne 1f
  pushf
  pop %ax
  test $0x0200, %ax
  jz 1f
  PUTC 'A'
1:
  testw $0x0200, seen_flags - module
  jnz 1f
  PUTC 'I'
1:
  HOOK_VECTOR 0x21, old21, hook21
  mov $0x3000, %ax
  int $0x21
  cmp $5, %al
  jne 1f
  cmpw $1, count - module
  jne 1f
  PUTC 'B'
1:
  mov $0x3E00, %ax
  mov $99, %bx
  clc
  int $0x21
  jnc 1f
  cmp $6, %ax
  jne 1f
  PUTC 'C'
1:
  RESTORE_VECTOR 0x21, old21
  EXIT 0

# Answers in the IRET frame: carry set, BX + 1.
handler60:
  push %bp
  mov %sp, %bp
  pushf
  popw %cs:seen_flags - module
  orw $0x0001, 6(%bp)
  inc %bx
  pop %bp
  iret

hook21:
  incw %cs:count - module
  ljmp *%cs:old21 - module

seen_flags: .word 0xFFFF
count: .word 0
old21: .word 0, 0
file_end:
