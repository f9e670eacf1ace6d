// Runs the whole program on the fuzz machine: the built font and effect list
// as loose files on drive C:, keys scripted so that every run ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Powers up, puts the data files on drive C: and schedules, after `first_ms`,
// ESC and an empty Return a few times over.
void program_power_up(uint64_t first_ms);
// velmox::main with these arguments; its exit status. A machine fault or a
// resource left behind aborts, so that the fuzzer reports it.
int run_program(const std::vector<std::string>& arguments);

// What the last run read and opened: every answer record as MS-DOS 0Ah
// filled it, and for each session the answers read before it and the answer
// buffer as it stood when the session turned the graphics screen on.
struct RunSeen {
    struct Session {
        size_t answers_before;
        std::vector<uint8_t> answer;
    };
    std::vector<std::vector<uint8_t>> answers;
    std::vector<Session> sessions;
    std::string output;  // standard output
};
const RunSeen& run_seen();

}  // namespace fuzz
