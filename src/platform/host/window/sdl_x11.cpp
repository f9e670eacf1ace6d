#include "platform/host/window/sdl_x11.h"

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <dlfcn.h>

#include <csetjmp>
#include <type_traits>

namespace host::x11 {

namespace {

// Newer than some Xlib headers, so written out here.
using IoErrorExitHandler = void (*)(Display*, void*);

struct Xlib {
    decltype(&XConnectionNumber) connection_number = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XInternAtom) intern_atom = nullptr;
    decltype(&XGetWindowProperty) get_window_property = nullptr;
    decltype(&XGetWindowAttributes) get_window_attributes = nullptr;
    decltype(&XQueryTree) query_tree = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XSetErrorHandler) set_error_handler = nullptr;
    decltype(&XSetIOErrorHandler) set_io_error_handler = nullptr;
    decltype(&XPutBackEvent) put_back_event = nullptr;
    decltype(&XPending) pending = nullptr;
    decltype(&XMapRaised) map_raised = nullptr;
    decltype(&XFlush) flush = nullptr;
    void (*set_io_error_exit_handler)(Display*, IoErrorExitHandler, void*) = nullptr;
    bool loaded = false;
};

const Xlib* xlib() {
    static Xlib x;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // SDL's copy; kept open for the process's life, as SDL keeps it.
        if (void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD)) {
            auto find = [lib](auto& pointer, const char* name) {
                pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(lib, name));
                return pointer != nullptr;
            };
            x.loaded = find(x.connection_number, "XConnectionNumber") && find(x.sync, "XSync") &&
                       find(x.intern_atom, "XInternAtom") && find(x.get_window_property, "XGetWindowProperty") &&
                       find(x.get_window_attributes, "XGetWindowAttributes") && find(x.query_tree, "XQueryTree") &&
                       find(x.free, "XFree") && find(x.set_error_handler, "XSetErrorHandler") &&
                       find(x.set_io_error_handler, "XSetIOErrorHandler") && find(x.put_back_event, "XPutBackEvent") &&
                       find(x.pending, "XPending") && find(x.map_raised, "XMapRaised") && find(x.flush, "XFlush");
            find(x.set_io_error_exit_handler, "XSetIOErrorExitHandler");
        }
    }
    return x.loaded ? &x : nullptr;
}

// What the handlers know; one window per process.
struct Watched {
    Window window = 0;
    unsigned long also = 0;
    Loss loss = Loss::kNone;
    XErrorHandler previous = nullptr;
};
Watched watched;

// While accepted() runs: whether the server refused one of its requests.
bool refused = false;

int on_trial_error(Display*, XErrorEvent*) {
    refused = true;
    return 0;
}

int on_error(Display* display, XErrorEvent* error) {
    bool about_the_window = watched.window != 0 && error->resourceid == watched.window;
    bool about_its_picture = watched.also != 0 && error->resourceid == watched.also;
    if (about_its_picture || (about_the_window && (error->error_code == BadWindow || error->error_code == BadDrawable))) {
        if (watched.loss == Loss::kNone) watched.loss = Loss::kWindow;
        return 0;
    }
    // Calls that follow a loss fail as they may; they are not errors of the program.
    if (watched.loss != Loss::kNone) return 0;
    // Without a manager SDL gives the shown window the focus; one that a
    // manager started since has not mapped yet cannot take it, and needs not.
    if (watched.window != 0 && error->error_code == BadMatch && error->request_code == X_SetInputFocus) return 0;
    return watched.previous ? watched.previous(display, error) : 0;
}

// The call that run_surviving_server_loss is in, to be left on a broken connection.
std::jmp_buf* surviving_call = nullptr;

// Quiet: the program says what happened where it can be read.
int on_io_error(Display*) { return 0; }

// Returning from here lets Xlib go on with a dead connection, where its
// calls fail; inside a call that must not go on, it is left instead.
void on_io_error_exit(Display*, void*) {
    watched.loss = Loss::kServer;
    if (std::jmp_buf* call = surviving_call) {
        surviving_call = nullptr;
        std::longjmp(*call, 1);
    }
}

// The CARDINAL or WINDOW values of a 32-bit property of `window`.
template <typename Each>
void each_property_value(const Xlib& x, Display* display, Window window, const char* name, Atom type, Each each) {
    Atom property = x.intern_atom(display, name, True);
    if (property == None) return;
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (x.get_window_property(display, window, property, 0, 4096, False, type, &actual_type, &format, &count, &after,
                              &data) != Success) {
        return;
    }
    if (data && actual_type == type && format == 32) {
        // Format-32 data comes as longs, whatever their width.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) each(values[i]);
    }
    if (data) x.free(data);
}

}  // namespace

