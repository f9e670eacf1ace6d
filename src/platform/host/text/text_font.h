// The CRT's character generator on the host: the 16-dot font of the text
// screen, half-width 8 x 16 (ASCII and JIS X 0201 katakana) and full-width
// 16 x 16 (JIS X 0208), read from Debian's bitmap fonts through FreeType, or
// from a table of them made at build time where the host has no FreeType.
//
// FreeType is opened at run time and only when a glyph is first asked for
// (a window composing text): a run in the terminal maps neither it nor the
// font. Every glyph is rasterised then, at once (a few milliseconds), into
// tables of about 290 KB, and FreeType is let go again.
//
// First choice: xfonts-shinonome's JIS-encoded fonts; second: GNU Unifont,
// reached through the characters' Unicode code points. With neither (or
// without FreeType) each character is a box, and the reason is told once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace host {

// Rows of a half-width glyph, bit 7 the leftmost pixel.
using HalfGlyph = std::array<uint8_t, 16>;
// Rows of a full-width glyph, bit 15 the leftmost pixel.
using FullGlyph = std::array<uint16_t, 16>;

// The full-width codes: 94 rows of 94 from 2121h, kept row by row.
constexpr int kJisFirst = 0x21;
constexpr int kJisCount = 94;
constexpr size_t jis_index(int row, int column) {
    return static_cast<size_t>(row - kJisFirst) * kJisCount + static_cast<size_t>(column - kJisFirst);
}

struct TextFontFiles {
    std::string freetype = "libfreetype.so.6";
    std::string half_width = "/usr/share/fonts/X11/misc/shnm8x16r.pcf.gz";
    std::string full_width = "/usr/share/fonts/X11/misc/shnmk16.pcf.gz";
    std::string unicode = "/usr/share/fonts/X11/misc/unifont.pcf.gz";
};

enum class TextFontSource {
    kJisFonts,  // the half-width and the full-width JIS fonts
    kUnicode,   // Unifont
    kBoxes,     // no font: boxes
};

class TextFont {
public:
    // Told once why the characters are boxes.
    using Report = std::function<void(const std::string& message)>;
    // Writes the message to standard error under the program's name.
    static void report_to_stderr(const std::string& message);

    explicit TextFont(TextFontFiles files = {}, Report report = report_to_stderr);
    // The glyphs from a table that table() wrote (a host without FreeType
    // carries one); a table that is not whole gives boxes.
    explicit TextFont(std::span<const uint8_t> table);

    // Every glyph as bytes: the 256 half-width glyphs (16 rows each), a bit
    // for each of the 94 x 94 full-width codes that has ink (row by row from
    // 2121h, bit 7 first), then those glyphs' rows, high byte first.
    std::vector<uint8_t> table();

    // A half-width character code as the text VRAM holds it.
    const HalfGlyph& half_width(uint8_t code);
    // A full-width character by its JIS code (row byte high, column byte
    // low); codes outside 2121h..7E7Eh are blank.
    const FullGlyph& full_width(uint16_t jis);
    // Where the glyphs come from; loads them on the first call.
    TextFontSource source();

private:
    // Fills the tables from the host's fonts (text_font_freetype.cpp, or a
    // host's own where it has no FreeType).
    void load();
    void draw_boxes();

    TextFontFiles files_;
    Report report_;
    bool loaded_ = false;
    TextFontSource source_ = TextFontSource::kBoxes;
    std::array<HalfGlyph, 256> half_{};
    std::vector<FullGlyph> full_;  // 94 x 94, row by row from 2121h
    FullGlyph blank_{};
};

// The process's one font, for the window's picture.
TextFont& text_font();

}  // namespace host
