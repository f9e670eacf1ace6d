// The X server behind SDL's window, for what SDL does not do itself: the
// connection's descriptor to sleep on, whether a window manager puts a
// window in full screen when asked, and the display going away (the server
// ending, another client destroying the window) noted instead of ending the
// process, as Xlib's default handlers would.
//
// Xlib is the copy SDL loaded; these calls find it at run time.
#pragma once

#include "platform/host/window/sdl_library.h"

namespace host::x11 {

// The X connection's descriptor, or -1.
int connection_fd(Display* display);

// A window manager runs on the window's screen that puts windows in full
// screen when asked (_NET_WM_STATE_FULLSCREEN, and its check window exists).
bool window_manager_fullscreens(Display* display, Window window);

// Lets the X server catch up and hand back its errors, so that they reach
// the handlers now.
void sync(Display* display);

// Runs `calls` (requests to the server) and waits for its answer: false
// when the server refused any of them. Their errors go nowhere else.
bool accepted(Display* display, void (*calls)(void*), void* context);

// Events that came from the server and wait in the connection's queue, read
// without waiting (a broken connection is noted then); no round trip.
int pending(Display* display);

// SDL hides a window it thinks shown by waiting for the server's
// UnmapNotify, which never comes for a window another client destroyed under
// a window manager (the process hangs there): this puts one in the queue,
// so that the wait ends at once whether the window is still there or not.
void answer_unmap_wait(Display* display, Window window);

// SDL shows a window by waiting for its MapNotify, which a window manager
// that does not map it (still starting, or keeping it for later) never sends:
// this puts one in the queue, so that the wait ends at once. The window is
// then shown whenever the manager maps it.
void answer_map_wait(Display* display, Window window);

// The window is mapped, and so are its ancestors.
bool viewable(Display* display, Window window);
// A window manager has taken the window in (it set WM_STATE on it).
bool managed(Display* display, Window window);
// Asks for the window to be mapped and raised, without waiting.
void map(Display* display, Window window);

enum class Loss {
    kNone,
    kServer,  // the connection broke: the server ended, or it closed us
    kWindow,  // the window was destroyed by another client
};

// Runs `call(context)`. Should the X server's connection break inside it,
// Xlib's I/O error handler leaves the call where it stands (Xlib and SDL
// cannot go on without the server: they would wait for ever for its answer,
// or read an empty one), the loss is noted and false is returned. Nothing
// may call Xlib on that display again.
bool run_surviving_server_loss(void (*call)(void*), void* context);
template <typename Call>
bool surviving_server_loss(Call&& call) {
    return run_surviving_server_loss([](void* c) { (*static_cast<Call*>(c))(); }, &call);
}

// From now on the loss of `window` on `display` is noted (see loss()), not
// the end of the process. False when this Xlib cannot go on without its
// connection (before 1.7): losing the server then still ends the process.
bool watch(Display* display, Window window);
// An error about this resource (a picture of the window's) tells of the
// window's loss as one about the window does.
void watch_also(unsigned long resource);
// A DestroyNotify came for this window.
void note_destroyed(Window window);
Loss loss();
// The watched window is closed for good.
void unwatch();

}  // namespace host::x11
