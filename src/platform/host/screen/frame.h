// The picture the machine shows: composed from the planes through the
// hardware palette, and how the display and text-layer switches stand; for
// the window, as the CRT shows it, with the text layer over the graphics.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>


namespace pc98 {
class Machine;
}

namespace host {

class TextFont;

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height pixels, 3 bytes each, row by row
    bool graphics_on = false;  // the graphics display is started
    bool text_layer_shown = true;
    // The text layer is in the pixels (a composing as the CRT does it).
    bool text_composed = false;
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

// A rectangle of a frame's pixels.
struct FrameArea {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const FrameArea&) const = default;
};

// Where `after` differs from `before` (frames of one size) inside `area`, in
// tiles of kTileSize pixels clipped to `area`: each band's run of differing
// tiles is one rectangle, grown downwards over the bands below while they
// differ over the same run. Scaled up, only these reach the screen.
constexpr int kTileSize = 16;
std::vector<FrameArea> differing_tiles(const Frame& before, const Frame& after, const FrameArea& area);

// 4-bit hardware level to an 8-bit channel: 0 -> 0, 15 -> 255.
constexpr uint8_t level_to_8bit(uint8_t level) { return static_cast<uint8_t>((level & 15) * 17); }

// How the CRT's blinking stands at a moment: the cursor (a block over its
// cell) changes every half second, blinking characters every second, in
// step with it, so that a prompt wakes the screen twice a second at most.
struct BlinkPhase {
    bool cursor_on = true;
    bool characters_on = true;
    bool operator==(const BlinkPhase&) const = default;
};
constexpr std::chrono::nanoseconds kCursorBlinkStep = std::chrono::milliseconds(500);
constexpr std::chrono::nanoseconds kCharacterBlinkStep = std::chrono::milliseconds(1000);
BlinkPhase blink_phase_at(std::chrono::nanoseconds host_time);

// 640 x 400, the graphics only (the terminal's picture); black while the
// graphics display is stopped.
Frame compose_frame(pc98::Machine& machine);
// The same into an existing frame, reusing its buffer.
void compose_into(pc98::Machine& machine, Frame& frame);
// The CRT's picture: the text layer (while shown) over the graphics, or over
// black while the graphics display is stopped.
Frame compose_crt_frame(pc98::Machine& machine, TextFont& font, BlinkPhase phase);

// Keeps the last composed frame and recomposes only what changed: the rows
// whose plane bytes changed (all of them when the palette or a switch
// changed) and, with the text layer, the cells whose code, attribute,
// cursor or blink phase changed.
class FrameComposer {
public:
    // The graphics only, for the terminal: the font is never touched.
    const Frame& update(pc98::Machine& machine);
    // As the CRT shows it, blinking as at `phase`.
    const Frame& update(pc98::Machine& machine, TextFont& font, BlinkPhase phase);
    // As the CRT shows it at `host_time` (any steady clock's count).
    const Frame& update(pc98::Machine& machine, TextFont& font, std::chrono::nanoseconds host_time) {
        return update(machine, font, blink_phase_at(host_time));
    }
    // After an update as the CRT shows it: the first moment after
    // `host_time` at which the picture changes by itself (the cursor or a
    // blinking character), none while nothing on it blinks.
    std::optional<std::chrono::nanoseconds> next_change_after(std::chrono::nanoseconds host_time) const;

private:
    void recompose_all(pc98::Machine& machine, TextFont* font, BlinkPhase phase);
    // Takes in the changed plane bytes (and composes them with `compose`);
    // false when none changed, else their area in rows and byte columns.
    bool update_planes(pc98::Machine& machine, int& first_row, int& last_row, int& first_byte, int& last_byte,
                       bool compose);
    void take_text(pc98::Machine& machine, BlinkPhase phase);

    Frame frame_;
    std::vector<uint8_t> planes_;  // the plane bytes frame_ was composed from
    std::array<std::array<uint8_t, 3>, 16> colours_{};
    bool valid_ = false;
    bool black_ = false;  // frame_ holds the black of a stopped display
    // The text frame_ shows (with text_composed): codes then attributes, as
    // in the text VRAM, and how the cursor and the blinking stood.
    const TextFont* font_ = nullptr;
    std::vector<uint8_t> text_;
    int cursor_cell_ = -1;  // where the cursor's block is drawn, -1 nowhere
    BlinkPhase phase_;
    bool cursor_blinks_ = false;
    bool characters_blink_ = false;
};

// PNG files (8-bit RGB). Both return false and say why in `error`.
bool write_png(const Frame& frame, const std::string& path, std::string* error = nullptr);
bool read_png(const std::string& path, Frame& frame, std::string* error = nullptr);

}  // namespace host
