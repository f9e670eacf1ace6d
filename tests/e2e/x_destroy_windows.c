/* Another client on the display destroys every window on its screen: what
   a stray tool or a kiosk's watchdog may do to the timer's window. */
#include <X11/Xlib.h>
#include <stdio.h>

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x_destroy_windows: cannot open the display\n");
        return 2;
    }
    Window root = DefaultRootWindow(display), parent, *children = NULL;
    unsigned int count = 0;
    XQueryTree(display, root, &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) XDestroyWindow(display, children[i]);
    if (children) XFree(children);
    XSync(display, False);
    XCloseDisplay(display);
    return count > 0 ? 0 : 1;
}
