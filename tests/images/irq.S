# IRQ 0 from the 8253 through the 8259: taken only with IF set, not while the
# line is masked, not again while it is in service; the EOI opens it again.
# Prints a (none with IF clear), b (one with IF set), c (none masked),
# d (exactly one without EOI), e (the next after the EOI).
.include "mz.inc"
  MZ_PROGRAM
  TIMER_HOOK 0x1000

  call spin
  cmpw $0, ticks - module
  jne 1f
  PUTC 'a'
1:
  sti
  mov $2000000, %ecx
2:
  cmpw $0, ticks - module
  jne 3f
  dec %ecx
  jnz 2b
  jmp 1f
3:
  PUTC 'b'
1:
  cli
  in $0x02, %al
  or $0x01, %al
  out %al, $0x02
  movw $0, ticks - module
  sti
  call spin
  cmpw $0, ticks - module
  jne 1f
  PUTC 'c'
1:
  cli
  movb $1, no_eoi - module
  in $0x02, %al
  and $0xFE, %al
  out %al, $0x02
  sti
  call spin
  cmpw $1, ticks - module
  jne 1f
  PUTC 'd'
1:
  movb $0, no_eoi - module
  EOI
  call spin
  cmpw $2, ticks - module
  jb 1f
  PUTC 'e'
1:
  TIMER_UNHOOK
  EXIT 0

spin:
  mov $200000, %ecx
1:
  dec %ecx
  jnz 1b
  ret

tick:
  push %ax
  incw %cs:ticks - module
  cmpb $0, %cs:no_eoi - module
  jne 1f
  EOI
1:
  pop %ax
  iret

no_eoi: .byte 0
  TIMER_DATA
file_end:
