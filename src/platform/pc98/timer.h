// The 8259 master interrupt controller and the 8253 interval timer, as pure
// cores: state with read/write/tick operations, no ports and no host. The
// machine puts them on the port table and lets counter 0 raise IRQ 0.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace pc98 {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// 8259 master, edge-triggered, fully nested, vectors 08h + line.
//   port 00h write: bit 4 set ICW1 (ignored but for the sequence), else OCW2;
//                   20h is the non-specific end of interrupt
//   port 02h write: OCW1 interrupt mask (bit n masks line n), or ICW2..4
//   port 02h read:  the mask
class InterruptController {
public:
    void request(int line) { request_ |= static_cast<uint8_t>(1u << line); }
    // Highest-priority line that is requested, not masked and not blocked by
    // one of equal or higher priority in service; -1 when none.
    int pending() const;
    // The CPU takes the interrupt: the line moves from requested to in service.
    void acknowledge(int line);
    void write_command(uint8_t value);
    void write_data(uint8_t value);
    uint8_t read_data() const { return mask_; }
    uint8_t mask() const { return mask_; }
    uint8_t in_service() const { return in_service_; }
    uint8_t requested() const { return request_; }
    uint32_t end_of_interrupt_count = 0;

private:
    uint8_t mask_ = 0x7D;  // at power-on IRQ 1 (keyboard) and 7 (slave) are open
    uint8_t request_ = 0;
    uint8_t in_service_ = 0;
    int init_words_left_ = 0;
};

// 8253 with three counters on one input clock (ticks are input-clock counts).
//   control word: bits 7-6 counter, 5-4 access (01 low, 10 high, 11 low then
//   high, 00 latch), 3-1 mode, 0 BCD.
// Counter 0 raises IRQ 0 once per period; counter 1 sets the beeper's tone.
class IntervalTimer {
public:
    struct CountChange {
        uint64_t tick;
        int counter;
        uint32_t count;  // 1..65536
    };

    void write_control(uint64_t now, uint8_t value);
    void write_count(uint64_t now, int counter, uint8_t value);
    uint8_t read_count(uint64_t now, int counter);

    // Counter 0: the tick of its next output edge, kNever while unprogrammed.
    uint64_t next_irq_tick() const { return counter0_next_; }
    // Called when the machine reaches next_irq_tick(): starts the next period.
    void irq_edge_passed();

    uint32_t count(int counter) const { return counters_[counter].count; }
    uint8_t mode(int counter) const { return counters_[counter].mode; }
    bool programmed(int counter) const { return counters_[counter].programmed; }
    std::function<void(const CountChange&)> on_count_change;

private:
    struct Counter {
        uint8_t access = 3;
        uint8_t mode = 3;
        bool programmed = false;
        bool waiting_high = false;
        uint8_t low = 0;
        uint32_t count = 65536;
        uint32_t pending_count = 0;  // a new count for counter 0, used from its next period
        uint64_t period_start = 0;
        bool latched = false;
        uint16_t latch = 0;
        bool latch_high_next = false;
    };
    void count_loaded(uint64_t now, int counter, uint32_t count, bool restart);
    Counter counters_[3];
    uint64_t counter0_next_ = kNever;
};

}  // namespace pc98
