# The interrupt shadow: stack switches (MOV SS or POP SS, then MOV SP) with IF
# set under a fast timer, between two stacks whose SP tell them apart; the
# tick handler checks that SS and SP belong together, as a 386 never lets an
# interrupt in between the two. SS comes from a register, from memory with no
# displacement, one byte and two bytes of it, and from the stack. Then STI; HLT ten times, each woken by a tick. Status 0,
# 1 for a tick that found one stack's SS with the other's SP, 2 for too few
# ticks in the loop to tell, 3 for a halt that no tick ended.
.include "mz.inc"
  MZ_PROGRAM
  TIMER_HOOK 0x0100
  mov %cs, %di            # stack A: CS:0400h
  lea 0x20(%di), %si      # stack B: CS+20h:0600h (CS:0800h)
  mov %di, stack_a - module
  mov %si, stack_b - module
  mov $80000, %ecx
  sti
  mov $(stack_a - module), %bx
1:
  mov %si, %ss
  mov $0x0600, %sp
  mov stack_a - module, %ss
  mov $0x0400, %sp
  push %si                # on stack A, then SS of stack B with A's SP
  pop %ss
  mov $0x0600, %sp
  mov (%bx), %ss
  mov $0x0400, %sp
  mov 2(%bx), %ss
  mov $0x0600, %sp
  mov %di, %ss
  mov $0x0400, %sp
  dec %ecx
  jnz 1b
  cli
  cmpw $0, bad - module
  jne 7f
  cmpw $100, ticks - module
  jb 8f

  mov ticks - module, %bx
  mov $10, %cx
2:
  sti
  hlt
  cli
  loop 2b
  sub ticks - module, %bx
  neg %bx
  cmp $10, %bx
  jb 9f
  TIMER_UNHOOK
  EXIT 0
7:
  TIMER_UNHOOK
  EXIT 1
8:
  TIMER_UNHOOK
  EXIT 2
9:
  TIMER_UNHOOK
  EXIT 3

# SS with SP above its stack's bottom and at most its top: the CPU's frame
# lies just below one stack's top.
tick:
  push %ax
  push %bx
  mov %ss, %ax
  mov %sp, %bx
  cmp %cs:stack_a - module, %ax
  jne 1f
  cmp $0x0300, %bx
  jbe 3f
  cmp $0x0400, %bx
  ja 3f
  jmp 2f
1:
  cmp %cs:stack_b - module, %ax
  jne 3f
  cmp $0x0500, %bx
  jbe 3f
  cmp $0x0600, %bx
  jbe 2f
3:
  incw %cs:bad - module
2:
  incw %cs:ticks - module
  EOI
  pop %bx
  pop %ax
  iret

stack_a: .word 0
stack_b: .word 0
bad: .word 0
  TIMER_DATA
file_end:
