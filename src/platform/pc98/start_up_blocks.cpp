/*
 * Records the CPU's block count at two first waits, through an idle observer that co-owns the
 * counts with the caller.
 */
#include "platform/pc98/start_up_blocks.h"

#include "platform/pc98/cpu.h"
#include "platform/pc98/display.h"

namespace pc98 {

std::shared_ptr<const StartUpBlocks> watch_start_up(Machine& m) {
    auto blocks = std::make_shared<StartUpBlocks>();
    m.idle_observers.push_back([&m, blocks] {
        if (!m.cpu || blocks->to_first_frame >= 0) return;
        long long now = static_cast<long long>(machine_cpu(m).blocks());
        if (blocks->to_prompt < 0) blocks->to_prompt = now;
        // One wait can set both counts if graphics are already showing.
        if (m.display->graphics_on() && !m.text_layer_shown) blocks->to_first_frame = now;
    });
    return blocks;
}

}  // namespace pc98
