// SDL2, opened at run time the first time a window is wanted: a run in the
// terminal never loads SDL2 and the fifty libraries behind it, and the prompt
// is not kept waiting for them.
//
// The window code includes this header instead of <SDL.h>; its SDL_ calls go
// through the table that sdl_library_open() fills.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>
// Xlib, pulled in by SDL_syswm.h, has these as constants; here they are SDL's.
#undef DisableScreenSaver
#undef EnableScreenSaver

namespace host {

#define VELMOX_SDL_FUNCTIONS(X) \
    X(CreateWindow) \
    X(DestroyWindow) \
    X(DisableScreenSaver) \
    X(EnableScreenSaver) \
    X(EventState) \
    X(FillRect) \
    X(GetCurrentVideoDriver) \
    X(GetDisplayBounds) \
    X(GetDisplayUsableBounds) \
    X(GetError) \
    X(GetModState) \
    X(GetNumVideoDisplays) \
    X(GetWindowDisplayIndex) \
    X(GetWindowPosition) \
    X(GetWindowSize) \
    X(GetWindowSurface) \
    X(GetWindowWMInfo) \
    X(HideWindow) \
    X(InitSubSystem) \
    X(MapRGB) \
    X(PollEvent) \
    X(PumpEvents) \
    X(QuitSubSystem) \
    X(RaiseWindow) \
    X(SetHint) \
    X(SetWindowBordered) \
    X(SetWindowFullscreen) \
    X(SetWindowPosition) \
    X(SetWindowSize) \
    X(ShowCursor) \
    X(ShowWindow) \
    X(UpdateWindowSurface) \
    X(UpdateWindowSurfaceRects)

struct SdlLibrary {
#define VELMOX_SDL_POINTER(name) decltype(&::SDL_##name) name;
    VELMOX_SDL_FUNCTIONS(VELMOX_SDL_POINTER)
#undef VELMOX_SDL_POINTER
};

// Opens SDL2 once; false (and every later call false) when it cannot be had.
bool sdl_library_open();
// The table; only valid after sdl_library_open() returned true.
const SdlLibrary& sdl_library();

}  // namespace host

#ifndef VELMOX_SDL_LIBRARY_TABLE
#define SDL_CreateWindow (host::sdl_library().CreateWindow)
#define SDL_DestroyWindow (host::sdl_library().DestroyWindow)
#define SDL_DisableScreenSaver (host::sdl_library().DisableScreenSaver)
#define SDL_EnableScreenSaver (host::sdl_library().EnableScreenSaver)
#define SDL_EventState (host::sdl_library().EventState)
#define SDL_FillRect (host::sdl_library().FillRect)
#define SDL_GetCurrentVideoDriver (host::sdl_library().GetCurrentVideoDriver)
#define SDL_GetDisplayBounds (host::sdl_library().GetDisplayBounds)
#define SDL_GetDisplayUsableBounds (host::sdl_library().GetDisplayUsableBounds)
#define SDL_GetError (host::sdl_library().GetError)
#define SDL_GetModState (host::sdl_library().GetModState)
#define SDL_GetNumVideoDisplays (host::sdl_library().GetNumVideoDisplays)
#define SDL_GetWindowDisplayIndex (host::sdl_library().GetWindowDisplayIndex)
#define SDL_GetWindowPosition (host::sdl_library().GetWindowPosition)
#define SDL_GetWindowSize (host::sdl_library().GetWindowSize)
#define SDL_GetWindowSurface (host::sdl_library().GetWindowSurface)
#define SDL_GetWindowWMInfo (host::sdl_library().GetWindowWMInfo)
#define SDL_HideWindow (host::sdl_library().HideWindow)
#define SDL_InitSubSystem (host::sdl_library().InitSubSystem)
#define SDL_MapRGB (host::sdl_library().MapRGB)
#define SDL_PollEvent (host::sdl_library().PollEvent)
#define SDL_PumpEvents (host::sdl_library().PumpEvents)
#define SDL_QuitSubSystem (host::sdl_library().QuitSubSystem)
#define SDL_RaiseWindow (host::sdl_library().RaiseWindow)
#define SDL_SetHint (host::sdl_library().SetHint)
#define SDL_SetWindowBordered (host::sdl_library().SetWindowBordered)
#define SDL_SetWindowFullscreen (host::sdl_library().SetWindowFullscreen)
#define SDL_SetWindowPosition (host::sdl_library().SetWindowPosition)
#define SDL_SetWindowSize (host::sdl_library().SetWindowSize)
#define SDL_ShowCursor (host::sdl_library().ShowCursor)
#define SDL_ShowWindow (host::sdl_library().ShowWindow)
#define SDL_UpdateWindowSurface (host::sdl_library().UpdateWindowSurface)
#define SDL_UpdateWindowSurfaceRects (host::sdl_library().UpdateWindowSurfaceRects)
#endif
