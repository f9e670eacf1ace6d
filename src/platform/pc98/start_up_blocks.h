// The start-up's cost on the CPU core, in basic blocks from the image's entry:
// one definition for the measuring command and the budget test alike.
#pragma once

#include <memory>

#include "platform/pc98/board.h"

namespace pc98 {

// What the CPU had run when the program first waited (at its prompt, or in
// its countdown when the time came on the command line), and when it first
// waited with the graphics shown: the countdown waits only once its first
// frame stands complete. -1 until then.
struct StartUpBlocks {
    long long to_prompt = -1;
    long long to_first_frame = -1;
};

// Watches the machine's waits from now on; the counts are shared with the
// watch, which the machine keeps for as long as it lives.
std::shared_ptr<const StartUpBlocks> watch_start_up(Machine& machine);

}  // namespace pc98
