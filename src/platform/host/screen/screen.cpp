#include "platform/host/screen/screen.h"

#include <cstdlib>
#include <cstring>

#include "platform/host/terminal/plain_line.h"
#include "platform/pc98/display.h"
#include "platform/pc98/keyboard.h"
#include "platform/pc98/board.h"
#ifdef VELMOX_HAVE_SDL
#include "platform/host/window/sdl_window.h"
#include "platform/host/window/window_settings.h"
#else
namespace host {
// Without SDL2 no window is ever opened; the empty type lets the pointer to one be destroyed.
class SdlWindow {};
}  // namespace host
#endif

namespace host {

bool window_wanted_by_environment() {
    const char* no_window = std::getenv("VELMOX_NO_WINDOW");
    if (no_window && *no_window && std::strcmp(no_window, "0") != 0) return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

Screen::Screen(pc98::Machine& machine, ScreenOptions options) : machine_(machine), options_(std::move(options)) {
#ifdef VELMOX_HAVE_SDL
    if (options_.allow_window) {
        WindowPlacement placement = window_placement_from_environment();
        WindowOptions window_options;
        window_options.screen = placement.screen;
        window_options.fullscreen = placement.fullscreen;
        window_options.clock = [this] { return now(); };
        window_ = SdlWindow::open(window_options);
        if (window_) {
            kind_ = ScreenKind::kWindow;
            if (machine_.keyboard) machine_.keyboard->host_input = true;
            return;
        }
    }
#endif
    choose_terminal();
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

Frame Screen::frame() const { return compose_frame(machine_); }

int Screen::window_event_fd() const {
#ifdef VELMOX_HAVE_SDL
    if (window_ && kind_ == ScreenKind::kWindow) return window_->event_fd();
#endif
    return -1;
}

std::optional<std::chrono::nanoseconds> Screen::window_wake_at() const {
#ifdef VELMOX_HAVE_SDL
    if (window_ && kind_ == ScreenKind::kWindow) return window_->wake_at();
#endif
    return std::nullopt;
}

void Screen::take_window_events() {
#ifdef VELMOX_HAVE_SDL
    if (!window_ || kind_ != ScreenKind::kWindow) return;
    window_->pump(machine_.keyboard);
    if (window_->lost()) window_lost();
#endif
}

void Screen::window_lost() {
    // The countdown goes on where the program was started, drawn anew there.
    kind_ = ScreenKind::kHeadless;
    choose_terminal();
    showing_ = false;
    have_last_refresh_ = false;
    if (machine_.keyboard) machine_.keyboard->host_input = options_.terminal.write != nullptr;
    if (kind_ == ScreenKind::kHeadless) ended_by_loss_ = true;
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
    State state{machine_.activity(), machine_.text_layer_shown,
                machine_.display ? machine_.display->graphics_on() : false,
                terminal_ && options_.terminal.size ? options_.terminal.size() : TerminalSize{}};
    if (showing_ && state == last_state_) {
        held_back_ = false;
        return;
    }
    std::chrono::nanoseconds t = now();
    if (have_last_refresh_ && t - last_refresh_ < options_.frame_interval) {
        held_back_ = true;
        return;
    }
    held_back_ = false;
    have_last_refresh_ = true;
    last_refresh_ = t;
    last_state_ = state;
    const Frame& current = composer_.update(machine_);
    if (!current.graphics_visible()) {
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
    if (window_ && kind_ == ScreenKind::kWindow) window_->show(frame);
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

void Screen::close() {
    showing_ = false;
#ifdef VELMOX_HAVE_SDL
    if (window_) window_->hide();
#endif
    if (terminal_) terminal_->leave();
    if (plain_) plain_->leave();
}

}  // namespace host
