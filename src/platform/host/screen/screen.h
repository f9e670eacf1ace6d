// Which way the machine's graphics reach the user on this host: an SDL2
// window where one can open, else the terminal (the picture, or on a dumb
// terminal the time as a plain line), else nothing (headless). Should the
// window's display go away, the terminal takes over; without one the run is
// asked to end.
// The system knows nothing of it; the host calls refresh() while the
// program waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

class Screen {
public:
    Screen(pc98::Machine& machine, ScreenOptions options);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    ScreenKind kind() const { return kind_; }

    // At most once per frame interval: shows the current frame while the
    // graphics are visible (display on, text layer off); once they are not,
    // the normal terminal screen is back and the window hidden. In a window,
    // also takes its events (keys, fullscreen, close).
    void refresh();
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
    // Takes the window's events now (keys, fullscreen, close).
    void take_window_events();
    // The terminal lost its picture (stopped and continued): the next
    // refresh draws the whole frame again.
    void redraw_all();
    // Leaves the alternate screen and hides the window (any way out).
    void close();

private:
    // The terminal's way of showing the picture, or headless without one.
    void choose_terminal();
    void window_lost();
    void present(const Frame& frame);
    std::chrono::nanoseconds now() const;

    pc98::Machine& machine_;
    ScreenOptions options_;
    ScreenKind kind_ = ScreenKind::kHeadless;
    std::unique_ptr<TerminalRenderer> terminal_;
    std::unique_ptr<SdlWindow> window_;
    std::unique_ptr<PlainLine> plain_;
    bool ended_by_loss_ = false;
    bool have_last_refresh_ = false;
    std::chrono::nanoseconds last_refresh_{0};
    bool showing_ = false;
    bool held_back_ = false;
    struct State {
        uint64_t activity = 0;
        bool text_layer = true;
        bool graphics_on = false;
        TerminalSize size;
        bool operator==(const State&) const = default;
    };
    State last_state_;
    FrameComposer composer_;
    TerminalSize last_size_;
};

}  // namespace host
