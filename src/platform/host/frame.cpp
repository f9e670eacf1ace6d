/*
 * Turns the four graphics planes of the simulated PC-9801 into an RGB picture, and writes and
 * reads such pictures as PNG files. FrameComposer keeps the planes and colours of its last look,
 * compares the machine against them row by row and recomposes the span of rows that changed. A
 * stopped display, a new palette or a switched text layer sends it through compose_frame, which
 * builds the whole picture from nothing. The PNG functions work on a finished Frame alone and
 * report failure by their result and an optional message.
 */
#include "platform/host/frame.h"

#include <cstring>

#include <png.h>

#include <array>
#include <cstdio>
#include <memory>

#include "platform/pc98/display.h"
#include "platform/pc98/machine.h"

namespace host {

namespace {

// Resolves the palette once per picture, so that the pixel loop just indexes it. The same array
// serves update as a snapshot: comparing it with the last one reveals a palette change that leaves
// the planes untouched.
std::array<std::array<uint8_t, 3>, 16> shown_colours(const pc98::Display& display) {
    std::array<std::array<uint8_t, 3>, 16> colours;
    for (int c = 0; c < 16; ++c) {
        pc98::ColourLevels l = display.shown_levels(c);
        colours[c] = {level_to_8bit(l.red), level_to_8bit(l.green), level_to_8bit(l.blue)};
    }
    return colours;
}

// Composes rows first to last, both included. The rgb pointer is the start of the whole picture,
// not of row first.
void compose_rows(const uint8_t* ram, const std::array<std::array<uint8_t, 3>, 16>& colours, int first, int last,
                  uint8_t* rgb) {
    uint8_t* out = rgb + static_cast<size_t>(first) * pc98::kGraphicsWidth * 3;
    for (uint32_t offset = static_cast<uint32_t>(first) * pc98::kPlaneRowBytes;
         offset < static_cast<uint32_t>(last + 1) * pc98::kPlaneRowBytes; ++offset) {
        uint8_t b0 = ram[pc98::kPlaneBase[0] + offset], b1 = ram[pc98::kPlaneBase[1] + offset];
        uint8_t b2 = ram[pc98::kPlaneBase[2] + offset], b3 = ram[pc98::kPlaneBase[3] + offset];
        for (int bit = 7; bit >= 0; --bit) {
            // Plane p supplies bit p of the colour number, bit 7 of a byte being the leftmost
            // pixel. Plane bytes 80h, 00h, 80h, 00h give that pixel 1 + 4 = colour 5 and the seven
            // others colour 0.
            int c = ((b0 >> bit) & 1) | (((b1 >> bit) & 1) << 1) | (((b2 >> bit) & 1) << 2) | (((b3 >> bit) & 1) << 3);
            out[0] = colours[c][0];
            out[1] = colours[c][1];
            out[2] = colours[c][2];
            out += 3;
        }
    }
}

}  // namespace

// The returned reference is to the composer's own frame, which the next update overwrites.
const Frame& FrameComposer::update(pc98::Machine& machine) {
    const pc98::Display* display = machine.display;
    bool on = display && display->graphics_on();
    // Testing for a stopped display first matters: it ends the condition before the display
    // pointer, which may be null, is dereferenced for the colours.
    if (!on || !valid_ || frame_.graphics_on != on || frame_.text_layer_shown != machine.text_layer_shown ||
        colours_ != shown_colours(*display)) {
        frame_ = compose_frame(machine);
        // A stopped display leaves no plane copy to compare with, so the first look after it
        // starts again composes everything.
        valid_ = on;
        if (on) {
            colours_ = shown_colours(*display);
            planes_.resize(4 * pc98::kPlaneBytes);
            for (int p = 0; p < 4; ++p) {
                std::memcpy(&planes_[p * pc98::kPlaneBytes], machine.ram() + pc98::kPlaneBase[p], pc98::kPlaneBytes);
            }
        }
        return frame_;
    }
    int first = -1, last = -1;
    const uint8_t* ram = machine.ram();
    for (int row = 0; row < pc98::kGraphicsHeight; ++row) {
        bool changed = false;
        for (int p = 0; p < 4 && !changed; ++p) {
            const uint8_t* now = ram + pc98::kPlaneBase[p] + row * pc98::kPlaneRowBytes;
            uint8_t* was = &planes_[p * pc98::kPlaneBytes + row * pc98::kPlaneRowBytes];
            if (std::memcmp(now, was, pc98::kPlaneRowBytes) != 0) changed = true;
        }
        if (!changed) continue;
        // The comparison above stops at the first plane that differs, so the planes after it are
        // unchecked. Copying all four keeps the whole row current; a stale one would report the
        // row as changed again at the next look.
        for (int p = 0; p < 4; ++p) {
            std::memcpy(&planes_[p * pc98::kPlaneBytes + row * pc98::kPlaneRowBytes],
                        ram + pc98::kPlaneBase[p] + row * pc98::kPlaneRowBytes, pc98::kPlaneRowBytes);
        }
        if (first < 0) first = row;
        last = row;
    }
    // Rows between the first and the last changed one are recomposed too, even if they are the
    // same.
    if (first >= 0) compose_rows(ram, colours_, first, last, frame_.rgb.data());
    // With no change the first row is the picture height and the last is -1, so a loop from first
    // to last runs zero times.
    frame_.changed_first_row = first < 0 ? pc98::kGraphicsHeight : first;
    frame_.changed_last_row = last;
    return frame_;
}

Frame compose_frame(pc98::Machine& machine) {
    Frame frame;
    frame.width = pc98::kGraphicsWidth;
    frame.height = pc98::kGraphicsHeight;
    frame.rgb.assign(static_cast<size_t>(frame.width) * frame.height * 3, 0);
    frame.text_layer_shown = machine.text_layer_shown;
    const pc98::Display* display = machine.display;
    frame.graphics_on = display && display->graphics_on();
    // The zero fill above already is the black picture of a stopped display.
    if (!frame.graphics_on) return frame;

    compose_rows(machine.ram(), shown_colours(*display), 0, pc98::kGraphicsHeight - 1, frame.rgb.data());
    return frame;
}

namespace {

// Closes the file on each way out of the PNG functions; unique_ptr does not call it for a null
// pointer.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

void set_error(std::string* error, const std::string& what) {
    if (error) *error = what;
}

}  // namespace

bool write_png(const Frame& frame, const std::string& path, std::string* error) {
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.rgb.size() != static_cast<size_t>(frame.width) * frame.height * 3) {
        set_error(error, "the frame has no picture");
        return false;
    }
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        set_error(error, "cannot create " + path);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null info covers both failures, since it stays null when the png structure could not be
    // made.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        set_error(error, "libpng could not start");
        return false;
    }
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero.
    // Everything from here to the end of the writing shares this one failure path.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        set_error(error, "writing " + path + " failed");
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < frame.height; ++y) {
        png_write_row(png, const_cast<png_bytep>(frame.pixel(0, y)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The closer discards the result of fclose, so buffered data is pushed out and checked here; a
    // full disk would otherwise pass as success.
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        set_error(error, "writing " + path + " failed");
        return false;
    }
    return true;
}

bool read_png(const std::string& path, Frame& frame, std::string* error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        set_error(error, "cannot open " + path);
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        set_error(error, "libpng could not start");
        return false;
    }
    // Filled in place of the caller's frame, which is replaced after the last row has been read
    // and so keeps its contents on failure.
    Frame result;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        set_error(error, path + " is not a readable PNG file");
        return false;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    // Whatever the file holds, hand back 8-bit RGB.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    // Brings info up to date with the conversions requested above, so that the row size checked
    // below is that of the converted rows.
    png_read_update_info(png, info);
    result.width = static_cast<int>(png_get_image_width(png, info));
    result.height = static_cast<int>(png_get_image_height(png, info));
    // png_read_row writes as many bytes as libpng's row size says, while the buffer has three per
    // pixel; any other layout would overrun it.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(result.width) * 3) {
        png_destroy_read_struct(&png, &info, nullptr);
        set_error(error, path + " has an unexpected pixel layout");
        return false;
    }
    result.rgb.resize(static_cast<size_t>(result.width) * result.height * 3);
    for (int y = 0; y < result.height; ++y) {
        png_read_row(png, result.rgb.data() + static_cast<size_t>(y) * result.width * 3, nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    frame = std::move(result);
    return true;
}

}  // namespace host
