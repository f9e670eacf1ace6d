// Which way the machine's monitor reaches the user on this host: an SDL2
// window where one can open, showing the whole screen (text and graphics)
// from start to end; else the terminal, whose own text is the text screen
// and which shows the graphics while they are up (the picture, or on a dumb
// terminal the time as a plain line); else nothing (headless). Should the
// window's display go away, the terminal takes over with the text screen as
// it stands; without one the run is asked to end.
// The system knows nothing of it; the host calls refresh() while the
// program waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/screen/frame.h"
#include "platform/host/terminal/terminal_renderer.h"

namespace pc98 {
class Machine;
}

namespace host {

class SdlWindow;
class PlainLine;

// The terminal as the screen draws on it; no sink means no terminal.
struct TerminalOutput {
    TerminalRenderer::Sink write;
    std::function<TerminalSize()> size;
    ColourDepth depth = ColourDepth::kTrueColour;
};


enum class ScreenKind { kHeadless, kTerminal, kWindow, kPlainLine };

struct ScreenOptions {
    // Try a window at all (the app passes false for VELMOX_NO_WINDOW).
    bool allow_window = true;
    TerminalOutput terminal;
    // The terminal cannot show the picture (TERM=dumb): the time as a plain
    // line instead, read with this digit font (BFNT bytes; none: nothing shown).
    bool plain_line = false;
    std::vector<uint8_t> digit_font;
    // Host time for the frame pacing; the steady clock when empty.
    std::function<std::chrono::nanoseconds()> clock;
    std::chrono::nanoseconds frame_interval{16'666'667};
};

// The environment's say: VELMOX_NO_WINDOW set to anything but "" or "0"
// keeps the window off; no DISPLAY or WAYLAND_DISPLAY means none can open.
bool window_wanted_by_environment();
// Why the environment wants no window, in words for the user ("" when it does).
std::string window_unwanted_reason();

// The text screen's rows from the first to the cursor's, as the terminal
// takes them over: Shift-JIS, blanks at the ends of rows dropped, rows ended
// by CR LF, the terminal's cursor left where the machine's stands.
std::string text_screen_for_terminal(pc98::Machine& machine);
// The same rows as lines a run leaves behind when it ends: Shift-JIS, each
// ended by LF, blanks at their ends and blank rows after the last dropped.
std::string text_screen_lines(pc98::Machine& machine);

class Screen {
public:
    Screen(pc98::Machine& machine, ScreenOptions options);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    ScreenKind kind() const { return kind_; }

    // At most once per frame interval: in a window, shows the frame as the
    // machine composes it, text screen and graphics, whatever is up; in the
    // terminal, the picture while the graphics are visible (display on, text
    // layer off), the normal terminal screen once they are not. In a window,
    // also takes its events (keys, fullscreen, close).
    void refresh();
    // The text screen is in the window: the terminal shows none of it.
    bool text_in_window() const { return kind_ == ScreenKind::kWindow; }
    // The graphics are up, no window or terminal shows them, and no loss of
    // a window made it so: the time is shown nowhere.
    bool time_shown_nowhere() const;
    // Why there is neither window nor terminal ("" when there is one).
    const std::string& nowhere_reason() const { return nowhere_reason_; }
    // The frame as it is now (headless runs and screenshots).
    Frame frame() const;
    // A refresh was skipped by the frame pacing and has not happened since.
    bool refresh_held_back() const { return held_back_; }
    // The user closed the window, or its display went away with no terminal
    // to go on in: the program should end.
    bool quit_requested() const;
    // Why the window is gone ("" while it is not, or there was none).
    const char* window_lost_reason() const;
    // The window's event descriptor to sleep on (see SdlWindow), or -1.
    int window_event_fd() const;
    // The host time (of the frame pacing's clock) by which the window has
    // something to do without an event, as SdlWindow::wake_at().
    std::optional<std::chrono::nanoseconds> window_wake_at() const;
    // CLOCK_MONOTONIC (ns) when the window was first mapped, and when it was
    // last sent a frame; 0 before, or without a window (the timing log).
    int64_t window_mapped_ns() const;
    int64_t window_presented_ns() const;
    // Takes the window's events now (keys, fullscreen, close).
    void take_window_events();
    // The terminal lost its picture (stopped and continued): the next
    // refresh draws the whole frame again.
    void redraw_all();
    // The text layer is back: the terminal leaves its picture for its own
    // text; a window shows the text in the next frame and stays.
    void text_screen_back();
    // Leaves the terminal's alternate screen (any way out); the window stays
    // until the screen goes.
    void close();

private:
    // The terminal's way of showing the picture, or headless without one.
    void choose_terminal();
    void window_lost();
    void present(const Frame& frame);
    std::chrono::nanoseconds now() const;
    std::chrono::nanoseconds blink_offset() const;

    pc98::Machine& machine_;
    ScreenOptions options_;
    ScreenKind kind_ = ScreenKind::kHeadless;
    std::unique_ptr<TerminalRenderer> terminal_;
    std::unique_ptr<SdlWindow> window_;
    std::unique_ptr<PlainLine> plain_;
    std::string nowhere_reason_;
    bool ended_by_loss_ = false;
    bool have_last_refresh_ = false;
    std::chrono::nanoseconds last_refresh_{0};
    bool showing_ = false;
    bool held_back_ = false;
    struct State {
        uint64_t activity = 0;
        bool text_layer = true;
        int cursor_cell = 0;
        bool cursor_shown = true;
        bool graphics_on = false;
        TerminalSize size;
        BlinkPhase blink;  // in a window
        bool operator==(const State&) const = default;
    };
    State last_state_;
    FrameComposer composer_;
    TerminalSize last_size_;
};

}  // namespace host
