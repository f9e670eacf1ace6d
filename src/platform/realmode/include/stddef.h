// size_t and friends of the real-mode build.
#pragma once

typedef unsigned int size_t;
typedef int ptrdiff_t;
#define NULL nullptr
#define offsetof(type, member) __builtin_offsetof(type, member)
