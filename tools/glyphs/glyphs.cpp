// The text screen's glyph table for a host without FreeType (the page):
// every glyph of the window's font, rendered here through FreeType.
//   velmox-glyphs OUT
#include <cstdio>
#include <exception>

#include "platform/host/text/text_font.h"
#include "whole_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmox-glyphs OUT\n");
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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmox-glyphs: %s\n", e.what());
        return 1;
    }
    return 0;
}
