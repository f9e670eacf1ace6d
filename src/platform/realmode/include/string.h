// The small C library of the real-mode build: only what the system uses.
#pragma once

#include <stddef.h>

extern "C" {
void* memchr(const void* s, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
void* memcpy(void* destination, const void* source, size_t n);
void* memmove(void* destination, const void* source, size_t n);
void* memset(void* s, int c, size_t n);
size_t strlen(const char* s);
}
