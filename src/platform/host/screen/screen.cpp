#include "platform/host/screen/screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/host/terminal/plain_line.h"
#include "platform/host/text/sjis.h"
#include "platform/host/text/text_font.h"
#include "platform/pc98/display.h"
#include "platform/pc98/text_screen.h"
#include "platform/pc98/keyboard.h"
#include "platform/pc98/board.h"
#ifdef VELMOX_HAVE_SDL
#include "platform/host/window/sdl_window.h"
#include "platform/host/window/sdl_x11.h"
#include "platform/host/window/window_settings.h"
#else
namespace host {
// Without SDL2 no window is ever opened; the empty type lets the pointer to one be destroyed.
class SdlWindow {};
}  // namespace host
#endif

namespace host {

bool window_wanted_by_environment() { return window_unwanted_reason().empty(); }

std::string window_unwanted_reason() {
    const char* no_window = std::getenv("VELMOX_NO_WINDOW");
    if (no_window && *no_window && std::strcmp(no_window, "0") != 0) return "VELMOX_NO_WINDOW is set";
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x11 && *x11) && !(wayland && *wayland)) return "no display: DISPLAY and WAYLAND_DISPLAY are unset";
    return "";
}

std::string text_screen_for_terminal(pc98::Machine& m) {
    int cursor = std::clamp(m.text_cursor.cell, 0, pc98::kTextCells - 1);
    int cursor_row = cursor / pc98::kTextColumns, cursor_column = cursor % pc98::kTextColumns;
    std::string out;
    for (int row = 0; row <= cursor_row; ++row) {
        std::string text = pc98::text_row_shift_jis(m, row);
        // A Shift-JIS byte a cell: the length is the width.
        size_t shown = text.size();
        out += text;
        if (row < cursor_row) {
            out += "\r\n";
        } else if (shown <= static_cast<size_t>(cursor_column)) {
            out.append(static_cast<size_t>(cursor_column) - shown, ' ');
        } else {
            // Then again from the row's start to the cursor, which any
            // terminal can do.
            out += '\r';
            out.append(text, 0, static_cast<size_t>(cursor_column));
        }
    }
    return out;
}

std::string text_screen_lines(pc98::Machine& m) {
    int cursor_row = std::clamp(m.text_cursor.cell, 0, pc98::kTextCells - 1) / pc98::kTextColumns;
    std::string out;
    size_t kept = 0;  // the text up to the last row with something on it
    for (int row = 0; row <= cursor_row; ++row) {
        std::string text = pc98::text_row_shift_jis(m, row);  // without its trailing blanks
        out += text;
        out += '\n';
        if (!text.empty()) kept = out.size();
    }
    out.resize(kept);
    return out;
}

Screen::Screen(pc98::Machine& machine, ScreenOptions options) : machine_(machine), options_(std::move(options)) {
#ifdef VELMOX_HAVE_SDL
    if (options_.allow_window) {
        WindowPlacement placement = window_placement_from_environment();
        WindowOptions window_options;
        window_options.screen = placement.screen;
        window_options.fullscreen = placement.fullscreen;
        window_options.clock = [this] { return now(); };
        std::string error;
        window_ = SdlWindow::open(window_options, &error);
        if (window_) {
            kind_ = ScreenKind::kWindow;
            if (machine_.keyboard) machine_.keyboard->host_input = true;
            return;
        }
        nowhere_reason_ = "no window (" + error + ")";
    } else {
        nowhere_reason_ = "no window (" + window_unwanted_reason() + ")";
    }
#else
    nowhere_reason_ = "no window (built without SDL2)";
#endif
    choose_terminal();
    if (kind_ == ScreenKind::kHeadless) {
        nowhere_reason_ += " and no terminal";
    } else {
        nowhere_reason_.clear();
    }
}

void Screen::choose_terminal() {
    if (options_.terminal.write && options_.plain_line) {
        if (std::optional<DigitReader> reader = DigitReader::from_bfnt(options_.digit_font)) {
            kind_ = ScreenKind::kPlainLine;
            plain_ = std::make_unique<PlainLine>(options_.terminal.write, std::move(*reader));
        }
    } else if (options_.terminal.write) {
        kind_ = ScreenKind::kTerminal;
        terminal_ = std::make_unique<TerminalRenderer>(options_.terminal.write, options_.terminal.depth);
    }
}

Screen::~Screen() {
    // The renderer gives the cursor back when it goes while shown.
    terminal_.reset();
    close();
}

