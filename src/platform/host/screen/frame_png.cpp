// PNG files of frames, kept apart from the composing so that a program that
// never writes one does not load libpng.
#include <png.h>

#include <cstdio>
#include <memory>

#include "platform/host/screen/frame.h"

namespace host {

namespace {

// Lets every early return below close the file. unique_ptr skips its deleter for a null pointer,
// so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

void set_error(std::string* error, const std::string& what) {
    if (error) *error = what;
}

}  // namespace

bool write_png(const Frame& frame, const std::string& path, std::string* error) {
    // Checked before the file is opened, so a refused frame neither creates a file nor empties an
    // existing one. The rows below are read straight from rgb, which must therefore hold exactly
    // width * height * 3 bytes: 640 x 400 needs 768000.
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
    // A null info stands for either struct failing, as it is not attempted without png.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        set_error(error, "libpng could not start");
        return false;
    }
    // With no error handler given above, libpng reports a failure by jumping back here, where
    // setjmp then returns nonzero. This has to come before the first call that can fail that way.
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
    // stdio buffers the output, so a full disk may show only at this flush; FileCloser drops what
    // fclose returns.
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
    // Alpha goes after the expansion, which can itself turn a transparent colour into an alpha
    // channel.
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    // Brings info up to date with the conversions asked for above; the row size tested below
    // depends on it.
    png_read_update_info(png, info);
    result.width = static_cast<int>(png_get_image_width(png, info));
    result.height = static_cast<int>(png_get_image_height(png, info));
    // png_read_row fills a whole row of this size, so it must match the buffer's stride: 640
    // pixels take 1920 bytes.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(result.width) * 3) {
        png_destroy_read_struct(&png, &info, nullptr);
        set_error(error, path + " has an unexpected pixel layout");
        return false;
    }
    result.rgb.resize(static_cast<size_t>(result.width) * result.height * 3);
    for (int y = 0; y < result.height; ++y) {
        png_read_row(png, result.rgb.data() + static_cast<size_t>(y) * result.width * 3, nullptr);
    }
    // Reads on to the end of the file, so damage after the pixels also fails the call.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // The caller's frame is replaced only here; a failed read leaves it as it was.
    frame = std::move(result);
    return true;
}

}  // namespace host
