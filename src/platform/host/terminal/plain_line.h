// The time for a terminal that cannot show the picture (TERM=dumb, as in an
// editor's shell buffer): one plain line, "12:34", rewritten in place with a
// carriage return when it changes, and no other control code. The overtime
// shows as "+00:12": the screen shows the time-up colours.
//
// The digits are read back from the graphics planes by comparing each digit
// place with the ten glyphs of the digit font (a BFNT file).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc98 {
class Machine;
}

namespace host {

class DigitReader {
public:
    // The glyphs of a BFNT font of at least ten 80 x 128 glyphs at four bits
    // a pixel; nothing when the bytes are not such a font.
    static std::optional<DigitReader> from_bfnt(const std::vector<uint8_t>& font);
    // "mm:ss" as the planes show it; '?' for a place that shows no digit
    // glyph, ' ' for an empty one.
    std::string shown_time(const pc98::Machine& machine) const;

private:
    std::vector<std::vector<bool>> glyphs_;  // 80 x 128 lit pixels each
};

// The digit font the image carries (the archive behind VELMOX.EXE in
// `image_folder`), else VELMOX.BFT in the current folder; empty when neither.
std::vector<uint8_t> find_digit_font(const std::string& image_folder);

// TERM names a terminal without cursor addressing or colours.
bool terminal_is_dumb(const char* term);

class PlainLine {
public:
    using Sink = std::function<void(std::string_view bytes)>;
    PlainLine(Sink sink, DigitReader reader) : sink_(std::move(sink)), reader_(std::move(reader)) {}

    // Shows the time the machine's screen shows, if it changed.
    void show(const pc98::Machine& machine);
    // The countdown's screen is gone: the line ends, so the text that
    // follows starts on a line of its own.
    void leave();

private:
    Sink sink_;
    DigitReader reader_;
    bool shown_ = false;
    std::string line_;
};

}  // namespace host
