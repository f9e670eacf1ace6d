/*
 * Keeps a picture in a server-side pixmap and has the X server's RENDER extension scale it into
 * the window, so that a change costs only the changed pixels and a few requests. Data goes from
 * RGB bytes through a client-side copy in the window's pixel layout to the pixmap, and from there
 * to the window, straight for whole-number scales and through an enlarged pixmap for the rest.
 * Create comes first and may return null; then upload before draw, since draw does nothing without
 * an uploaded picture, and flush to send what Xlib has queued.
 */
#include "platform/host/window/sdl_x11_render.h"

#include <dlfcn.h>

#include <algorithm>
#include <type_traits>

#include "platform/host/window/sdl_x11.h"
#include "platform/host/window/sharp_scale.h"

#if __has_include(<X11/extensions/Xrender.h>)
#include <X11/extensions/Xrender.h>
// Tells only that the headers were there when this was built. Whether the library itself is there
// is found out at run time by render().
#define VELMOX_HAVE_XRENDER 1
#endif

namespace host::x11 {

#ifdef VELMOX_HAVE_XRENDER

namespace {

// Entry points looked up at run time, typed from the headers through decltype, so that nothing
// here has to be linked against Xlib or libXrender. The pointers may be called only once `loaded`
// is true.
struct Render {
    decltype(&XGetWindowAttributes) get_window_attributes = nullptr;
    decltype(&XCreatePixmap) create_pixmap = nullptr;
    decltype(&XFreePixmap) free_pixmap = nullptr;
    decltype(&XCreateGC) create_gc = nullptr;
    decltype(&XFreeGC) free_gc = nullptr;
    decltype(&XInitImage) init_image = nullptr;
    decltype(&XPutImage) put_image = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XRenderQueryExtension) query_extension = nullptr;
    decltype(&XRenderFindVisualFormat) find_visual_format = nullptr;
    decltype(&XRenderCreatePicture) create_picture = nullptr;
    decltype(&XRenderFreePicture) free_picture = nullptr;
    decltype(&XRenderSetPictureTransform) set_transform = nullptr;
    decltype(&XRenderSetPictureFilter) set_filter = nullptr;
    decltype(&XRenderComposite) composite = nullptr;
    decltype(&XRenderFillRectangle) fill_rectangle = nullptr;
    bool loaded = false;
};

// The lookup runs once and its outcome is kept, failure too: a first call made before SDL has
// loaded libX11 would turn RENDER off for the rest of the process, because RTLD_NOLOAD finds only
// a copy already loaded.
const Render* render() {
    static Render r;
    static bool tried = false;
    if (tried) return r.loaded ? &r : nullptr;
    tried = true;
    // Xlib is SDL's copy; libXrender stays open for the process's life.
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    void* xrender = dlopen("libXrender.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xlib || !xrender) return nullptr;
    auto find = [](void* lib, auto& pointer, const char* name) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(lib, name));
        return pointer != nullptr;
    };
    // The chain stops at the first name not found, leaving the later pointers null. A partly
    // filled table is therefore reported as null, never handed out.
    r.loaded = find(xlib, r.get_window_attributes, "XGetWindowAttributes") &&
               find(xlib, r.create_pixmap, "XCreatePixmap") && find(xlib, r.free_pixmap, "XFreePixmap") &&
               find(xlib, r.create_gc, "XCreateGC") && find(xlib, r.free_gc, "XFreeGC") &&
               find(xlib, r.init_image, "XInitImage") && find(xlib, r.put_image, "XPutImage") &&
               find(xlib, r.flush, "XFlush") && find(xrender, r.query_extension, "XRenderQueryExtension") &&
               find(xrender, r.find_visual_format, "XRenderFindVisualFormat") &&
               find(xrender, r.create_picture, "XRenderCreatePicture") &&
               find(xrender, r.free_picture, "XRenderFreePicture") &&
               find(xrender, r.set_transform, "XRenderSetPictureTransform") &&
               find(xrender, r.set_filter, "XRenderSetPictureFilter") &&
               find(xrender, r.composite, "XRenderComposite") &&
               find(xrender, r.fill_rectangle, "XRenderFillRectangle");
    return r.loaded ? &r : nullptr;
}

// The shift of an 8-bit channel's mask, or -1 for another layout.
int channel_shift(unsigned long mask) {
    // A mask of 0xFF0000 gives 16. A ten-bit channel such as 0x3FF00000 matches none of the four
    // byte positions and gives -1, which makes create() give up.
    for (int shift = 0; shift <= 24; shift += 8) {
        if (mask == 0xFFul << shift) return shift;
    }
    return -1;
}

}  // namespace

