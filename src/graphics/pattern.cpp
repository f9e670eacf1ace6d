// The pattern store: each pattern a block of five planes (mask, then colour
// planes 0..3), drawn straight into the planes or pixel by pixel magnified.
#include "graphics/pattern.h"

#include "graphics/charger.h"
#include "graphics/graphics.h"
#include "memory/segment.h"

namespace {

constexpr uint16_t kPatternSlots = 512;
constexpr uint16_t kWorkBlockParagraphs = 576;
constexpr uint16_t kScreenRowBytes = 80;
constexpr uint16_t kCopyChunkBytes = 256;

// PatternTable: block and size of each pattern by number.
struct PatternTableEntries {
    SegmentHandle segment[kPatternSlots];
    PatternSize size[kPatternSlots];
};
PatternTableEntries PatternTable;

uint16_t pattern_count = 0;
uint16_t pattern_work_block = 0;

uint16_t pattern_width(PatternSize size) { return static_cast<uint16_t>(size >> 8); }
uint16_t pattern_height(PatternSize size) { return static_cast<uint16_t>(size & 0x00FF); }

// Moves a far address on by `bytes`, kept normalised so that offsets stay small.
FarAddress far_advance(FarAddress at, uint16_t bytes) {
    const uint32_t linear = (uint32_t{at.segment} << 4) + at.offset + bytes;
    return far_address(static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0x000F));
}

