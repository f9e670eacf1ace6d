/* The real-mode program: one 64 KiB segment (code, constants, data, zeroed
 * data, the stacks) at offset 0, behind a 32-byte MZ header that this script
 * writes itself. No relocations: the start-up code takes every segment
 * register from CS. Any section not named here ends the link
 * (--orphan-handling=error), so static constructors (.init_array, .ctors)
 * and unwind tables cannot slip in. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_BYTES = 4096;
INTERRUPT_STACK_BYTES = 2048;
HEADER_BYTES = 32;

SECTIONS
{
  .text 0 : AT(HEADER_BYTES) {
    KEEP(*(.startup))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  /* Data on pages of its own: the CPU core (Unicorn 2.0.1) drops and leaks
   * translated code on every store into a 4 KiB page that holds code. */
  .data ALIGN(4096) : { *(.data .data.*) . = ALIGN(16); }
  __load_end = .;

  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  .stack (NOLOAD) : {
    . = ALIGN(16);
    __stack_bottom = .;
    . += STACK_BYTES;
    __stack_top = .;
    __interrupt_stack_bottom = .;
    . += INTERRUPT_STACK_BYTES;
    __interrupt_stack_top = .;
  }
  __program_end = .;

  /* The MZ header, in front of the load image in the file.
   *   00 'MZ'            02 bytes in the last page   04 pages (512 bytes)
   *   06 relocations     08 header paragraphs        0A/0C min/max extra paragraphs
   *   0E SS, 10 SP       12 checksum                 14 IP, 16 CS
   *   18 relocation table offset                     1A overlay number
   * The maximum is the minimum: MS-DOS gives the program only what it needs,
   * and the rest of memory stays free for its own allocations. */
  .header 0x10000 : AT(0) {
    SHORT(0x5A4D)
    SHORT((HEADER_BYTES + __load_end) % 512)
    SHORT((HEADER_BYTES + __load_end + 511) / 512)
    SHORT(0)
    SHORT(HEADER_BYTES / 16)
    SHORT((__program_end - __load_end + 15) / 16)
    SHORT((__program_end - __load_end + 15) / 16)
    SHORT(0)
    SHORT(__stack_top)
    SHORT(0)
    SHORT(_start)
    SHORT(0)
    SHORT(0x1C)
    SHORT(0)
    LONG(0)
  }

  /* Tables of dynamic linking, which a program without relocations never fills. */
  .unused_dynamic 0 (NOLOAD) : { *(.got .got.plt .igot.plt .iplt .rel.iplt .rel.dyn) }
  /DISCARD/ : { *(.rel.*) *(.comment) *(.note.GNU-stack) *(.note.gnu.property) }
}

ASSERT(SIZEOF(.unused_dynamic) == 0, "the program must not need a global offset table")
ASSERT(SIZEOF(.header) == HEADER_BYTES, "the MZ header must be 32 bytes")
ASSERT(__load_end <= 0xF000, "load image over its budget of 60 KiB")
ASSERT(__program_end <= 0x10000, "load image, zeroed data and stacks exceed the 64 KiB segment")
