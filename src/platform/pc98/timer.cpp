/*
 * Models interrupt priority and timer counting without a clock of its own: callers pass the
 * current tick, and counter values are computed from the start of the period when asked. A control
 * word stops a counter, a complete count starts it, and counter 0 then publishes the tick of its
 * next edge. The machine must call irq_edge_passed() at that tick to move on to the next period.
 * On the interrupt side a line goes from requested to in service and stays there until an
 * end-of-interrupt command.
 */
#include "platform/pc98/timer.h"

namespace pc98 {

int InterruptController::pending() const {
    if (request_ == 0) return -1;
    uint8_t open = static_cast<uint8_t>(request_ & ~mask_);
    for (int line = 0; line < 8; ++line) {
        uint8_t bit = static_cast<uint8_t>(1u << line);
        if (in_service_ & bit) return -1;  // this or a higher line is still being served
        if (open & bit) return line;
    }
    return -1;
}

void InterruptController::acknowledge(int line) {
    uint8_t bit = static_cast<uint8_t>(1u << line);
    request_ = static_cast<uint8_t>(request_ & ~bit);
    in_service_ = static_cast<uint8_t>(in_service_ | bit);
}

void InterruptController::write_command(uint8_t value) {
    if (value & 0x10) {  // ICW1: ICW2 and ICW3 follow, ICW4 when bit 0 asks for it
        // write_data() swallows this many bytes before it takes one as the mask again: 3 after
        // 11h, 2 after 10h.
        init_words_left_ = (value & 0x01) ? 3 : 2;
        in_service_ = 0;
        request_ = 0;
        return;
    }
    if ((value & 0xE0) == 0x20) {  // non-specific EOI: the highest line in service ends
        for (int line = 0; line < 8; ++line) {
            uint8_t bit = static_cast<uint8_t>(1u << line);
            if (in_service_ & bit) {
                in_service_ = static_cast<uint8_t>(in_service_ & ~bit);
                break;
            }
        }
        ++end_of_interrupt_count;
    } else if ((value & 0xE0) == 0x60) {  // specific EOI
        in_service_ = static_cast<uint8_t>(in_service_ & ~(1u << (value & 7)));
        ++end_of_interrupt_count;
    }
}

void InterruptController::write_data(uint8_t value) {
    if (init_words_left_ > 0) {
        --init_words_left_;
        return;
    }
    mask_ = value;
}

void IntervalTimer::write_control(uint64_t now, uint8_t value) {
    int index = value >> 6;
    if (index == 3) return;  // read-back is not on the 8253
    Counter& c = counters_[index];
    uint8_t access = (value >> 4) & 3;
    if (access == 0) {  // counter latch
        uint64_t elapsed = c.programmed ? now - c.period_start : 0;
        // With a count of 1000 and 2300 ticks elapsed this latches 700. The count is at least 1,
        // so the remainder is defined.
        c.latch = static_cast<uint16_t>(c.count - (elapsed % c.count));
        c.latched = true;
        c.latch_high_next = false;
        return;
    }
    c.access = access;
    c.mode = (value >> 1) & 7;
    c.waiting_high = false;
    c.programmed = false;  // a control word stops the counter until a count arrives
    if (index == 0) counter0_next_ = kNever;
}

void IntervalTimer::write_count(uint64_t now, int counter, uint8_t value) {
    Counter& c = counters_[counter];
    uint32_t count;
    switch (c.access) {
        case 1:
            count = value;
            break;
        case 2:
            count = uint32_t{value} << 8;
            break;
        default:
            // The low byte alone changes nothing in the running counter; 00h and then 10h load
            // 1000h, or 4096.
            if (!c.waiting_high) {
                c.low = value;
                c.waiting_high = true;
                return;
            }
            c.waiting_high = false;
            count = c.low | (uint32_t{value} << 8);
            break;
    }
    // Zero stands for the largest count. This also leaves 0 free to mean "none" in pending_count.
    if (count == 0) count = 65536;
    count_loaded(now, counter, count, !c.programmed);
}

void IntervalTimer::count_loaded(uint64_t now, int counter, uint32_t count, bool restart) {
    Counter& c = counters_[counter];
    if (restart) {
        c.count = count;
        c.programmed = true;
        c.period_start = now;
        c.pending_count = 0;
        if (counter == 0) counter0_next_ = now + count;
    } else if (counter == 0) {
        // A running counter in modes 2 and 3 takes a new count at its next period.
        c.pending_count = count;
    } else {
        c.count = count;
        c.period_start = now;
    }
    // Reported at once, even when counter 0 will only use the count from its next period.
    if (on_count_change) on_count_change(CountChange{now, counter, count});
}

void IntervalTimer::irq_edge_passed() {
    Counter& c = counters_[0];
    // Starts from the scheduled edge and not the time of the call, so late handling does not add
    // up: edges stay at 1000, 2000, 3000. Counter 0 must be programmed, or adding to kNever would
    // wrap.
    c.period_start = counter0_next_;
    if (c.pending_count != 0) {
        c.count = c.pending_count;
        c.pending_count = 0;
    }
    counter0_next_ = c.period_start + c.count;
}

uint8_t IntervalTimer::read_count(uint64_t now, int counter) {
    Counter& c = counters_[counter];
    uint16_t value;
    if (c.latched) {
        value = c.latch;
    } else {
        uint64_t elapsed = c.programmed ? now - c.period_start : 0;
        value = static_cast<uint16_t>(c.count - (elapsed % c.count));
    }
    bool high = c.latch_high_next;
    c.latch_high_next = !c.latch_high_next;
    // The latch holds until its high byte is read, so both halves come from the same moment.
    if (high) c.latched = false;
    return high ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
}

}  // namespace pc98
