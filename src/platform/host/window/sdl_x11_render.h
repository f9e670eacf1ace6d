// The picture scaled by the X server (the RENDER extension): the 640 x 400
// frame is kept in a pixmap of the server's, sent again only where it
// changed, and composited into the window with a nearest-neighbour scaling
// transform, so that the program holds no frame of the screen's size
// however large the window grows. At a scale that is not whole, the server
// scales by the whole factor first, into a pixmap of its own, and the rest
// with its bilinear filter (see sharp_scale.h).
//
// libXrender is opened at run time, as SDL and Xlib are.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/host/window/sdl_library.h"

namespace host::x11 {

// A rectangle in window or picture pixels.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

class ScaledPicture {
public:
    // Null where the server has no RENDER, libXrender cannot be loaded, the
    // window's visual is not 24-bit true or direct colour, or the server
    // refuses a picture of the window: the caller draws itself.
    static std::unique_ptr<ScaledPicture> create(Display* display, Window window);
    ~ScaledPicture();
    ScaledPicture(const ScaledPicture&) = delete;
    ScaledPicture& operator=(const ScaledPicture&) = delete;

    // Sends `area` of an RGB picture of `width` x `height` (3 bytes a pixel,
    // rows of width * 3) to the server's copy; a new size starts it anew.
    void upload(const uint8_t* rgb, int width, int height, const Area& area);
    // Draws the picture's `area` scaled into `fit` (the picture's place in
    // the window); `bars` also paints the rest of a window of that size black.
    void draw(const Area& fit, const Area& area, int window_width, int window_height, bool bars);
    // Sends the draws to the server, all of a frame's in one write.
    void flush();

private:
    ScaledPicture() = default;

    Display* display_ = nullptr;
    Window window_ = 0;
    int depth_ = 0;
    Visual* visual_ = nullptr;
    const void* format_ = nullptr;  // XRenderPictFormat* of the visual
    unsigned long window_picture_ = 0;
    unsigned long pixmap_ = 0;
    unsigned long source_picture_ = 0;
    // At a scale that is not whole: the picture at its whole factor, nearest,
    // from which the rest is scaled bilinear (crisp and even pixels).
    unsigned long wide_pixmap_ = 0;
    unsigned long wide_picture_ = 0;
    int wide_width_ = 0, wide_height_ = 0;
    GC gc_ = nullptr;
    int width_ = 0, height_ = 0;
    int red_shift_ = 16, green_shift_ = 8, blue_shift_ = 0;
    std::vector<uint32_t> pixels_;  // the rows being sent, in the visual's layout
    Area transformed_for_{};        // the fit the source's transform was set for
};

}  // namespace host::x11
