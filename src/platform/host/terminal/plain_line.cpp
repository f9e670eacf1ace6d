#include "platform/host/terminal/plain_line.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <iterator>

#include "attached/archive.h"
#include "image/archive_file.h"
#include "platform/pc98/display.h"
#include "platform/pc98/board.h"

namespace host {

namespace {

constexpr int kGlyphWidth = 80;
constexpr int kGlyphHeight = 128;
constexpr int kDigits = 10;

// BFNT header fields used here (offsets): 0 magic, 5 colour format (low
// seven bits 3: four bits a pixel; bit 7: a palette follows the header and
// its extension), 8 width, 10 height, 28 extension size.
constexpr size_t kHeaderBytes = 32;
constexpr size_t kPaletteBytes = 48;

// Where the four digits stand on the 640 x 400 screen: the minutes drawn
// three times magnified, the seconds at natural size in the corner.
struct Place {
    int x, y, scale;
};
constexpr Place kPlaces[4] = {{0, 16, 3}, {240, 16, 3}, {480, 272, 1}, {560, 272, 1}};

uint16_t word_at(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// stdio, not a stream: the streams would link the C++ library's locales into the timer.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!in) return bytes;
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
}

// The time-up colours are the two schemes with red in the background (red,
// or white in note mode); the countdown's blue and black have none. A session
// of no time starts in them, so the background is read, not its change.
bool shows_time_up(const pc98::Machine& m) { return m.display->shown_levels(0).red != 0; }

}  // namespace

std::optional<DigitReader> DigitReader::from_bfnt(const std::vector<uint8_t>& font) {
    if (font.size() < kHeaderBytes || std::memcmp(font.data(), "BFNT\x1A", 5) != 0) return std::nullopt;
    if ((font[5] & 0x7F) != 3 || word_at(font, 8) != kGlyphWidth || word_at(font, 10) != kGlyphHeight) {
        return std::nullopt;
    }
    size_t at = kHeaderBytes + word_at(font, 28) + ((font[5] & 0x80) ? kPaletteBytes : 0);
    const size_t glyph_bytes = kGlyphWidth / 2 * kGlyphHeight;
    if (font.size() < at + kDigits * glyph_bytes) return std::nullopt;
    DigitReader r;
    for (int g = 0; g < kDigits; ++g, at += glyph_bytes) {
        std::vector<bool> lit(kGlyphWidth * kGlyphHeight);
        for (int i = 0; i < kGlyphWidth * kGlyphHeight; ++i) {
            uint8_t b = font[at + i / 2];
            lit[i] = ((i % 2 == 0) ? (b >> 4) : (b & 15)) != 0;
        }
        r.glyphs_.push_back(std::move(lit));
    }
    return r;
}

std::string DigitReader::shown_time(const pc98::Machine& m) const {
    const pc98::Display& d = *m.display;
    std::string out;
    for (int p = 0; p < 4; ++p) {
        const Place& place = kPlaces[p];
        std::vector<bool> seen(kGlyphWidth * kGlyphHeight);
        bool any = false;
        for (int y = 0; y < kGlyphHeight; ++y) {
            for (int x = 0; x < kGlyphWidth; ++x) {
                bool lit = d.pixel_colour(place.x + place.scale * x + place.scale / 2,
                                          place.y + place.scale * y + place.scale / 2) != 0;
                seen[y * kGlyphWidth + x] = lit;
                any = any || lit;
            }
        }
        char shown = any ? '?' : ' ';
        for (int g = 0; g < kDigits; ++g) {
            if (glyphs_[g] == seen) shown = static_cast<char>('0' + g);
        }
        out.push_back(shown);
        if (p == 1) out.push_back(':');
    }
    return out;
}

std::vector<uint8_t> find_digit_font(const std::string& image_folder) {
    std::vector<uint8_t> image = read_file(std::filesystem::path(image_folder) / "VELMOX.EXE");
    if (!image.empty()) {
        try {
            for (const image::ListedMember& m : image::list_archive(image, image::archive_start(image))) {
                if (image::names_equal(m.name, "VELMOX.BFT")) return image::unpack_member(image, m, kArchiveKeyDefault);
            }
        } catch (const image::ArchiveError&) {
            // A damaged image: the loose file, as the program itself would.
        }
    }
    return read_file("VELMOX.BFT");
}

bool terminal_is_dumb(const char* term) { return term && std::strcmp(term, "dumb") == 0; }

void PlainLine::show(const pc98::Machine& machine) {
    std::string line = reader_.shown_time(machine);
    if (line == "  :  ") return;  // the screen is not drawn yet
    if (shows_time_up(machine)) line = "+" + line;
    if (shown_ && line == line_) return;
    sink_("\r" + line + (line.size() < line_.size() ? std::string(line_.size() - line.size(), ' ') : ""));
    line_ = line;
    shown_ = true;
}

void PlainLine::leave() {
    if (!shown_) return;
    sink_("\r\n");
    shown_ = false;
    line_.clear();
}

}  // namespace host
