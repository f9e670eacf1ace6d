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

}  // namespace fuzz
