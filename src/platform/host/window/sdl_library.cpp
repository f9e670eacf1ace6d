#define VELMOX_SDL_LIBRARY_TABLE
#include "platform/host/window/sdl_library.h"

#include <dlfcn.h>

namespace host {

namespace {

SdlLibrary table;
enum class State { kUntried, kOpen, kAbsent } state = State::kUntried;

bool load() {
    // Where the process already has SDL2 (a test linked with it), this is that copy.
    void* handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
#define VELMOX_SDL_LOOKUP(name)                                                      \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, "SDL_" #name)); \
    if (!table.name) return false;
    VELMOX_SDL_FUNCTIONS(VELMOX_SDL_LOOKUP)
#undef VELMOX_SDL_LOOKUP
    return true;
}

}  // namespace

bool sdl_library_open() {
    if (state == State::kUntried) state = load() ? State::kOpen : State::kAbsent;
    return state == State::kOpen;
}

const SdlLibrary& sdl_library() { return table; }

}  // namespace host
