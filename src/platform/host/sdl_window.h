// The frame in an SDL2 window: drawn into the window's own surface (shared
// memory on X11, no GL driver loaded), whole pixels scaled to the window
// with its aspect kept and only what changed sent again,
// borderless fullscreen on Alt+Enter or F11, the screensaver held off while
// it shows, keys from the window delivered as PC-9801 key presses, and
// closing it asked of the program as a quit request.
//
// Only built when SDL2 is found (VELMOX_HAVE_SDL).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/host/frame.h"
#include "platform/pc98/keyboard.h"

struct SDL_Window;
struct SDL_Rect;
union SDL_Event;

namespace host {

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
};

class SdlWindow {
public:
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

    // Handles the window's events: keys go to `keyboard` (may be null),
    // Alt+Enter / F11 toggle fullscreen, closing sets quit_requested().
    void pump(pc98::Keyboard* keyboard);
    // A descriptor that becomes readable when the window has events (the X
    // connection), so that a wait can sleep on it; -1 when there is none.
    int event_fd() const { return event_fd_; }
    // Handles one event as pump() does (tests feed synthetic events).
    void handle(const SDL_Event& event, pc98::Keyboard* keyboard);

    bool quit_requested() const { return quit_requested_; }
    void toggle_fullscreen();
    bool fullscreen() const { return fullscreen_; }

    SDL_Window* sdl_window() const { return window_; }

private:
    SdlWindow() = default;
    // Draws the area of the picture (all of it when `whole`) into the window.
    void present(bool whole, const SDL_Rect& area);

    SDL_Window* window_ = nullptr;
    Frame picture_;  // what the window shows, for redrawing after a resize
    int surface_width_ = 0, surface_height_ = 0;
    int event_fd_ = -1;
    bool visible_ = false;
    bool fullscreen_ = false;
    bool quit_requested_ = false;
    bool has_picture_ = false;
    bool fullscreen_when_shown_ = false;
};

}  // namespace host
