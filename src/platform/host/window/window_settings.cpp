/*
 * Parses two environment strings into a zero-based screen and a full-screen flag, and separately
 * judges a video driver by its name alone.
 */
#include "platform/host/window/window_settings.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace host {

WindowPlacement window_placement_from(const char* screen, const char* fullscreen) {
    WindowPlacement p;
    if (screen && *screen) {
        char* end = nullptr;
        long n = std::strtol(screen, &end, 10);
        // "3" gives screen 2; "3x", "0" or an overflowing number fails a test here and leaves
        // screen 0.
        if (*end == '\0' && n >= 1 && n <= 64) p.screen = static_cast<int>(n - 1);
    }
    p.fullscreen = fullscreen && *fullscreen && std::strcmp(fullscreen, "0") != 0;
    return p;
}

WindowPlacement window_placement_from_environment() {
    return window_placement_from(std::getenv("VELMOX_SCREEN"), std::getenv("VELMOX_FULLSCREEN"));
}

bool video_driver_shows_a_window(const char* driver, const char* requested) {
    if (!driver) return false;
    std::string_view d = driver;
    if (d == "offscreen" || d == "dummy" || d == "evdev") return false;
    // These two pass whatever `requested` holds, even null.
    if (d == "x11" || d == "wayland") return true;
    // Another real driver only when asked for by name.
    return requested && d == requested;
}

}  // namespace host
