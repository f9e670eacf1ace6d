// A BFNT font file in bytes, with every field settable, for the suites that
// feed the reader or the program a font of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A font file in bytes, with every field settable.
struct BfntBuilder {
    std::string magic = "BFNT\x1A";
    uint8_t format = 0x03;
    uint16_t width = 16;
    uint16_t height = 3;
    uint16_t first = 0;
    uint16_t last = 2;
    std::string extension;          // the whole block; its size goes into the header
    uint16_t first_entry_bytes = 0;
    std::string palette;            // written only when given
    // Colour of pixel (x, y) of glyph g.
    std::function<uint8_t(int g, int x, int y)> pixel = [](int g, int x, int y) {
        return static_cast<uint8_t>((g * 7 + x + 3 * y) % 16);
    };

    std::string header() const {
        std::string h = magic.substr(0, 5);
        h.resize(5, '\0');
        h.push_back(static_cast<char>(format));
        h.push_back('\x16');
        h.push_back('\0');
        put16(h, width);
        put16(h, height);
        put16(h, first);
        put16(h, last);
        h.append("TEST\0\0\0\0", 8);
        h.append(4, '\0');
        put16(h, static_cast<uint16_t>(extension.size()));
        put16(h, first_entry_bytes);
        return h;
    }
    int glyph_count() const { return last - first + 1; }
    std::string glyph(int g) const {
        std::string out;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x + 1 < (width / 8) * 8; x += 2) {
                out.push_back(static_cast<char>((pixel(g, x, y) << 4) | pixel(g, x + 1, y)));
            }
        }
        return out;
    }
    std::string bytes() const {
        std::string out = header() + extension + palette;
        for (int g = 0; g < glyph_count(); ++g) out += glyph(g);
        return out;
    }
    static void put16(std::string& s, uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    }
};
