// Console output and text-screen control, and keyboard input.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Writes a NUL-terminated byte string to standard output (MS-DOS 40h, handle 1).
int16_t console_write(const char* text);
void cursor_hide();
void cursor_show();
void function_key_line_hide();
void function_key_line_show();
void text_layer_off();
void text_layer_on();
void break_ignore();
// Disk errors while the program runs are answered with Fail (the call then
// reports an error) instead of MS-DOS's own handler, whose Abort would end the
// program with the timer and the file calls still hooked; restore puts the
// previous INT 24h handler back.
void critical_error_fail();
void critical_error_restore();
// Where a disk error is answered with Abort all the same (MS-DOS allows
// neither Fail nor Ignore), MS-DOS ends the process itself: the process's
// terminate address (PSP 0Ah, and vector 22h) then leads through `shutdown`
// for the run, which gives back what the program took. restore puts the
// previous terminate address back in both, for the program's own exit.
void terminate_through(void (*shutdown)());
void terminate_address_restore();
// MS-DOS 35h then 25h: puts `handler` on the vector, returns the one before.
FarAddress vector_exchange(uint8_t vector, FarAddress handler);
void function_keys_save_and_clear();
void function_keys_restore();

// Keyboard.
constexpr uint16_t kNoKey = 0xFFFF;
constexpr uint16_t kKeyEscape = 0x001B;
// Buffered line input (MS-DOS 0Ah) into `record` (capacity + 2 bytes); the count read.
uint8_t line_input(uint8_t* record, uint8_t capacity);
uint16_t key_poll();

void console_reset();

// Read accessors for tests.
uint16_t console_function_key_flags();
const uint8_t* console_saved_function_keys();  // 786 bytes
const uint8_t* console_key_definition();       // 9 bytes
