#include "platform/host/web/page.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "platform/host/keys/host_keys.h"
#include "platform/host/screen/frame.h"
#include "platform/pc98/beeper.h"
#include "platform/pc98/board.h"
#include "platform/pc98/keyboard.h"

// page_library.js
extern "C" {
// Puts w x h pixels (4 bytes each, row by row) at x, y of the canvas; `first`
// for the first strip of a new picture.
void velmox_page_draw(const uint8_t* rgba, int x, int y, int w, int h, int first);
// Until `ms` have passed or the user does something; the browser runs meanwhile.
void velmox_page_sleep(double ms);
int velmox_page_take_input(int* kind, int* value, int* modifiers);
void velmox_page_tone(double at_ms, int on, double hz);
void velmox_page_running(int running);
void velmox_page_wait_for_restart();
int velmox_page_query(char* out, int size);
int velmox_page_query_length();
void velmox_page_fault(const char* what);
}

namespace host {

namespace {

// What the page's queue holds (page_library.js).
enum InputKind { kNamedKey = 1, kCharacter = 2 };
constexpr int kHostKeyCount = static_cast<int>(HostKey::kPrintScreen) + 1;

int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

HostModifiers modifiers_of(int bits) { return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0}; }

}  // namespace

PageClock::PageClock() : allowed_ns_(monotonic_ns()) {}

int64_t PageClock::now_ns() const { return std::min(monotonic_ns(), allowed_ns_); }

void PageClock::step() {
    allowed_ns_ = std::min(monotonic_ns(), allowed_ns_ + kStepNs);
}

bool PageClock::behind() const { return monotonic_ns() - allowed_ns_ > kStepNs; }

struct Page::State {
    pc98::Machine& machine;
    TextFont& font;
    const TypedCharacters& characters;
    PageClock& clock;
    FrameComposer composer;
    bool shown = false;
    std::vector<uint8_t> strip;  // the canvas's pixels of some rows of the area to draw
};

Page::Page(pc98::Machine& machine, TextFont& font, const TypedCharacters& characters, PageClock& clock)
    : state_(new State{machine, font, characters, clock, {}}) {
    if (machine.keyboard) machine.keyboard->host_input = true;
    machine.beeper->keep_events = true;
    machine.host_wait = [this](uint64_t deadline_tick) { wait(deadline_tick); };
    velmox_page_running(1);
}

Page::~Page() {
    state_->machine.host_wait = nullptr;
    velmox_page_running(0);
    delete state_;
}

void Page::show_now() {
    State& s = *state_;
    // The blinking turns with the calendar's second, as in the window.
    auto now = std::chrono::nanoseconds{s.clock.now_ns() - s.machine.calendar_second_start_ns()};
    const Frame& frame = s.composer.update(s.machine, s.font, now);
    int top = s.shown ? std::max(frame.changed_first_row, 0) : 0;
    int bottom = s.shown ? std::min(frame.changed_last_row, frame.height - 1) : frame.height - 1;
    int left = s.shown ? std::max(frame.changed_first_column, 0) : 0;
    int right = s.shown ? std::min(frame.changed_last_column, frame.width - 1) : frame.width - 1;
    if (top > bottom || left > right) return;
    // The canvas takes 4 bytes a pixel; made here, a strip of rows at a time,
    // because the page's script for it would run a second's work uncompiled.
    constexpr int kStripRows = 50;
    const int w = right - left + 1;
    s.strip.resize(static_cast<size_t>(w) * kStripRows * 4);
    for (int y = top; y <= bottom; y += kStripRows) {
        const int rows = std::min(kStripRows, bottom - y + 1);
        uint8_t* to = s.strip.data();
        for (int row = y; row < y + rows; ++row) {
            const uint8_t* from = &frame.rgb[(static_cast<size_t>(row) * frame.width + left) * 3];
            for (int column = 0; column < w; ++column, from += 3, to += 4) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
                to[3] = 255;
            }
        }
        velmox_page_draw(s.strip.data(), left, y, w, rows, y == top);
    }
    s.shown = true;
}

void Page::wait(unsigned long long deadline_tick) {
    State& s = *state_;
    pass_tones();
    show_now();
    if (s.clock.behind()) {
        // Time lost while the page did not run: the next second at once,
        // the browser given its turn between them.
        s.clock.step();
        velmox_page_sleep(0);
        take_input();
        return;
    }
    s.clock.step();
    int64_t left_ns = s.machine.host_ns_until(deadline_tick);
    // The cursor's next blink, unless the machine wakes before it.
    auto since = std::chrono::nanoseconds{s.clock.now_ns() - s.machine.calendar_second_start_ns()};
    if (std::optional<std::chrono::nanoseconds> blink = s.composer.next_change_after(since)) {
        left_ns = std::min<int64_t>(left_ns, (*blink - since).count());
    }
    // Whole milliseconds and one more: a timer is kept to the millisecond,
    // and one that fires a fraction before the moment costs a second wake.
    if (left_ns > 0) velmox_page_sleep(std::ceil(static_cast<double>(left_ns) / 1e6) + 1);
    s.clock.step();
    take_input();
}

void Page::take_input() {
    pc98::Keyboard* keyboard = state_->machine.keyboard;
    int kind = 0, value = 0, modifier_bits = 0;
    while (velmox_page_take_input(&kind, &value, &modifier_bits)) {
        if (!keyboard) continue;
        uint8_t shift_bits = pc98_shift_bits(modifiers_of(modifier_bits));
        if (kind == kNamedKey && value >= 0 && value < kHostKeyCount) {
            keyboard->set_shift_state(shift_bits);
            keyboard->press(pc98_key_for(static_cast<HostKey>(value)), shift_bits);
        } else if (kind == kCharacter && value > 0) {
            keyboard->set_shift_state(shift_bits);
            char32_t c = static_cast<char32_t>(value);
            if ((shift_bits & pc98::shift::kCtrl) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
                keyboard->type_byte(static_cast<uint8_t>(c | 0x20), shift_bits);
                continue;
            }
            // Characters Shift-JIS has not are no keys of the machine's.
            for (char byte : state_->characters.sjis(c)) keyboard->type_byte(static_cast<uint8_t>(byte));
        }
    }
}

void Page::pass_tones() {
    pc98::Machine& m = state_->machine;
    for (const pc98::BeeperEvent& e : m.beeper->take_events()) {
        // The moment on the page's clock (performance.now's milliseconds).
        double at_ms = (static_cast<double>(m.host_start_ns()) +
                        static_cast<double>(e.tick) * 1e9 / static_cast<double>(m.clock_hz())) / 1e6;
        double hz = e.count ? static_cast<double>(m.beeper->clock_hz()) / e.count : 0.0;
        velmox_page_tone(at_ms, e.on ? 1 : 0, hz);
    }
}

std::vector<std::string> Page::arguments() {
    std::string query(static_cast<size_t>(velmox_page_query_length()) + 1, '\0');
    int written = velmox_page_query(query.data(), static_cast<int>(query.size()));
    query.resize(static_cast<size_t>(std::max(written, 0)));
    return arguments_from_query(query);
}

void Page::wait_for_restart() { velmox_page_wait_for_restart(); }

void Page::fault(const std::string& what) { velmox_page_fault(what.c_str()); }

}  // namespace host
