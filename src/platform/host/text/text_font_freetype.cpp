// The text screen's glyphs read from the host's bitmap fonts through FreeType,
// which is opened only for that and let go again.
#include "platform/host/text/text_font.h"

#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstdio>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/pc98/text_screen.h"

namespace host {

namespace {

constexpr int kGlyphRows = 16;
using HalfGlyphs = std::array<HalfGlyph, 256>;

#define VELMOX_FT_FUNCTIONS(X) \
    X(Init_FreeType)           \
    X(Done_FreeType)           \
    X(New_Face)                \
    X(Done_Face)               \
    X(Set_Charmap)             \
    X(Select_Charmap)          \
    X(Select_Size)             \
    X(Get_Char_Index)          \
    X(Load_Glyph)

struct FreeType {
#define VELMOX_FT_POINTER(name) decltype(&::FT_##name) name = nullptr;
    VELMOX_FT_FUNCTIONS(VELMOX_FT_POINTER)
#undef VELMOX_FT_POINTER
    FT_Library library = nullptr;
};

// Closes the faces it opened and the library, whichever way the load ends.
class Session {
public:
    Session(const FreeType& ft) : ft_(ft) {}
    ~Session() {
        for (FT_Face face : faces_) ft_.Done_Face(face);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A 16-dot bitmap font, or null. `unicode` asks for its Unicode map,
    // else its own single map (a PCF font's own encoding, JIS here).
    FT_Face open(const std::string& path, bool unicode) {
        FT_Face face = nullptr;
        if (ft_.New_Face(ft_.library, path.c_str(), 0, &face) != 0) return nullptr;
        faces_.push_back(face);
        if (face->num_fixed_sizes < 1 || face->available_sizes[0].height != kGlyphRows) return nullptr;
        if (ft_.Select_Size(face, 0) != 0) return nullptr;
        if (unicode) {
            if (ft_.Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return nullptr;
        } else {
            if (face->num_charmaps < 1 || ft_.Set_Charmap(face, face->charmaps[0]) != 0) return nullptr;
        }
        return face;
    }

    // The glyph of `code` into a cell `width` pixels wide (bit 15 its left
    // pixel), placed on the font's baseline; a narrower glyph is centred.
    bool rasterise(FT_Face face, FT_ULong code, int width, std::array<uint16_t, kGlyphRows>& rows) {
        return rasterise_index(face, index(face, code), width, rows);
    }
    FT_UInt index(FT_Face face, FT_ULong code) { return ft_.Get_Char_Index(face, code); }
    bool rasterise_index(FT_Face face, FT_UInt index, int width, std::array<uint16_t, kGlyphRows>& rows) {
        if (index == 0 || ft_.Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return false;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO || bitmap.pitch < 0) return false;
        int advance = static_cast<int>(slot->advance.x >> 6);
        int x0 = slot->bitmap_left + (advance > 0 && advance < width ? (width - advance) / 2 : 0);
        int y0 = static_cast<int>(face->size->metrics.ascender >> 6) - slot->bitmap_top;
        rows.fill(0);
        for (unsigned r = 0; r < bitmap.rows; ++r) {
            int y = y0 + static_cast<int>(r);
            if (y < 0 || y >= kGlyphRows) continue;
            const unsigned char* line = bitmap.buffer + static_cast<size_t>(r) * static_cast<unsigned>(bitmap.pitch);
            for (unsigned c = 0; c < bitmap.width; ++c) {
                int x = x0 + static_cast<int>(c);
                if (x < 0 || x >= width || !((line[c / 8] >> (7 - c % 8)) & 1)) continue;
                rows[y] = static_cast<uint16_t>(rows[y] | (0x8000 >> x));
            }
        }
        return true;
    }

private:
    const FreeType& ft_;
    std::vector<FT_Face> faces_;
};

bool open_freetype(const std::string& name, FreeType& ft, void*& handle) {
    handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
#define VELMOX_FT_LOOKUP(symbol)                                                          \
    ft.symbol = reinterpret_cast<decltype(ft.symbol)>(dlsym(handle, "FT_" #symbol)); \
    if (!ft.symbol) return false;
    VELMOX_FT_FUNCTIONS(VELMOX_FT_LOOKUP)
#undef VELMOX_FT_LOOKUP
    return ft.Init_FreeType(&ft.library) == 0;
}

HalfGlyph half_of(const std::array<uint16_t, kGlyphRows>& rows) {
    HalfGlyph glyph;
    for (int y = 0; y < kGlyphRows; ++y) glyph[y] = static_cast<uint8_t>(rows[y] >> 8);
    return glyph;
}

// The code point of a half-width code as JIS X 0201 has it (yen sign and
// overline where ASCII has backslash and tilde), 0 for none.
char32_t unicode_of_half(uint8_t code) {
    if (code == 0x5C) return U'\u00A5';
    if (code == 0x7E) return U'\u203E';
    if (code >= 0x20 && code < 0x7F) return code;
    if (code >= 0xA1 && code <= 0xDF) return U'\uFF61' + (code - 0xA1);
    return 0;
}

bool load_jis(const FreeType& ft, const TextFontFiles& files, HalfGlyphs& half, std::vector<FullGlyph>& full) {
    Session session(ft);
    FT_Face half_face = session.open(files.half_width, false);
    FT_Face full_face = half_face ? session.open(files.full_width, false) : nullptr;
    if (!full_face) return false;
    std::array<uint16_t, kGlyphRows> rows;
    int found = 0;
    for (int row = kJisFirst; row < kJisFirst + kJisCount; ++row) {
        for (int column = kJisFirst; column < kJisFirst + kJisCount; ++column) {
            FullGlyph& glyph = full[jis_index(row, column)];
            if (session.rasterise(full_face, static_cast<FT_ULong>(row << 8 | column), 16, glyph)) ++found;
        }
    }
    if (found == 0) {
        full.assign(full.size(), FullGlyph{});
        return false;
    }
    for (int code = 0; code < 256; ++code) {
        if (session.rasterise(half_face, static_cast<FT_ULong>(code), 8, rows)) half[code] = half_of(rows);
    }
    return true;
}

bool load_unicode(const FreeType& ft, const TextFontFiles& files, HalfGlyphs& half, std::vector<FullGlyph>& full) {
    Session session(ft);
    FT_Face face = session.open(files.unicode, true);
    if (!face) return false;
    iconv_t cd = iconv_open("UTF-32LE", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // In the font's own order: the glyphs of a compressed file are read
    // forward, and a step back would inflate it again from the start.
    struct Wanted {
        FT_UInt index;
        int half_code;  // or -1 for the full-width glyph at full_index
        size_t full_index;
    };
    std::vector<Wanted> wanted;
    for (int code = 0; code < 256; ++code) {
        if (char32_t u = unicode_of_half(static_cast<uint8_t>(code))) wanted.push_back({session.index(face, u), code, 0});
    }
    for (int row = kJisFirst; row < kJisFirst + kJisCount; ++row) {
        for (int column = kJisFirst; column < kJisFirst + kJisCount; ++column) {
            // Through Shift-JIS, whose code page the rest of the program uses too.
            uint16_t pair = pc98::jis_to_sjis(static_cast<uint16_t>(row << 8 | column));
            std::array<char, 2> sjis{static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
            char* in = sjis.data();
            size_t in_left = sjis.size();
            char32_t u = 0;
            char* out = reinterpret_cast<char*>(&u);
            size_t out_left = sizeof u;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1) || out_left != 0) continue;
            wanted.push_back({session.index(face, u), -1, jis_index(row, column)});
        }
    }
    std::sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) { return a.index < b.index; });
    std::array<uint16_t, kGlyphRows> rows;
    for (const Wanted& w : wanted) {
        if (w.half_code < 0) {
            session.rasterise_index(face, w.index, 16, full[w.full_index]);
        } else if (session.rasterise_index(face, w.index, 8, rows)) {
            half[w.half_code] = half_of(rows);
        }
    }
    iconv_close(cd);
    return true;
}

}  // namespace

void TextFont::load() {
    loaded_ = true;
    full_.assign(static_cast<size_t>(kJisCount) * kJisCount, FullGlyph{});
    FreeType ft;
    void* handle = nullptr;
    bool have_freetype = open_freetype(files_.freetype, ft, handle);
    if (have_freetype) {
        if (load_jis(ft, files_, half_, full_)) {
            source_ = TextFontSource::kJisFonts;
        } else if (load_unicode(ft, files_, half_, full_)) {
            source_ = TextFontSource::kUnicode;
        }
    }
    if (ft.library) ft.Done_FreeType(ft.library);
    // Every glyph is in the tables now: the library's pages can go.
    if (handle) dlclose(handle);
    if (source_ != TextFontSource::kBoxes) return;
    draw_boxes();
    if (report_) {
        report_(have_freetype ? "no font for the text screen: characters are shown as boxes (install xfonts-shinonome)"
                              : "FreeType cannot be loaded: the text screen's characters are shown as boxes (install "
                                "libfreetype6 and xfonts-shinonome)");
    }
}

}  // namespace host
