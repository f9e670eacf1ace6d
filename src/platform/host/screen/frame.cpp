#include "platform/host/screen/frame.h"

#include <cstring>

#include <algorithm>
#include <array>
#include <bit>

#include "platform/pc98/display.h"
#include "platform/pc98/board.h"

namespace host {

namespace {

std::array<std::array<uint8_t, 3>, 16> shown_colours(const pc98::Display& display) {
    std::array<std::array<uint8_t, 3>, 16> colours;
    for (int c = 0; c < 16; ++c) {
        pc98::ColourLevels l = display.shown_levels(c);
        colours[c] = {level_to_8bit(l.red), level_to_8bit(l.green), level_to_8bit(l.blue)};
    }
    return colours;
}

// Byte lane i of spread[b] holds bit 7 - i of b: the eight pixels of a
// plane byte, leftmost first, each in a byte of its own.
struct Spread {
    uint64_t lanes[256];
    constexpr Spread() : lanes() {
        for (int b = 0; b < 256; ++b) {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<uint8_t>((b >> (7 - i)) & 1)} << (8 * i);
            lanes[b] = v;
        }
    }
};
constexpr Spread kSpread;

// Composes the byte columns first_byte..last_byte of rows first..last.
void compose_area(const uint8_t* ram, const std::array<std::array<uint8_t, 3>, 16>& colours, int first, int last,
                  int first_byte, int last_byte, uint8_t* rgb) {
    for (int row = first; row <= last; ++row) {
        uint8_t* out = rgb + (static_cast<size_t>(row) * pc98::kGraphicsWidth + first_byte * 8) * 3;
        for (int column = first_byte; column <= last_byte; ++column) {
            uint32_t offset = static_cast<uint32_t>(row) * pc98::kPlaneRowBytes + static_cast<uint32_t>(column);
            uint64_t pixels = kSpread.lanes[ram[pc98::kPlaneBase[0] + offset]] |
                              kSpread.lanes[ram[pc98::kPlaneBase[1] + offset]] << 1 |
                              kSpread.lanes[ram[pc98::kPlaneBase[2] + offset]] << 2 |
                              kSpread.lanes[ram[pc98::kPlaneBase[3] + offset]] << 3;
            for (int i = 0; i < 8; ++i, out += 3) {
                const std::array<uint8_t, 3>& c = colours[(pixels >> (8 * i)) & 15];
                out[0] = c[0];
                out[1] = c[1];
                out[2] = c[2];
            }
        }
    }
}

// The first and the last byte in which two plane rows differ (they do
// somewhere), eight bytes at a time: the digits that change stand at the
// right of the rows.
constexpr int kRowWords = static_cast<int>(pc98::kPlaneRowBytes / 8);
static_assert(pc98::kPlaneRowBytes % 8 == 0);
static_assert(std::endian::native == std::endian::little, "the lowest differing byte is the lowest set bits");

uint64_t difference_at(const uint8_t* a, const uint8_t* b, int word) {
    uint64_t x, y;
    std::memcpy(&x, a + word * 8, 8);
    std::memcpy(&y, b + word * 8, 8);
    return x ^ y;
}

int first_difference(const uint8_t* a, const uint8_t* b) {
    for (int w = 0; w < kRowWords; ++w) {
        if (uint64_t d = difference_at(a, b, w)) return w * 8 + __builtin_ctzll(d) / 8;
    }
    return 0;
}

int last_difference(const uint8_t* a, const uint8_t* b) {
    for (int w = kRowWords - 1; w >= 0; --w) {
        if (uint64_t d = difference_at(a, b, w)) return w * 8 + (63 - __builtin_clzll(d)) / 8;
    }
    return 0;
}

}  // namespace

const Frame& FrameComposer::update(pc98::Machine& machine) {
    const pc98::Display* display = machine.display;
    bool on = display && display->graphics_on();
    if (!on || !valid_ || frame_.graphics_on != on || frame_.text_layer_shown != machine.text_layer_shown ||
        colours_ != shown_colours(*display)) {
        // Into the same buffer: a second frame beside it would double the
        // memory for a moment; a stopped display is black once, not at each look.
        if (on || !black_) compose_into(machine, frame_);
        frame_.text_layer_shown = machine.text_layer_shown;
        frame_.changed_first_row = frame_.changed_first_column = 0;
        frame_.changed_last_row = frame_.changed_last_column = 1 << 30;
        black_ = !on;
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
    int first_byte = static_cast<int>(pc98::kPlaneRowBytes), last_byte = -1;
    const uint8_t* ram = machine.ram();
    for (int row = 0; row < pc98::kGraphicsHeight; ++row) {
        bool changed = false;
        for (int p = 0; p < 4; ++p) {
            const uint8_t* now = ram + pc98::kPlaneBase[p] + row * pc98::kPlaneRowBytes;
            uint8_t* was = &planes_[p * pc98::kPlaneBytes + row * pc98::kPlaneRowBytes];
            if (std::memcmp(now, was, pc98::kPlaneRowBytes) == 0) continue;
            changed = true;
            int lo = first_difference(now, was), hi = last_difference(now, was);
            first_byte = std::min(first_byte, lo);
            last_byte = std::max(last_byte, hi);
            std::memcpy(was, now, pc98::kPlaneRowBytes);
        }
        if (!changed) continue;
        if (first < 0) first = row;
        last = row;
    }
    if (first >= 0) compose_area(ram, colours_, first, last, first_byte, last_byte, frame_.rgb.data());
    frame_.changed_first_row = first < 0 ? pc98::kGraphicsHeight : first;
    frame_.changed_last_row = last;
    frame_.changed_first_column = first < 0 ? pc98::kGraphicsWidth : first_byte * 8;
    frame_.changed_last_column = first < 0 ? -1 : last_byte * 8 + 7;
    return frame_;
}

void compose_into(pc98::Machine& machine, Frame& frame) {
    frame.width = pc98::kGraphicsWidth;
    frame.height = pc98::kGraphicsHeight;
    frame.rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
    frame.text_layer_shown = machine.text_layer_shown;
    const pc98::Display* display = machine.display;
    frame.graphics_on = display && display->graphics_on();
    if (!frame.graphics_on) {
        std::fill(frame.rgb.begin(), frame.rgb.end(), uint8_t{0});
        return;
    }
    compose_area(machine.ram(), shown_colours(*display), 0, pc98::kGraphicsHeight - 1, 0,
                 static_cast<int>(pc98::kPlaneRowBytes) - 1, frame.rgb.data());
}

Frame compose_frame(pc98::Machine& machine) {
    Frame frame;
    compose_into(machine, frame);
    return frame;
}

}  // namespace host