std::chrono::nanoseconds Screen::now() const {
    if (options_.clock) return options_.clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

std::chrono::nanoseconds Screen::blink_offset() const {
    // On the host clock the blinking turns with the calendar's second: the
    // wake for a new second is then one of the blink's, not one more.
    if (options_.clock) return std::chrono::nanoseconds{0};
    return std::chrono::nanoseconds{machine_.calendar_second_start_ns()};
}

Frame Screen::frame() const { return compose_frame(machine_); }

int Screen::window_event_fd() const {
#ifdef VELMOX_HAVE_SDL
    if (window_ && kind_ == ScreenKind::kWindow) return window_->event_fd();
#endif
    return -1;
}

std::optional<std::chrono::nanoseconds> Screen::window_wake_at() const {
#ifdef VELMOX_HAVE_SDL
    if (window_ && kind_ == ScreenKind::kWindow) {
        // The window's own (the pointer to hide, the map to ask for again).
        std::optional<std::chrono::nanoseconds> own = window_->wake_at();
        // The cursor's next blink: unless it is due, the picture waits for the program.
        std::optional<std::chrono::nanoseconds> blink;
        if (showing_) {
            if (auto at = composer_.next_change_after(now() - blink_offset())) blink = *at + blink_offset();
        }
        if (own && blink) return std::min(*own, *blink);
        return own ? own : blink;
    }
#endif
    return std::nullopt;
}

int64_t Screen::window_mapped_ns() const {
#ifdef VELMOX_HAVE_SDL
    if (window_) return window_->mapped_monotonic_ns();
#endif
    return 0;
}

int64_t Screen::window_presented_ns() const {
#ifdef VELMOX_HAVE_SDL
    if (window_ && kind_ == ScreenKind::kWindow) return window_->presented_monotonic_ns();
#endif
    return 0;
}

void Screen::take_window_events() {
#ifdef VELMOX_HAVE_SDL
    if (!window_ || kind_ != ScreenKind::kWindow) return;
    if (!x11::surviving_server_loss([this] { window_->pump(machine_.keyboard); })) {
        window_->pump(machine_.keyboard);  // only notes the loss the call was left at
    }
    if (window_->lost()) window_lost();
#endif
}

void Screen::window_lost() {
    // The run goes on where the program was started: the text screen as it
    // stands, then the countdown drawn anew there while it is up.
    kind_ = ScreenKind::kHeadless;
    choose_terminal();
    if (options_.terminal.write) options_.terminal.write(sjis_to_utf8(text_screen_for_terminal(machine_)));
    showing_ = false;
    have_last_refresh_ = false;
    if (kind_ == ScreenKind::kHeadless) ended_by_loss_ = true;
    // With nowhere to go on, the host itself types the keys that end the run
    // (quit_requested), at the prompt as in a countdown.
    if (machine_.keyboard) machine_.keyboard->host_input = options_.terminal.write != nullptr || ended_by_loss_;
}

const char* Screen::window_lost_reason() const {
#ifdef VELMOX_HAVE_SDL
    if (window_ && window_->lost()) return window_->lost_reason();
#endif
    return "";
}

void Screen::refresh() {
    if (kind_ == ScreenKind::kHeadless) return;
    take_window_events();
    if (kind_ == ScreenKind::kHeadless) return;  // the window went, with nowhere else to show
    // Nothing written, no switch moved, same terminal: the picture is the one
    // shown, and a look that finds nothing new does not count as a frame.
    std::chrono::nanoseconds t = now();
    State state{machine_.activity(), machine_.text_layer_shown, machine_.text_cursor.cell, machine_.text_cursor.shown,
                machine_.display ? machine_.display->graphics_on() : false,
                terminal_ && options_.terminal.size ? options_.terminal.size() : TerminalSize{},
                kind_ == ScreenKind::kWindow ? blink_phase_at(t - blink_offset()) : BlinkPhase{}};
    if (showing_ && state == last_state_) {
        held_back_ = false;
        return;
    }
    if (have_last_refresh_ && t - last_refresh_ < options_.frame_interval) {
        held_back_ = true;
        return;
    }
    held_back_ = false;
    have_last_refresh_ = true;
    last_refresh_ = t;
#ifdef VELMOX_HAVE_SDL
    if (window_ && kind_ == ScreenKind::kWindow && state.graphics_on && !last_state_.graphics_on) {
        window_->countdown_started();
    }
#endif
    last_state_ = state;
    // The window is the CRT: the text layer over the graphics; the terminal
    // shows the text in its own characters and takes the graphics alone.
    const Frame& current = kind_ == ScreenKind::kWindow ? composer_.update(machine_, text_font(), t - blink_offset())
                                                        : composer_.update(machine_);
    if (kind_ != ScreenKind::kWindow && !current.graphics_visible()) {
        close();
        return;
    }
    present(current);
}

void Screen::present(const Frame& frame) {
    TerminalSize size;
    if (terminal_ && options_.terminal.size) size = options_.terminal.size();
    if (showing_ && frame.changed_first_row > frame.changed_last_row && size == last_size_) return;
#ifdef VELMOX_HAVE_SDL
    if (window_ && kind_ == ScreenKind::kWindow) x11::surviving_server_loss([this, &frame] { window_->show(frame); });
#endif
    if (terminal_) terminal_->draw(frame, size);
    if (plain_) plain_->show(machine_);
    showing_ = true;
    last_size_ = size;
}

bool Screen::quit_requested() const {
    if (ended_by_loss_) return true;
#ifdef VELMOX_HAVE_SDL
    if (window_) return window_->quit_requested();
#endif
    return false;
}

void Screen::redraw_all() {
    showing_ = false;
    have_last_refresh_ = false;
    if (terminal_) terminal_->forget_shown_cells();
}

bool Screen::time_shown_nowhere() const {
    return kind_ == ScreenKind::kHeadless && !ended_by_loss_ && !machine_.text_layer_shown && machine_.display &&
           machine_.display->graphics_on();
}

void Screen::text_screen_back() {
    if (kind_ != ScreenKind::kWindow) close();
}

void Screen::close() {
    if (kind_ != ScreenKind::kWindow) showing_ = false;
    if (terminal_) terminal_->leave();
    if (plain_) plain_->leave();
}

}  // namespace host
