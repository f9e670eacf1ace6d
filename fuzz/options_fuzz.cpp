// The option loop on any command line: the bytes split at blanks and NULs
// into arguments, then the whole program, which must end with 0 or 1.
#include <cstdlib>
#include <string>
#include <vector>

#include "support/program_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An MS-DOS command line holds at most 126 characters.
    if (size > 126) return 0;
    std::vector<std::string> arguments;
    std::string current;
    for (size_t i = 0; i <= size; ++i) {
        char c = i < size ? static_cast<char>(data[i]) : '\0';
        if (c == ' ' || c == '\t' || c == '\0') {
            if (!current.empty()) arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    fuzz::program_power_up(1000);
    int status = fuzz::run_program(arguments);
    if (status != 0 && status != 1) std::abort();
    return 0;
}
