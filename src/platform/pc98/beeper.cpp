/*
 * Port and counter writes update the beeper's state, then go through one recorder, which stores a
 * time-stamped event under a lock when the sound has changed.
 */
#include "platform/pc98/beeper.h"

namespace pc98 {

void Beeper::changed(uint64_t tick) {
    if (!keep_events) return;
    {
        std::lock_guard<std::mutex> hold(events_lock_);
        bool now_on = on();
        // A write that alters other port C bits only adds nothing, unless the list has just been
        // emptied.
        if (!events.empty() && events.back().on == now_on && events.back().count == count_) return;
        events.push_back(BeeperEvent{tick, now_on, count_});
    }
    // The lock is released by now, so the callback may call take_events().
    if (on_event) on_event();
}

std::vector<BeeperEvent> Beeper::take_events() {
    std::lock_guard<std::mutex> hold(events_lock_);
    std::vector<BeeperEvent> taken;
    taken.swap(events);
    return taken;
}

void Beeper::write_port_c(uint64_t tick, uint8_t value) {
    port_c_ = value;
    changed(tick);
}

void Beeper::bit_set_reset(uint64_t tick, uint8_t value) {
    if (value & 0x80) return;  // a mode word, not a bit operation
    uint8_t bit = static_cast<uint8_t>(1u << ((value >> 1) & 7));
    port_c_ = static_cast<uint8_t>((value & 1) ? (port_c_ | bit) : (port_c_ & ~bit));
    changed(tick);
}

void Beeper::count_changed(uint64_t tick, uint32_t count) {
    count_ = count;
    changed(tick);
}

}  // namespace pc98