// Four bytes of a plane row as one word, for the mask's arithmetic.
[[gnu::always_inline]] inline uint32_t four_bytes(const uint8_t* at) {
    uint32_t v;
    __builtin_memcpy(&v, at, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void put_four_bytes(uint8_t* at, uint32_t v) { __builtin_memcpy(at, &v, sizeof v); }

// The colour planes at `data` into the block behind its mask plane, and the
// mask from them: a bit is 0 exactly where the pixel has the key colour.
// Each chunk of the planes is read once, and worked four bytes at a time, so
// that the stores are a quarter of the bytes.
void store_planes_and_mask(SegmentHandle block, FarAddress data, uint16_t plane_bytes, uint16_t colour_key) {
    uint32_t key[4];
    for (uint16_t p = 0; p < 4; ++p) key[p] = (colour_key >> p) & 1 ? 0xFFFFFFFFu : 0u;
    const bool clear_key_pixels = (colour_key & 0x00FF) != 0;

    // One spare word past each row: the last group of four may reach past n.
    uint8_t planes[4][kCopyChunkBytes + 4];
    uint8_t mask[kCopyChunkBytes + 4];
    for (uint16_t at = 0; at < plane_bytes; at = static_cast<uint16_t>(at + kCopyChunkBytes)) {
        const uint16_t rest = static_cast<uint16_t>(plane_bytes - at);
        const uint16_t n = rest < kCopyChunkBytes ? rest : kCopyChunkBytes;
        for (uint16_t p = 0; p < 4; ++p) {
            far_copy_in(planes[p], far_advance(data, static_cast<uint16_t>(plane_bytes * p + at)), n);
            for (uint16_t i = n; (i & 3) != 0; ++i) planes[p][i] = 0;
        }
        for (uint16_t i = 0; i < n; i = static_cast<uint16_t>(i + 4)) {
            put_four_bytes(mask + i, (four_bytes(planes[0] + i) ^ key[0]) | (four_bytes(planes[1] + i) ^ key[1]) |
                                         (four_bytes(planes[2] + i) ^ key[2]) | (four_bytes(planes[3] + i) ^ key[3]));
        }
        far_copy_out(far_address(block, at), mask, n);
        for (uint16_t p = 0; p < 4; ++p) {
            if (clear_key_pixels) {
                for (uint16_t i = 0; i < n; i = static_cast<uint16_t>(i + 4)) {
                    put_four_bytes(planes[p] + i, four_bytes(planes[p] + i) & four_bytes(mask + i));
                }
            }
            far_copy_out(far_address(block, static_cast<uint16_t>(plane_bytes * (p + 1) + at)), planes[p], n);
        }
    }
}

// Bit b of a byte moved to bit 4b: a plane row byte spread so that the
// colours of its 8 pixels stand side by side, 4 bits each.
struct NibbleSpread {
    uint32_t of[256];
};
constexpr NibbleSpread make_nibble_spread() {
    NibbleSpread t{};
    for (uint32_t v = 0; v < 256; ++v) {
        for (uint32_t b = 0; b < 8; ++b) t.of[v] |= ((v >> b) & 1) << (4 * b);
    }
    return t;
}
constexpr NibbleSpread nibble_spread = make_nibble_spread();

// Calls draw(colour, pixel) for each pixel of a row whose colour is not 0,
// left to right, from its four plane rows.
template <typename Draw>
[[gnu::always_inline]] inline void each_drawn_pixel(const uint8_t (&rows)[4][256], uint16_t w, Draw draw) {
    for (uint16_t k = 0; k < w; ++k) {
        uint16_t drawn = static_cast<uint16_t>(rows[0][k] | rows[1][k] | rows[2][k] | rows[3][k]);
        if (drawn == 0) continue;
        const uint32_t colours = nibble_spread.of[rows[0][k]] | (nibble_spread.of[rows[1][k]] << 1) |
                                 (nibble_spread.of[rows[2][k]] << 2) | (nibble_spread.of[rows[3][k]] << 3);
        while (drawn != 0) {
            const int16_t b = static_cast<int16_t>(31 - __builtin_clz(drawn));
            drawn = static_cast<uint16_t>(drawn & ~(1u << b));
            draw(static_cast<uint16_t>((colours >> (4 * b)) & 15), static_cast<int16_t>(8 * k + 7 - b));
        }
    }
}

}  // namespace

ResultCode pattern_register(PatternSize size, FarAddress data, uint16_t colour_key) {
    const uint16_t plane_bytes = static_cast<uint16_t>(pattern_width(size) * pattern_height(size));

    owner_tag = kOwnerPatterns;
    const SegmentHandle block = seg_alloc(static_cast<uint16_t>(5 * plane_bytes));
    if (block == 0) return kResultNoMemory;

    const uint16_t number = pattern_count;
    if (number >= kPatternSlots) {
        seg_free(block);
        return kResultNothing;
    }
    if (pattern_work_block == 0) {
        owner_tag = kOwnerPatterns;
        const SegmentHandle work = seg_alloc_paragraphs(kWorkBlockParagraphs);
        if (work == 0) {
            seg_free(block);
            return kResultNoMemory;
        }
        pattern_work_block = work;
        for (uint16_t i = 0; i < kPatternSlots; ++i) PatternTable.size[i] = 0;
    }
    pattern_count = static_cast<uint16_t>(number + 1);
    PatternTable.size[number] = size;
    PatternTable.segment[number] = block;

    store_planes_and_mask(block, data, plane_bytes, colour_key);
    return static_cast<ResultCode>(number);
}

void pattern_put_opaque(int16_t x, int16_t y, uint16_t number) {
    // A number past the table would read beyond it; an empty slot draws nothing either.
    if (number >= kPatternSlots) return;
    const PatternSize size = PatternTable.size[number];
    const SegmentHandle block = PatternTable.segment[number];
    const uint16_t w = pattern_width(size);
    const uint16_t h = pattern_height(size);
    const uint16_t plane_bytes = static_cast<uint16_t>(w * h);
    const uint16_t origin =
        static_cast<uint16_t>(kScreenRowBytes * static_cast<uint16_t>(y) + (static_cast<uint16_t>(x) >> 3));

    // Row by row from the pattern block through a row buffer to the plane,
    // each row's bytes stored left to right.
    uint8_t row[256];
    for (uint16_t p = 0; p < 4; ++p) {
        const uint16_t plane = kPlaneSegments[p];
        uint16_t source = static_cast<uint16_t>(plane_bytes * (p + 1));
        uint16_t destination = origin;
        for (uint16_t j = 0; j < h; ++j) {
            far_copy_in(row, far_address(block, source), w);
            far_copy_out(far_address(plane, destination), row, w);
            source = static_cast<uint16_t>(source + w);
            destination = static_cast<uint16_t>(destination + kScreenRowBytes);
        }
    }
}

void pattern_put_magnified(int16_t x, int16_t y, uint16_t number, int16_t n) {
    // A number past the table draws nothing, as an empty slot does.
    const PatternSize size = number < kPatternSlots ? PatternTable.size[number] : 0;
    const SegmentHandle block = number < kPatternSlots ? PatternTable.segment[number] : 0;
    const uint16_t w = pattern_width(size);
    const uint16_t h = pattern_height(size);
    const uint16_t plane_bytes = static_cast<uint16_t>(w * h);

    // When every square lies inside the clip rectangle, box_fill would clip
    // none of them: each is stored straight away, with the same stores.
    const int32_t right = int32_t{x} + int32_t{n} * 8 * w - 1;
    const int32_t bottom = int32_t{y} + int32_t{n} * h - 1;
    const bool inside = n > 0 && x >= Viewport.x_min && y >= Viewport.y_min &&
                        right <= INT16_MAX && bottom <= INT16_MAX && right - Viewport.x_min <= Viewport.x_span &&
                        bottom - Viewport.y_min <= Viewport.y_span;
    const uint16_t side_less_one = static_cast<uint16_t>(n - 1);

    uint8_t rows[4][256];
    for (uint16_t j = 0; j < h; ++j) {
        for (uint16_t p = 0; p < 4; ++p) {
            far_copy_in(rows[p], far_address(block, static_cast<uint16_t>(plane_bytes * (p + 1) + j * w)), w);
        }
        const int16_t top = static_cast<int16_t>(y + n * static_cast<int16_t>(j));
        const uint16_t segment = static_cast<uint16_t>(
            Viewport.top_segment + charger::kRowParagraphs * static_cast<uint16_t>(top - Viewport.y_min));
        if (inside) {
            each_drawn_pixel(rows, w, [&](uint16_t colour, int16_t pixel) {
                charger::load_colour(kGrcgReadModifyWrite, colour);
                charger::fill_rows(segment, static_cast<uint16_t>(x + n * pixel), side_less_one, side_less_one);
            });
        } else {
            each_drawn_pixel(rows, w, [&](uint16_t colour, int16_t pixel) {
                const int16_t left = static_cast<int16_t>(x + n * pixel);
                grcg_set_colour(kGrcgReadModifyWrite, colour);
                box_fill(left, top, static_cast<int16_t>(left + n - 1), static_cast<int16_t>(top + n - 1));
            });
        }
    }
    grcg_off();
}

uint16_t pattern_count_value() { return pattern_count; }
SegmentHandle pattern_segment(uint16_t number) { return PatternTable.segment[number]; }
PatternSize pattern_size(uint16_t number) { return PatternTable.size[number]; }
uint16_t pattern_work_block_value() { return pattern_work_block; }

void pattern_reset() {
    pattern_count = 0;
    pattern_work_block = 0;
    for (uint16_t i = 0; i < kPatternSlots; ++i) {
        PatternTable.segment[i] = 0;
        PatternTable.size[i] = 0;
    }
}
