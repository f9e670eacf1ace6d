// The frame in an SDL2 window: scaled by the X server where it has RENDER
// (the program then holds no frame of the window's size), else drawn into the
// window's own surface (shared memory on X11; no GL driver loaded either
// way), scaled to the size the window really has with its aspect kept and
// only what changed sent again, borderless
// fullscreen on Alt+Enter or F11 (asked of the window manager, or done by
// the window itself where none would), the screensaver held off while it
// shows, the pointer hidden while it rests over the picture, keys from the
// window delivered as PC-9801 key presses, and closing it asked of the
// program as a quit request. Should the display go away (its X server ends,
// another client destroys the window) the window says so and does nothing
// more; the process goes on.
//
// Only built when SDL2 is found (VELMOX_HAVE_SDL).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/screen/frame.h"
#include "platform/host/window/sharp_scale.h"
#include "platform/pc98/keyboard.h"

struct SDL_Window;
struct SDL_Rect;
struct SDL_Surface;
union SDL_Event;

namespace host {

namespace x11 {
class ScaledPicture;
}

// What a host key is on the PC-9801, for the keys that are not characters.
// Keycodes are SDL_Keycode values. F11 is the window's own (fullscreen).
std::optional<pc98::Pc98Key> pc98_key_for_sdl(int32_t sdl_keycode);
// Shift-state bits of the PC-9801 for SDL modifier bits (SDL_Keymod).
uint8_t pc98_shift_for_sdl(uint16_t sdl_modifiers);

struct WindowOptions {
    int width = 1280;  // inner size at opening; shrunk to fit the screen
    int height = 800;
    int screen = 0;           // zero-based; one not there means the first
    bool fullscreen = false;  // full screen at each showing
    // Host time for hiding the pointer; the steady clock when empty.
    std::function<std::chrono::nanoseconds()> clock;
};

class SdlWindow {
public:
    // The pointer hides after resting this long over the shown window.
    static constexpr std::chrono::nanoseconds kPointerRest = std::chrono::seconds(2);
    // A shown window that no window manager has mapped or taken in by then is
    // asked for again: a manager still starting can drop the first request.
    static constexpr std::chrono::nanoseconds kMapPatience = std::chrono::seconds(1);

    // Opens SDL video and a hidden window; null with the reason when no
    // display can be opened, or only a driver that shows nobody anything.
    static std::unique_ptr<SdlWindow> open(const WindowOptions& options, std::string* error = nullptr);
    ~SdlWindow();
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    // Shows the window (raising it the first time) with the frame in it.
    void show(const Frame& frame);
    // Hides it, so the terminal with the text side is in front again.
    void hide();
    bool visible() const { return visible_; }
    // A countdown begins: full screen again where VELMOX_FULLSCREEN asks for
    // it, though F11 left it since (the next talk's digits fill the screen).
    void countdown_started();

    // Handles the window's events: keys go to `keyboard` (may be null),
    // Alt+Enter / F11 toggle fullscreen, closing sets quit_requested();
    // hides the pointer once it has rested long enough, asks for the map again.
    void pump(pc98::Keyboard* keyboard);
    // A descriptor that becomes readable when the window has events (the X
    // connection), so that a wait can sleep on it; -1 when there is none.
    int event_fd() const { return lost_ ? -1 : event_fd_; }
    // When pump() has something to do without an event (the pointer to
    // hide, the map to ask for again); nothing when it has not.
    std::optional<std::chrono::nanoseconds> wake_at() const;
    bool pointer_shown() const { return pointer_shown_; }
    // The display went away: nothing is shown or read any more.
    bool lost() const { return lost_; }
    // Why, in words for the user ("" while not lost).
    const char* lost_reason() const { return lost_reason_; }
    // Handles one event as pump() does (tests feed synthetic events).
    void handle(const SDL_Event& event, pc98::Keyboard* keyboard);

    bool quit_requested() const { return quit_requested_; }
    void toggle_fullscreen();
    bool fullscreen() const { return fullscreen_; }

    SDL_Window* sdl_window() const { return window_; }
    // CLOCK_MONOTONIC (ns) when the window was first mapped, and when a frame
    // was last sent to it; 0 before.
    int64_t mapped_monotonic_ns() const { return mapped_ns_; }
    int64_t presented_monotonic_ns() const { return presented_ns_; }
    // The X server scales the picture (else the program draws it scaled).
    bool server_scales() const { return scaled_ != nullptr; }

private:
    SdlWindow() = default;
    // Draws the area of the picture (all of it when `whole`) into the window.
    // The picture's `areas` (all of it when `whole`) into the window, scaled.
    void present(bool whole, const std::vector<FrameArea>& areas);
    void ask_for_the_map_again();
    // The program's own scaling, for a server without RENDER: the picture's
    // scaled pixels left..right, top..bottom into the window's surface at `fit`.
    void draw_into_surface(SDL_Surface* surface, const SDL_Rect& fit, int left, int right, int top, int bottom);
    void set_fullscreen(bool on);
    void show_pointer(bool shown);
    std::chrono::nanoseconds now() const;
    // Takes note of a loss the X handlers saw.
    bool check_lost();

    SDL_Window* window_ = nullptr;
    // The server scales the picture where it can; else it is drawn here
    // into the window's surface.
    std::unique_ptr<x11::ScaledPicture> scaled_;
    Frame picture_;  // what the window shows, for redrawing after a resize
    // The program's own scaling, for the fit it was worked out for.
    std::vector<ScaleTap> column_taps_, row_taps_;
    int taps_width_ = 0, taps_height_ = 0;
    int surface_width_ = 0, surface_height_ = 0;
    int event_fd_ = -1;
    bool visible_ = false;
    bool fullscreen_ = false;
    bool quit_requested_ = false;
    bool has_picture_ = false;
    bool fullscreen_when_shown_ = false;
    // Full screen by moving the window over the screen, where no window
    // manager would do it when asked; the place it had before.
    bool own_fullscreen_ = false;
    int screen_ = 0;  // the display it was opened on
    int windowed_x_ = 0, windowed_y_ = 0, windowed_width_ = 0, windowed_height_ = 0;
    std::function<std::chrono::nanoseconds()> clock_;
    bool pointer_shown_ = true;
    std::chrono::nanoseconds pointer_moved_at_{0};
    // Shown, but neither mapped nor taken in by a window manager yet.
    bool map_pending_ = false;
    std::chrono::nanoseconds map_asked_at_{0};
    void* x_display_ = nullptr;  // the X connection (Display*), when on X11
    unsigned long x_window_ = 0;
    bool lost_ = false;
    const char* lost_reason_ = "";
    int64_t mapped_ns_ = 0;
    int64_t presented_ns_ = 0;
};

}  // namespace host
