// The system half reaching a host header that asks for nothing the 16-bit
// build lacks: it compiles and links unless the header cannot be found.
#include "platform/host/window/window_settings.h"

int first_screen() {
    host::WindowPlacement placement;
    return placement.screen;
}
