// What the page carries of the window's text screen, for a host without
// FreeType or a character-set converter:
//   velmox-glyphs GLYPHS CODES
// GLYPHS: every glyph of the window's font (TextFont::table), rendered here
// through FreeType. CODES: for each of the 94 x 94 full-width JIS codes, row
// by row from 2121h, its Unicode code point as Shift-JIS (CP932) maps it, two
// bytes high first, 0 for none; the page turns typed characters into the
// machine's codes with it.
#include <cstdio>
#include <exception>
#include <string>

#include "platform/host/text/sjis.h"
#include "platform/host/text/text_font.h"
#include "platform/pc98/text_screen.h"
#include "whole_file.h"

namespace {

// The code point of one UTF-8 character of the Basic Multilingual Plane, 0 for anything else.
uint16_t code_point(const std::string& utf8) {
    const auto* b = reinterpret_cast<const unsigned char*>(utf8.data());
    if (utf8.size() == 2 && (b[0] & 0xE0) == 0xC0) return static_cast<uint16_t>((b[0] & 0x1F) << 6 | (b[1] & 0x3F));
    if (utf8.size() == 3 && (b[0] & 0xF0) == 0xE0) {
        return static_cast<uint16_t>((b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F));
    }
    return 0;
}

std::vector<uint8_t> unicode_column() {
    std::vector<uint8_t> out;
    for (int row = host::kJisFirst; row < host::kJisFirst + host::kJisCount; ++row) {
        for (int column = host::kJisFirst; column < host::kJisFirst + host::kJisCount; ++column) {
            uint16_t pair = pc98::jis_to_sjis(static_cast<uint16_t>(row << 8 | column));
            const char sjis[] = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
            uint16_t u = code_point(host::sjis_to_utf8(std::string_view(sjis, 2)));
            out.push_back(static_cast<uint8_t>(u >> 8));
            out.push_back(static_cast<uint8_t>(u & 0xFF));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmox-glyphs GLYPHS CODES\n");
        return 2;
    }
    host::TextFont font;
    // The page shows the window's own glyphs, or the build fails.
    if (font.source() != host::TextFontSource::kJisFonts) {
        std::fprintf(stderr, "velmox-glyphs: the 16-dot JIS fonts are not there (install xfonts-shinonome)\n");
        return 1;
    }
    try {
        write_whole_file(argv[1], font.table());
        write_whole_file(argv[2], unicode_column());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmox-glyphs: %s\n", e.what());
        return 1;
    }
    return 0;
}
