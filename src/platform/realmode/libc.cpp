// The small C library of the real-mode build. Built with -fno-builtin and
// -fno-tree-loop-distribute-patterns, so that gcc leaves these loops as they
// are instead of turning them into calls of the very function.
#include <string.h>

extern "C" {

void* memchr(const void* s, int c, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(s);
    for (; n > 0; --n, ++p) {
        if (*p == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p);
    }
    return nullptr;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++x, ++y) {
        if (*x != *y) return *x < *y ? -1 : 1;
    }
    return 0;
}

// ES is DS everywhere in the program, as the string instructions need.
void* memcpy(void* destination, const void* source, size_t n) {
    void* d = destination;
    __asm__ __volatile__("rep movsb (%%esi), %%es:(%%edi)" : "+D"(d), "+S"(source), "+c"(n) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(destination);
    const unsigned char* s = static_cast<const unsigned char*>(source);
    if (d <= s || d >= s + n) return memcpy(destination, source, n);
    // Overlapping with the destination above: copy from the end down.
    for (size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
    return destination;
}

void* memset(void* s, int c, size_t n) {
    void* d = s;
    __asm__ __volatile__("rep stosb %%al, %%es:(%%edi)" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return s;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

}  // extern "C"