// Null means that the caller has to scale by itself: no RENDER, a visual without three whole-byte
// channels, a depth under 24, no matching picture format, or a refusal by the server. The checks
// that need no new server resource come first.
std::unique_ptr<ScaledPicture> ScaledPicture::create(Display* display, Window window) {
    const Render* r = render();
    if (!r || !display || !window) return nullptr;
    int event_base = 0, error_base = 0;
    if (!r->query_extension(display, &event_base, &error_base)) return nullptr;
    XWindowAttributes attributes;
    if (!r->get_window_attributes(display, window, &attributes) || !attributes.visual) return nullptr;
    Visual* visual = attributes.visual;
    int red = channel_shift(visual->red_mask), green = channel_shift(visual->green_mask);
    int blue = channel_shift(visual->blue_mask);
    // SDL picks a DirectColor visual where there is one, with a colormap of
    // straight ramps: its pixels mean what a TrueColor visual's would.
    bool direct = visual->c_class == TrueColor || visual->c_class == DirectColor;
    if (!direct || attributes.depth < 24 || red < 0 || green < 0 || blue < 0) return nullptr;
    XRenderPictFormat* format = r->find_visual_format(display, visual);
    if (!format) return nullptr;
    std::unique_ptr<ScaledPicture> p(new ScaledPicture);
    p->display_ = display;
    p->window_ = window;
    p->depth_ = attributes.depth;
    p->visual_ = visual;
    // Kept because the pixmaps made later get the window's depth, so the same format describes
    // them as well as the window.
    p->format_ = format;
    p->red_shift_ = red;
    p->green_shift_ = green;
    p->blue_shift_ = blue;
    // A server may refuse pictures of this visual (a driver's RENDER that
    // leaves some out): the caller then draws itself.
    struct Trial {
        // accepted() takes a plain function pointer, which a capturing lambda cannot become, so
        // what the calls need travels through this struct.
        const Render* r;
        ScaledPicture* p;
        XRenderPictFormat* format;
    } trial{r, p.get(), format};
    bool ok = accepted(display, [](void* context) {
        auto& t = *static_cast<Trial*>(context);
        t.p->window_picture_ = t.r->create_picture(t.p->display_, t.p->window_, t.format, 0, nullptr);
        t.p->gc_ = t.r->create_gc(t.p->display_, t.p->window_, 0, nullptr);
    }, &trial);
    // Xlib picks the ids on the client's side, so after a refusal window_picture_ and gc_ may both
    // be set although the server made only one of them. Both are freed and then zeroed, so that
    // the destructor, which runs on the return below, does not free them a second time.
    if (!ok) {
        // Freed where their errors are caught: the refused one does not exist.
        accepted(display, [](void* context) {
            auto& t = *static_cast<Trial*>(context);
            if (t.p->window_picture_) t.r->free_picture(t.p->display_, t.p->window_picture_);
            if (t.p->gc_) t.r->free_gc(t.p->display_, t.p->gc_);
            t.p->window_picture_ = 0;
            t.p->gc_ = nullptr;
        }, &trial);
        return nullptr;
    }
    // An error about this picture is one about the window: it went with it.
    watch_also(p->window_picture_);
    return p;
}

// Sends requests for whatever was created, so the display connection must still be open here.
ScaledPicture::~ScaledPicture() {
    const Render* r = render();
    if (!r) return;
    if (source_picture_) r->free_picture(display_, source_picture_);
    if (pixmap_) r->free_pixmap(display_, pixmap_);
    if (wide_picture_) r->free_picture(display_, wide_picture_);
    if (wide_pixmap_) r->free_pixmap(display_, wide_pixmap_);
    if (window_picture_) r->free_picture(display_, window_picture_);
    if (gc_) r->free_gc(display_, gc_);
}