int connection_fd(Display* display) {
    const Xlib* x = xlib();
    return x && display ? x->connection_number(display) : -1;
}

void sync(Display* display) {
    if (const Xlib* x = xlib(); x && display) x->sync(display, False);
}

bool accepted(Display* display, void (*calls)(void*), void* context) {
    const Xlib* x = xlib();
    if (!x || !display) return false;
    x->sync(display, False);
    refused = false;
    XErrorHandler before = x->set_error_handler(on_trial_error);
    calls(context);
    x->sync(display, False);
    x->set_error_handler(before);
    return !refused;
}

int pending(Display* display) {
    const Xlib* x = xlib();
    return x && display ? x->pending(display) : 0;
}

namespace {

// A MapNotify or UnmapNotify of the window's own, in front of the queue.
void put_back_notify(Display* display, Window window, int type) {
    const Xlib* x = xlib();
    if (!x || !display || window == 0) return;
    XEvent notify{};
    notify.xany.type = type;
    notify.xany.send_event = True;
    notify.xany.display = display;
    notify.xany.window = window;  // the window it is reported to
    if (type == MapNotify) {
        notify.xmap.window = window;
    } else {
        notify.xunmap.window = window;
    }
    x->put_back_event(display, &notify);
}

}  // namespace

void answer_unmap_wait(Display* display, Window window) { put_back_notify(display, window, UnmapNotify); }

void answer_map_wait(Display* display, Window window) { put_back_notify(display, window, MapNotify); }

bool viewable(Display* display, Window window) {
    const Xlib* x = xlib();
    XWindowAttributes attributes;
    return x && display && x->get_window_attributes(display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

bool managed(Display* display, Window window) {
    const Xlib* x = xlib();
    if (!x || !display) return false;
    Atom state = x->intern_atom(display, "WM_STATE", True);
    bool set = false;
    if (state != None) each_property_value(*x, display, window, "WM_STATE", state, [&](unsigned long) { set = true; });
    return set;
}

void map(Display* display, Window window) {
    const Xlib* x = xlib();
    if (!x || !display) return;
    x->map_raised(display, window);
    x->flush(display);
}

bool window_manager_fullscreens(Display* display, Window window) {
    const Xlib* x = xlib();
    if (!x || !display) return false;
    XWindowAttributes attributes;
    if (!x->get_window_attributes(display, window, &attributes)) return false;
    Window root = attributes.root;
    Atom fullscreen = x->intern_atom(display, "_NET_WM_STATE_FULLSCREEN", True);
    if (fullscreen == None) return false;
    bool supported = false;
    each_property_value(*x, display, root, "_NET_SUPPORTED", XA_ATOM, [&](unsigned long atom) {
        if (atom == fullscreen) supported = true;
    });
    Window check = 0;
    each_property_value(*x, display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW,
                        [&](unsigned long w) { check = static_cast<Window>(w); });
    if (!supported || check == 0) return false;
    // A manager that ended leaves its properties behind: its check window,
    // a child of the root, is gone then. (Asked this way, not of the window
    // itself, so that a stale one raises no error.)
    Window root_back = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    bool alive = false;
    if (x->query_tree(display, root, &root_back, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) alive = alive || children[i] == check;
        if (children) x->free(children);
    }
    return alive;
}

bool watch(Display* display, Window window) {
    const Xlib* x = xlib();
    if (!x || !display) return false;
    watched.window = window;
    watched.also = 0;
    watched.loss = Loss::kNone;
    // SDL puts its own handler back when its video ends; until then ours
    // stands in front of it.
    XErrorHandler before = x->set_error_handler(on_error);
    if (before != on_error) watched.previous = before;
    if (!x->set_io_error_exit_handler) return false;
    x->set_io_error_handler(on_io_error);
    x->set_io_error_exit_handler(display, on_io_error_exit, nullptr);
    return true;
}

bool run_surviving_server_loss(void (*call)(void*), void* context) {
    if (watched.loss == Loss::kServer) return false;
    std::jmp_buf here;
    std::jmp_buf* outer = surviving_call;
    if (setjmp(here) != 0) {
        surviving_call = outer;
        return false;
    }
    surviving_call = &here;
    call(context);
    surviving_call = outer;
    return true;
}

void watch_also(unsigned long resource) { watched.also = resource; }

void note_destroyed(Window window) {
    if (window != 0 && window == watched.window && watched.loss == Loss::kNone) watched.loss = Loss::kWindow;
}

Loss loss() { return watched.loss; }

void unwatch() {
    watched.window = 0;
    watched.also = 0;
    watched.loss = Loss::kNone;
}

}  // namespace host::x11
