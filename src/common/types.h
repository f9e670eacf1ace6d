// Shared types of the system: every subsystem includes them, so they sit
// below all of them rather than in any one.
#pragma once

#include <stdint.h>

// A signed 16-bit result: 0 or more is success (a count, a handle, a number),
// a failure is a negated MS-DOS error number.
using ResultCode = int16_t;

constexpr ResultCode kResultCannotOpen = -2;   // file cannot be opened
constexpr ResultCode kResultNoMemory = -8;     // not enough memory
constexpr ResultCode kResultNoData = -11;      // no usable data in a file
constexpr ResultCode kResultBadData = -13;     // bad data, bad argument or failed read
constexpr ResultCode kResultNothing = -31;     // nothing to act on, or table full