// `rgb` is the whole picture, three bytes a pixel without row padding, and `area` the part of it
// that changed. The area is clipped to the picture, and one left empty sends nothing.
void ScaledPicture::upload(const uint8_t* rgb, int width, int height, const Area& area) {
    const Render* r = render();
    if (!r || width <= 0 || height <= 0) return;
    // A new size means a new pixmap, whose content is undefined until written. The first upload at
    // a size should therefore cover the whole picture, not just an area.
    if (width != width_ || height != height_ || !pixmap_) {
        if (source_picture_) r->free_picture(display_, source_picture_);
        if (pixmap_) r->free_pixmap(display_, pixmap_);
        width_ = width;
        height_ = height;
        pixels_.assign(static_cast<size_t>(width) * height, 0);
        pixmap_ = r->create_pixmap(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                   static_cast<unsigned>(depth_));
        source_picture_ = r->create_picture(display_, pixmap_, static_cast<const XRenderPictFormat*>(format_), 0,
                                            nullptr);
        // Sharp pixels at any size.
        r->set_filter(display_, source_picture_, FilterNearest, nullptr, 0);
        // The new source picture has no transform yet. Forgetting the last fit makes the next
        // draw() set one, even where the window's size stayed the same.
        transformed_for_ = Area{};
    }
    int left = std::max(area.x, 0), top = std::max(area.y, 0);
    int right = std::min(area.x + area.width, width), bottom = std::min(area.y + area.height, height);
    if (right <= left || bottom <= top) return;
    for (int y = top; y < bottom; ++y) {
        // For a 640 pixel wide picture, row 2 from column 10 starts at pixel 2 * 640 + 10 = 1290,
        // which is byte 3870 of `rgb`.
        const uint8_t* from = rgb + (static_cast<size_t>(y) * width + left) * 3;
        uint32_t* to = &pixels_[static_cast<size_t>(y) * width + left];
        for (int x = left; x < right; ++x, from += 3) {
            *to++ = (uint32_t{from[0]} << red_shift_) | (uint32_t{from[1]} << green_shift_) |
                    (uint32_t{from[2]} << blue_shift_);
        }
    }
    // Describes pixels_ to Xlib without copying it. The image lives on the stack and borrows the
    // vector's memory, so it must not go to XDestroyImage, which would free both.
    XImage image{};
    image.width = width;
    image.height = height;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(pixels_.data());
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = depth_;
    image.bytes_per_line = width * 4;
    image.bits_per_pixel = 32;
    image.red_mask = visual_->red_mask;
    image.green_mask = visual_->green_mask;
    image.blue_mask = visual_->blue_mask;
    if (!r->init_image(&image)) return;
    // Source and target positions are equal because pixels_ and the pixmap have the same layout.
    // The GC was made for the window and fits the pixmap because both have the same depth.
    r->put_image(display_, pixmap_, gc_, &image, left, top, left, top, static_cast<unsigned>(right - left),
                 static_cast<unsigned>(bottom - top));
}

