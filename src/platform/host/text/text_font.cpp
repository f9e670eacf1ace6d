/*
 * Keeps the glyph tables of the text screen and answers lookups from them. An object made from
 * font files loads on the first call that needs glyphs, with loaded_ guarding against a second
 * load; one made from a byte table is filled in its constructor. table() and that constructor must
 * agree on the layout byte for byte. Lookups return references into the object's own arrays, so
 * they must not outlive it.
 */
#include "platform/host/text/text_font.h"

#include <algorithm>
#include <cstdio>

namespace host {

void TextFont::report_to_stderr(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
}

TextFont::TextFont(TextFontFiles files, Report report) : files_(std::move(files)), report_(std::move(report)) {}

namespace {

constexpr size_t kHalfTableBytes = 256 * 16;
constexpr size_t kFullCount = static_cast<size_t>(kJisCount) * kJisCount;
// Rounded up to whole bytes: 8836 codes need 1105.
constexpr size_t kInkBitsBytes = (kFullCount + 7) / 8;

bool has_ink(const FullGlyph& glyph) {
    for (uint16_t row : glyph) {
        if (row) return true;
    }
    return false;
}

}  // namespace

TextFont::TextFont(std::span<const uint8_t> table) : report_(nullptr) {
    loaded_ = true;
    full_.assign(kFullCount, FullGlyph{});
    // Used at each early exit: full_ may already hold some glyphs by then, so it is wiped before
    // the boxes are drawn. source_ keeps its initial kBoxes.
    auto boxes = [this] {
        full_.assign(kFullCount, FullGlyph{});
        draw_boxes();
    };
    if (table.size() < kHalfTableBytes + kInkBitsBytes) {
        boxes();
        return;
    }
    for (size_t code = 0; code < 256; ++code) std::copy_n(&table[code * 16], 16, half_[code].begin());
    std::span<const uint8_t> ink = table.subspan(kHalfTableBytes, kInkBitsBytes);
    std::span<const uint8_t> rows = table.subspan(kHalfTableBytes + kInkBitsBytes);
    size_t at = 0;
    for (size_t i = 0; i < kFullCount; ++i) {
        // Bit 7 comes first: code 9 is bit 6 of byte 1. A code without ink has no rows stored and
        // stays blank.
        if (!((ink[i / 8] >> (7 - i % 8)) & 1)) continue;
        if (rows.size() < at + 32) {
            boxes();
            return;
        }
        // at moves 2 bytes a row, 32 a glyph; 12h 34h reads as 1234h.
        for (int y = 0; y < 16; ++y, at += 2) full_[i][y] = static_cast<uint16_t>(rows[at] << 8 | rows[at + 1]);
    }
    // Bytes left over mean the ink bits and the rows disagree, so the table is refused as a short
    // one is.
    if (at != rows.size()) {
        boxes();
        return;
    }
    source_ = TextFontSource::kJisFonts;
}

std::vector<uint8_t> TextFont::table() {
    if (!loaded_) load();
    std::vector<uint8_t> out(kHalfTableBytes + kInkBitsBytes, 0);
    for (size_t code = 0; code < 256; ++code) std::copy(half_[code].begin(), half_[code].end(), &out[code * 16]);
    for (size_t i = 0; i < kFullCount; ++i) {
        if (!has_ink(full_[i])) continue;
        out[kHalfTableBytes + i / 8] = static_cast<uint8_t>(out[kHalfTableBytes + i / 8] | (0x80 >> (i % 8)));
        for (uint16_t row : full_[i]) {
            // Rows are appended behind the fixed part, in the same ascending order in which the
            // constructor reads them.
            out.push_back(static_cast<uint8_t>(row >> 8));
            out.push_back(static_cast<uint8_t>(row & 0xFF));
        }
    }
    return out;
}

const HalfGlyph& TextFont::half_width(uint8_t code) {
    if (!loaded_) load();
    return half_[code];
}

const FullGlyph& TextFont::full_width(uint16_t jis) {
    if (!loaded_) load();
    int row = jis >> 8, column = jis & 0xFF;
    // Keeps the index inside full_: 2422h gives 3 * 94 + 1 = 283, and 7E7Eh gives 8835, the last
    // entry.
    if (row < kJisFirst || row >= kJisFirst + kJisCount || column < kJisFirst || column >= kJisFirst + kJisCount) {
        return blank_;
    }
    return full_[jis_index(row, column)];
}

TextFontSource TextFont::source() {
    if (!loaded_) load();
    return source_;
}

// full_ must have its full size before this call, since the loop covers only the entries it has.
void TextFont::draw_boxes() {
    // A box a little inside the cell, so that neighbours stay apart; spaces stay blank.
    for (int code = 0; code < 256; ++code) {
        HalfGlyph& glyph = half_[code];
        glyph.fill(0);
        if (code == 0x00 || code == 0x20) continue;
        for (int y = 2; y <= 13; ++y) glyph[y] = (y == 2 || y == 13) ? 0x7E : 0x42;
    }
    for (size_t i = 0; i < full_.size(); ++i) {
        FullGlyph& glyph = full_[i];
        glyph.fill(0);
        if (i == 0) continue;  // 2121h, the full-width space
        for (int y = 2; y <= 13; ++y) glyph[y] = (y == 2 || y == 13) ? 0x7FFE : 0x4002;
    }
}

TextFont& text_font() {
    // Built on the first call; the glyphs themselves still wait for the first lookup.
    static TextFont font;
    return font;
}

}  // namespace host
