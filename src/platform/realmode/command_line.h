// The program's arguments as MS-DOS hands them over: the command tail at
// PSP:80h and the program's path behind the environment strings.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The command tail: a count byte, then up to 127 characters, then CR.
constexpr uint16_t kCommandTailChars = 127;
// Words of the tail are at most half of it, and argument 0 comes first.
constexpr int16_t kMaxArguments = 1 + (kCommandTailChars + 1) / 2;

// Splits the tail (count byte first) at blanks and tabs, as MS-DOS C runtimes
// do, into NUL-ended words in `words` (kCommandTailChars + 1 bytes) and puts
// them into argv from index 1 on. The count is taken as at most 127 and the
// text ends at a CR before it. argv[0] is left alone; returns argc.
int16_t split_command_tail(const uint8_t* tail, char* words, char** argv);

// The program's path from an environment block read through `byte_at`
// (offset 0 up to `block_bytes`): behind the strings' closing empty string,
// a word of string count (at least 1), then the NUL-ended path. Copies at
// most `capacity` - 1 characters into `path` and ends it; an environment
// without a path gives "".
void program_path_from_environment(uint8_t (*byte_at)(uint16_t offset), uint16_t block_bytes, char* path,
                                   uint16_t capacity);
