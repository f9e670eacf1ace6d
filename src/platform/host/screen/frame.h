// The picture the machine shows: composed from the planes through the
// hardware palette, and how the display and text-layer switches stand.
#pragma once

#include <cstdint>
#include <string>
#include <array>
#include <vector>

namespace pc98 {
class Machine;
}

namespace host {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height pixels, 3 bytes each, row by row
    bool graphics_on = false;  // the graphics display is started
    bool text_layer_shown = true;
    // Rows that may differ from the frame composed before it (all of them
    // unless the frame was composed as an update).
    int changed_first_row = 0;
    int changed_last_row = 1 << 30;
    int changed_first_column = 0;  // pixel columns, the same way
    int changed_last_column = 1 << 30;

    // Graphics are what the user sees (the text layer is drawn by the host
    // terminal, so while it is shown the graphics stand back).
    bool graphics_visible() const { return graphics_on && !text_layer_shown; }
    const uint8_t* pixel(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    bool same_picture(const Frame& other) const {
        return width == other.width && height == other.height && rgb == other.rgb;
    }
};

// 4-bit hardware level to an 8-bit channel: 0 -> 0, 15 -> 255.
constexpr uint8_t level_to_8bit(uint8_t level) { return static_cast<uint8_t>((level & 15) * 17); }

// 640 x 400; black while the graphics display is stopped.
Frame compose_frame(pc98::Machine& machine);
// The same into an existing frame, reusing its buffer.
void compose_into(pc98::Machine& machine, Frame& frame);

// Keeps the last composed frame and recomposes only the rows whose plane
// bytes changed (all of them when the palette or a switch changed).
class FrameComposer {
public:
    const Frame& update(pc98::Machine& machine);

private:
    Frame frame_;
    std::vector<uint8_t> planes_;  // the plane bytes frame_ was composed from
    std::array<std::array<uint8_t, 3>, 16> colours_{};
    bool valid_ = false;
    bool black_ = false;  // frame_ holds the black of a stopped display
};

// PNG files (8-bit RGB). Both return false and say why in `error`.
bool write_png(const Frame& frame, const std::string& path, std::string* error = nullptr);
bool read_png(const std::string& path, Frame& frame, std::string* error = nullptr);

}  // namespace host
