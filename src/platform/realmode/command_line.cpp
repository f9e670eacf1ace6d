/*
 * Turns the raw bytes MS-DOS leaves for a program into NUL-ended strings. Each routine scans
 * forward under a length limit and writes only to the caller's buffers. Neither keeps state
 * between calls, so they may run in either order.
 */
#include "platform/realmode/command_line.h"

namespace {
bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }
}  // namespace

int16_t split_command_tail(const uint8_t* tail, char* words, char** argv) {
    uint16_t count = tail[0] > kCommandTailChars ? kCommandTailChars : tail[0];
    const uint8_t* text = tail + 1;
    int16_t argc = 1;
    uint16_t out = 0;
    uint16_t i = 0;
    while (i < count && text[i] != '\r') {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        argv[argc++] = words + out;
        while (i < count && text[i] != '\r' && !is_blank(text[i])) words[out++] = static_cast<char>(text[i++]);
        // This NUL takes the place of the blank after the word; only the last word can add a byte,
        // so 127 characters need at most 128.
        words[out++] = '\0';
    }
    argv[argc] = nullptr;
    return argc;
}

void program_path_from_environment(uint8_t (*byte_at)(uint16_t offset), uint16_t block_bytes, char* path,
                                   uint16_t capacity) {
    path[0] = '\0';
    // The strings end with an empty one: two NULs in a row, or one at the start.
    uint16_t at = 0;
    while (at < block_bytes && byte_at(at) != 0) {
        while (at < block_bytes && byte_at(at) != 0) ++at;
        ++at;
    }
    // With "A=1" NUL NUL the scan stops at 4, the count word lies at 5 and the path starts at 7.
    ++at;
    if (block_bytes < 2 || at > block_bytes - 2) return;
    uint16_t strings = static_cast<uint16_t>(byte_at(at) | (byte_at(static_cast<uint16_t>(at + 1)) << 8));
    if (strings == 0) return;
    at = static_cast<uint16_t>(at + 2);
    uint16_t n = 0;
    while (at < block_bytes && n + 1 < capacity && byte_at(at) != 0) path[n++] = static_cast<char>(byte_at(at++));
    path[n] = '\0';
}
