// The answer syntax as a speaker reads it, written apart from the program's
// parser so that the fuzzers can hold the two to the same durations:
// the run of digits at the start is the minutes; a ":" as the first, second
// or third character starts the seconds, the run of digits after it;
// anything else ends the answer. Seconds are not limited to 59.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

inline uint64_t reference_duration(const uint8_t* text, size_t length) {
    auto digit = [&](size_t i) { return i < length && text[i] >= '0' && text[i] <= '9'; };
    size_t i = 0;
    uint64_t minutes = 0;
    while (digit(i)) minutes = minutes * 10 + (text[i++] - '0');
    uint64_t seconds = 0;
    if (i < length && i < 3 && text[i] == ':') {
        ++i;
        while (digit(i)) seconds = seconds * 10 + (text[i++] - '0');
    }
    return minutes * 60 + seconds;
}

// A duration of this many seconds or more starts no session.
constexpr uint64_t kLongestDuration = 5999;

}  // namespace fuzz
