// The beeper: switched by bit 3 of the system 8255's port C (0 = sounding),
// its tone from 8253 counter 1. The core keeps a time-stamped record of every
// change; the host turns it into sound, tests read it.
//   port 35h  port C: read / write whole
//   port 37h  bit set/reset: bits 3-1 the bit, bit 0 the new value
//             (06h: bit 3 cleared, beeper on; 07h: bit 3 set, beeper off)
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace pc98 {

struct BeeperEvent {
    uint64_t tick;   // machine time, input-clock counts
    bool on;         // sounding from this tick on
    uint32_t count;  // counter 1 count from this tick on: tone = clock / count
};

class Beeper {
public:
    explicit Beeper(uint32_t clock_hz) : clock_hz_(clock_hz) {}

    void write_port_c(uint64_t tick, uint8_t value);
    void bit_set_reset(uint64_t tick, uint8_t value);
    uint8_t port_c() const { return port_c_; }
    void count_changed(uint64_t tick, uint32_t count);

    bool on() const { return (port_c_ & 0x08) == 0; }
    uint32_t count() const { return count_; }
    uint32_t clock_hz() const { return clock_hz_; }
    double tone_hz() const { return static_cast<double>(clock_hz_) / count_; }

    // Every change, in order, while keep_events is set. The host's sound
    // output takes them away with take_events(), from its own thread if it
    // likes; tests read `events` directly.
    std::vector<BeeperEvent> events;
    bool keep_events = true;
    std::vector<BeeperEvent> take_events();
    // Called on the machine's thread after each recorded change.
    std::function<void()> on_event;

private:
    void changed(uint64_t tick);
    std::mutex events_lock_;
    uint32_t clock_hz_;
    uint8_t port_c_ = 0x08;  // silent at power-on
    uint32_t count_ = 65536;
};

}  // namespace pc98
