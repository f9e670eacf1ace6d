// The web page as a host of the simulated PC-9801: the machine's monitor on a
// canvas, the page's keys and taps as the keyboard, the beeper through Web
// Audio, the browser's clock. The page is compiled to WebAssembly; while the
// program waits, the wait gives the browser its turn (Asyncify) and wakes
// only when something is due or the user does something.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc98 {
class Machine;
}

namespace host {

class TextFont;

// The command line the page's address carries: each '&'-separated field of
// the query, percent-decoded, is one argument ("5", "-n&-s&12:30"); an empty
// query is no argument. A '%' that starts no escape stays as it is.
std::vector<std::string> arguments_from_query(std::string_view query);

// Characters typed on the page as the machine's Shift-JIS bytes: ASCII and
// half-width katakana as they are, a full-width character by the JIS code
// whose Unicode code point it is (`codes`: two bytes a code, high first, for
// the 94 x 94 codes row by row from 2121h, 0 for none); "" for a character
// the machine has not.
class TypedCharacters {
public:
    explicit TypedCharacters(std::span<const uint8_t> codes);
    std::string sjis(char32_t c) const;

private:
    std::vector<std::pair<char32_t, uint16_t>> by_code_point_;  // sorted by code point
};

// The machine's clock on the page (CLOCK_MONOTONIC, ns): the browser's, but
// after a jump (a page frozen, throttled or in the background) the machine
// takes the lost time a second at a wait, so that the program sees each
// second turn, as it counts them, and shows the right time at once.
class PageClock {
public:
    PageClock();
    int64_t now_ns() const;
    // At a wait: up to a second further, never past the browser's clock.
    void step();
    // Further behind the browser's clock than one step: time was lost, not
    // just the lateness of a wait or the time the machine ran.
    bool behind() const;

private:
    static constexpr int64_t kStepNs = 1'000'000'000;
    int64_t allowed_ns_;
};

class Page {
public:
    // Wires the machine to the page: its waits, its keyboard, its beeper.
    Page(pc98::Machine& machine, TextFont& font, const TypedCharacters& characters, PageClock& clock);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Shows the frame as it stands now (the program has ended: its last screen).
    void show_now();

    // The address's arguments.
    static std::vector<std::string> arguments();
    // After the program ended: the page says so and waits for a key or a tap.
    static void wait_for_restart();
    // A fault inside the page: told on it, not left as a frozen picture.
    static void fault(const std::string& what);

private:
    struct State;
    void wait(unsigned long long deadline_tick);
    void take_input();
    void pass_tones();
    State* state_;
};

}  // namespace host
