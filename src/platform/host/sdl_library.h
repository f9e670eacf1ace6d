// SDL2, opened at run time the first time a window is wanted: a run in the
// terminal never loads SDL2 and the fifty libraries behind it, and the prompt
// is not kept waiting for them.
//
// The window code includes this header instead of <SDL.h>; its SDL_ calls go
// through the table that sdl_library_open() fills.
#pragma once

#include <SDL.h>

namespace host {

#define VELMOX_SDL_FUNCTIONS(X) \
    X(CreateRenderer) \
    X(CreateTexture) \
    X(CreateWindow) \
    X(DestroyRenderer) \
    X(DestroyTexture) \
    X(DestroyWindow) \
    X(DisableScreenSaver) \
    X(EnableScreenSaver) \
    X(GetCurrentVideoDriver) \
    X(GetDisplayBounds) \
    X(GetDisplayUsableBounds) \
    X(GetError) \
    X(GetModState) \
    X(GetNumVideoDisplays) \
    X(HideWindow) \
    X(InitSubSystem) \
    X(PollEvent) \
    X(QuitSubSystem) \
    X(RaiseWindow) \
    X(RenderClear) \
    X(RenderCopy) \
    X(RenderPresent) \
    X(RenderSetLogicalSize) \
    X(SetHint) \
    X(SetRenderDrawColor) \
    X(SetWindowFullscreen) \
    X(ShowCursor) \
    X(ShowWindow) \
    X(UpdateTexture)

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
#define SDL_CreateRenderer (host::sdl_library().CreateRenderer)
#define SDL_CreateTexture (host::sdl_library().CreateTexture)
#define SDL_CreateWindow (host::sdl_library().CreateWindow)
#define SDL_DestroyRenderer (host::sdl_library().DestroyRenderer)
#define SDL_DestroyTexture (host::sdl_library().DestroyTexture)
#define SDL_DestroyWindow (host::sdl_library().DestroyWindow)
#define SDL_DisableScreenSaver (host::sdl_library().DisableScreenSaver)
#define SDL_EnableScreenSaver (host::sdl_library().EnableScreenSaver)
#define SDL_GetCurrentVideoDriver (host::sdl_library().GetCurrentVideoDriver)
#define SDL_GetDisplayBounds (host::sdl_library().GetDisplayBounds)
#define SDL_GetDisplayUsableBounds (host::sdl_library().GetDisplayUsableBounds)
#define SDL_GetError (host::sdl_library().GetError)
#define SDL_GetModState (host::sdl_library().GetModState)
#define SDL_GetNumVideoDisplays (host::sdl_library().GetNumVideoDisplays)
#define SDL_HideWindow (host::sdl_library().HideWindow)
#define SDL_InitSubSystem (host::sdl_library().InitSubSystem)
#define SDL_PollEvent (host::sdl_library().PollEvent)
#define SDL_QuitSubSystem (host::sdl_library().QuitSubSystem)
#define SDL_RaiseWindow (host::sdl_library().RaiseWindow)
#define SDL_RenderClear (host::sdl_library().RenderClear)
#define SDL_RenderCopy (host::sdl_library().RenderCopy)
#define SDL_RenderPresent (host::sdl_library().RenderPresent)
#define SDL_RenderSetLogicalSize (host::sdl_library().RenderSetLogicalSize)
#define SDL_SetHint (host::sdl_library().SetHint)
#define SDL_SetRenderDrawColor (host::sdl_library().SetRenderDrawColor)
#define SDL_SetWindowFullscreen (host::sdl_library().SetWindowFullscreen)
#define SDL_ShowCursor (host::sdl_library().ShowCursor)
#define SDL_ShowWindow (host::sdl_library().ShowWindow)
#define SDL_UpdateTexture (host::sdl_library().UpdateTexture)
#endif
