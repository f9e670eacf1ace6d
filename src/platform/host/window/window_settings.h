// Where the window goes, as the host's environment says: the program's own
// options are the machine's, so the speaker's screen is chosen here.
//   VELMOX_SCREEN=N      the window on screen N (1 the first); a screen that
//                        is not there means the first
//   VELMOX_FULLSCREEN=1  the window starts full screen on that screen
//                        (anything but "", "0" counts as yes)
#pragma once

namespace host {

struct WindowPlacement {
    int screen = 0;  // zero-based
    bool fullscreen = false;
};

// From the two variables' values (null when unset).
WindowPlacement window_placement_from(const char* screen, const char* fullscreen);
WindowPlacement window_placement_from_environment();

// A video driver that shows a window to somebody: one that draws nowhere
// (offscreen, dummy) does not count, nor one the environment did not ask
// for (a console's KMS/DRM while a display variable names a dead server).
// `requested` is SDL_VIDEODRIVER's value (null when unset).
bool video_driver_shows_a_window(const char* driver, const char* requested);

}  // namespace host