// `fit` is where the scaled picture lies in the window; `area` is in scaled pixels counted from
// the corner of `fit`, not of the window. `bars` asks for the window around the picture to be
// blackened.
void ScaledPicture::draw(const Area& fit, const Area& area, int window_width, int window_height, bool bars) {
    const Render* r = render();
    if (!r || !source_picture_ || fit.width <= 0 || fit.height <= 0) return;
    if (bars) {
        const XRenderColor black{0, 0, 0, 0xFFFF};
        // Above, below, left and right of the picture. With a fit of 1280x800 at y 112 in a
        // 1280x1024 window, the upper and lower bars are 112 high and the side ones have no width.
        // Empty or negative ones are skipped, as the cast to unsigned would make a negative size
        // huge.
        const Area around[] = {{0, 0, window_width, fit.y},
                               {0, fit.y + fit.height, window_width, window_height - fit.y - fit.height},
                               {0, fit.y, fit.x, fit.height},
                               {fit.x + fit.width, fit.y, window_width - fit.x - fit.width, fit.height}};
        for (const Area& bar : around) {
            if (bar.width > 0 && bar.height > 0) {
                r->fill_rectangle(display_, PictOpSrc, window_picture_, &black, bar.x, bar.y,
                                  static_cast<unsigned>(bar.width), static_cast<unsigned>(bar.height));
            }
        }
    }
    const int factor = whole_factor(width_, height_, fit.width, fit.height);
    // With a factor of 2, a 640x400 picture is whole at 1280x800 and needs one nearest-pixel step.
    // At 1440x900 it is not: it is enlarged to 1280x800 first and blended from there.
    const bool whole = fit.width == width_ * factor && fit.height == height_ * factor;
    // The transforms depend on the sizes alone, so a fit that merely moved keeps them.
    if (fit.width != transformed_for_.width || fit.height != transformed_for_.height) {
        // From destination pixels to source pixels: the server picks the
        // nearest, or (from the widened picture) blends the two nearest.
        auto scale_by = [r, this](unsigned long picture, double x, double y) {
            XTransform scale{};
            scale.matrix[0][0] = XDoubleToFixed(x);
            scale.matrix[1][1] = XDoubleToFixed(y);
            scale.matrix[2][2] = XDoubleToFixed(1.0);
            r->set_transform(display_, picture, &scale);
        };
        if (whole) {
            // 640 / 1280 gives 0.5: the centre of target column 1279, at 1279.5, falls on 639.75
            // and so reads the last source column, 639.
            scale_by(source_picture_, static_cast<double>(width_) / fit.width, static_cast<double>(height_) / fit.height);
        } else {
            const int wide_width = width_ * factor, wide_height = height_ * factor;
            if (wide_width != wide_width_ || wide_height != wide_height_ || !wide_pixmap_) {
                if (wide_picture_) r->free_picture(display_, wide_picture_);
                if (wide_pixmap_) r->free_pixmap(display_, wide_pixmap_);
                wide_pixmap_ = r->create_pixmap(display_, window_, static_cast<unsigned>(wide_width),
                                                static_cast<unsigned>(wide_height), static_cast<unsigned>(depth_));
                // Its edges repeat outwards: the blend at the picture's border is
                // with itself, not with black.
                XRenderPictureAttributes pad{};
                pad.repeat = RepeatPad;
                wide_picture_ = r->create_picture(display_, wide_pixmap_, static_cast<const XRenderPictFormat*>(format_),
                                                  CPRepeat, &pad);
                r->set_filter(display_, wide_picture_, FilterBilinear, nullptr, 0);
                wide_width_ = wide_width;
                wide_height_ = wide_height;
            }
            // Two transforms for the two steps: the source is enlarged by the whole factor with
            // sharp pixels, then the wide picture is stretched the rest of the way, 1280 / 1440 or
            // about 0.889 in the example, where blending softens only the pixel edges.
            scale_by(source_picture_, 1.0 / factor, 1.0 / factor);
            scale_by(wide_picture_, static_cast<double>(wide_width) / fit.width,
                     static_cast<double>(wide_height) / fit.height);
        }
        transformed_for_ = fit;
    }
    int left = std::max(area.x, 0), top = std::max(area.y, 0);
    int right = std::min(area.x + area.width, fit.width), bottom = std::min(area.y + area.height, fit.height);
    if (right <= left || bottom <= top) return;
    if (whole) {
        // RENDER takes the source position before the transform, so left and top are given in
        // scaled pixels here too.
        r->composite(display_, PictOpSrc, source_picture_, None, window_picture_, left, top, 0, 0, fit.x + left,
                     fit.y + top, static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top));
        return;
    }
    // The widened picture's part under the area, a pixel more each side for
    // the blend, then the area from it.
    auto widened = [](int at, int wide, int scaled) { return static_cast<int>(int64_t{at} * wide / scaled); };
    // Rounded down, then widened: with 1280 wide pixels under 1440, columns 100 to 200 become 88 -
    // 1 = 87 and 177 + 2 = 179. The right side gets one for the rounding and one for the blend.
    // The clamps keep the part inside the pixmap.
    int wide_left = std::max(widened(left, wide_width_, fit.width) - 1, 0);
    int wide_top = std::max(widened(top, wide_height_, fit.height) - 1, 0);
    int wide_right = std::min(widened(right, wide_width_, fit.width) + 2, wide_width_);
    int wide_bottom = std::min(widened(bottom, wide_height_, fit.height) + 2, wide_height_);
    // Refilled at every draw for just the part read next, so what the wide pixmap holds elsewhere
    // may be out of date without showing.
    r->composite(display_, PictOpSrc, source_picture_, None, wide_picture_, wide_left, wide_top, 0, 0, wide_left,
                 wide_top, static_cast<unsigned>(wide_right - wide_left), static_cast<unsigned>(wide_bottom - wide_top));
    r->composite(display_, PictOpSrc, wide_picture_, None, window_picture_, left, top, 0, 0, fit.x + left,
                 fit.y + top, static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top));
}

// upload() and draw() leave their requests in Xlib's buffer; without this they could sit there
// until something else sends them.
void ScaledPicture::flush() {
    if (const Render* r = render()) r->flush(display_);
}

#else

// Built without the RENDER headers, no picture can ever be created, so callers take their own
// scaling path and the empty methods below serve only to satisfy the linker.
std::unique_ptr<ScaledPicture> ScaledPicture::create(Display*, Window) { return nullptr; }
ScaledPicture::~ScaledPicture() = default;
void ScaledPicture::upload(const uint8_t*, int, int, const Area&) {}
void ScaledPicture::draw(const Area&, const Area&, int, int, bool) {}
void ScaledPicture::flush() {}

#endif

}  // namespace host::x11
