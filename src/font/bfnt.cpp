// The BFNT font reader: header, optional extension block and palette, then
// every glyph converted from packed 4-bit pixels to four planes and handed to
// the pattern store under the next free pattern numbers.
#include "font/bfnt.h"

#include <string.h>

#include "attached/file.h"
#include "graphics/graphics.h"
#include "graphics/pattern.h"
#include "memory/segment.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t kDosInterrupt = 0x21;
constexpr uint8_t kDosRead = 0x3F;

// Header fields, by offset.
//   0  magic "BFNT" 1Ah        12  first character code
//   5  colour format           14  last character code
//   8  glyph width (pixels)    16  font name (not read)
//  10  glyph height (rows)     28  extension block size
//                              30  size of the extension's first entry
constexpr uint16_t kHeaderBytes = 32;
constexpr uint16_t kColourFormatAt = 5;
constexpr uint16_t kWidthAt = 8;
constexpr uint16_t kHeightAt = 10;
constexpr uint16_t kFirstCodeAt = 12;
constexpr uint16_t kLastCodeAt = 14;
constexpr uint16_t kExtensionSizeAt = 28;
constexpr uint16_t kFirstEntrySizeAt = 30;

constexpr uint8_t kColourFormatMask = 0x7F;
constexpr uint8_t kFourBitsAPixel = 3;
constexpr uint8_t kHasPalette = 0x80;

constexpr uint8_t kTransparentColourTag = 0x10;
// An entry must reach its byte 3 and end in the two-byte size of the next one.
constexpr uint16_t kSmallestEntry = 4;

constexpr uint16_t kPaletteBytes = 48;
// The pattern store keeps a mask plane beside the four colour planes.
constexpr uint32_t kPatternPlanes = 5;
constexpr uint16_t kMostBytesARow = 255;

const uint8_t bfnt_magic[5] = {'B', 'F', 'N', 'T', 0x1A};

uint8_t bfnt_header[kHeaderBytes];

// Rows of a glyph on their way from packed pixels to plane form: as many
// whole rows as fit, at least the widest one.
alignas(4) uint8_t pixel_rows[kMostBytesARow * 4];

uint16_t header_word(uint16_t at) {
    return static_cast<uint16_t>(bfnt_header[at] | (bfnt_header[at + 1] << 8));
}

// MS-DOS read into far memory; the bytes read, or -1 when MS-DOS reports an error.
int32_t dos_read_far(int16_t handle, FarAddress destination, uint16_t count) {
    Registers regs{};
    regs.set_ah(kDosRead);
    regs.bx = static_cast<uint16_t>(handle);
    regs.cx = count;
    regs.ds = destination.segment;
    regs.dx = destination.offset;
    interrupt_call(kDosInterrupt, regs);
    if (regs.carry()) return -1;
    return regs.ax;
}

// The limits the conversion and the pattern store rely on.
bool header_within_limits() {
    const uint16_t bytes_a_row = static_cast<uint16_t>(header_word(kWidthAt) / 8);
    const uint16_t height = header_word(kHeightAt);
    if (bytes_a_row < 1 || bytes_a_row > kMostBytesARow) return false;
    if (height < 1 || height > 255) return false;
    if (header_word(kLastCodeAt) < header_word(kFirstCodeAt)) return false;
    return kPatternPlanes * bytes_a_row * height <= 0xFFFF;
}

ResultCode bfnt_read_header(int16_t handle) {
    Registers regs{};
    regs.set_ah(kDosRead);
    regs.bx = static_cast<uint16_t>(handle);
    regs.cx = kHeaderBytes;
    interrupt_call_with_data(kDosInterrupt, regs, bfnt_header, kHeaderBytes, DataFlow::kFromCall);
    if (regs.carry()) return static_cast<ResultCode>(-static_cast<int16_t>(regs.ax));
    if (regs.ax != kHeaderBytes) return kResultBadData;
    if (memcmp(bfnt_header, bfnt_magic, sizeof bfnt_magic) != 0) return kResultBadData;
    return 0;
}

ResultCode bfnt_find_transparent_colour(int16_t handle) {
    const uint16_t block_bytes = header_word(kExtensionSizeAt);
    uint16_t block = 0;
    if (temp_alloc(block_bytes, &block) != 0) return kResultNoMemory;
    // A block that comes back short means the file ends inside it.
    if (dos_read_far(handle, far_address(block, 0), block_bytes) != block_bytes) {
        temp_release(block);
        return kResultBadData;
    }

    ResultCode colour = 0;
    uint16_t offset = 0;
    uint16_t entry_bytes = header_word(kFirstEntrySizeAt);
    uint16_t remaining = block_bytes;
    // An entry too small to hold its fields, or reaching past the block, ends the search.
    while (entry_bytes >= kSmallestEntry && entry_bytes <= remaining) {
        if (far_read8(far_address(block, offset)) == kTransparentColourTag) {
            colour = static_cast<ResultCode>(far_read8(far_address(block, static_cast<uint16_t>(offset + 3))) & 0x0F);
            break;
        }
        const uint16_t next_bytes = far_read16(far_address(block, static_cast<uint16_t>(offset + entry_bytes - 2)));
        offset = static_cast<uint16_t>(offset + entry_bytes);
        if (next_bytes == 0 || remaining <= entry_bytes) break;
        remaining = static_cast<uint16_t>(remaining - entry_bytes);
        entry_bytes = next_bytes;
    }

    temp_release(block);
    return colour;
}

ResultCode bfnt_read_palette(int16_t handle) {
    // A short read must not leave half a palette in the wrong byte order.
    uint8_t before[16][3];
    memcpy(before, WorkingPalette, sizeof before);

    Registers regs{};
    regs.set_ah(kDosRead);
    regs.bx = static_cast<uint16_t>(handle);
    regs.cx = kPaletteBytes;
    interrupt_call_with_data(kDosInterrupt, regs, WorkingPalette, kPaletteBytes, DataFlow::kFromCall);
    if (regs.carry() || regs.ax != kPaletteBytes) {
        memcpy(WorkingPalette, before, sizeof before);
        return kResultBadData;
    }
    // The file holds blue, red, green; the palette red, green, blue.
    for (uint16_t i = 0; i < 16; ++i) {
        const uint8_t blue = WorkingPalette[i][0];
        WorkingPalette[i][0] = WorkingPalette[i][1];
        WorkingPalette[i][1] = WorkingPalette[i][2];
        WorkingPalette[i][2] = blue;
    }
    return 0;
}

// Byte p of plane_pairs[v]: the two pixels of the packed byte v (left in the
// high nibble) in plane p, the left one in bit 1.
struct PlanePairs {
    uint32_t of[256];
};
constexpr PlanePairs make_plane_pairs() {
    PlanePairs t{};
    for (uint32_t v = 0; v < 256; ++v) {
        for (uint32_t p = 0; p < 4; ++p) t.of[v] |= ((((v >> (4 + p)) & 1) << 1) | ((v >> p) & 1)) << (8 * p);
    }
    return t;
}
constexpr PlanePairs plane_pairs = make_plane_pairs();

// One group of four packed bytes (8 pixels) becomes one byte of every plane,
// the leftmost pixel in bit 7, with no pair spilling into the next plane's byte.
[[gnu::always_inline]] inline void convert_group(const uint8_t* source, SegmentHandle planes, uint16_t at,
                                                 uint16_t plane_bytes) {
    const uint32_t bits = (plane_pairs.of[source[0]] << 6) | (plane_pairs.of[source[1]] << 4) |
                          (plane_pairs.of[source[2]] << 2) | plane_pairs.of[source[3]];
    far_write8(far_address(planes, at), static_cast<uint8_t>(bits));
    far_write8(far_address(planes, static_cast<uint16_t>(at + plane_bytes)), static_cast<uint8_t>(bits >> 8));
    far_write8(far_address(planes, static_cast<uint16_t>(at + 2 * plane_bytes)), static_cast<uint8_t>(bits >> 16));
    far_write8(far_address(planes, static_cast<uint16_t>(at + 3 * plane_bytes)), static_cast<uint8_t>(bits >> 24));
}

// `groups` groups from pixel_rows into the four planes of `planes`, from
// offset `at` of each on: consecutive rows lie one after the other in both.
void convert_rows(uint16_t groups, SegmentHandle planes, uint16_t plane_bytes, uint16_t at) {
    const uint8_t* source = pixel_rows;
    for (uint16_t pairs = static_cast<uint16_t>(groups >> 1); pairs > 0; --pairs) {
        convert_group(source, planes, at, plane_bytes);
        convert_group(source + 4, planes, static_cast<uint16_t>(at + 1), plane_bytes);
        source += 8;
        at = static_cast<uint16_t>(at + 2);
    }
    if ((groups & 1) != 0) convert_group(source, planes, at, plane_bytes);
}

ResultCode bfnt_read_glyphs(int16_t handle, uint16_t transparent_colour) {
    const uint16_t bytes_a_row = static_cast<uint16_t>(header_word(kWidthAt) / 8);
    const uint16_t height = header_word(kHeightAt);
    const uint16_t plane_bytes = static_cast<uint16_t>(bytes_a_row * height);
    const uint16_t glyph_bytes = static_cast<uint16_t>(plane_bytes * 4);
    const uint16_t pixel_row_bytes = static_cast<uint16_t>(bytes_a_row * 4);
    const uint16_t rows_a_copy = static_cast<uint16_t>(sizeof pixel_rows / pixel_row_bytes);
    // Wraps to 0 for a font of all 65,536 codes; the pattern table is full long before.
    const uint16_t glyph_count = static_cast<uint16_t>(header_word(kLastCodeAt) - header_word(kFirstCodeAt) + 1);
    const PatternSize size = static_cast<PatternSize>((bytes_a_row << 8) | height);

    uint16_t pixels = 0;
    uint16_t planes = 0;
    if (temp_alloc(glyph_bytes, &pixels) != 0) return kResultNoMemory;
    if (temp_alloc(glyph_bytes, &planes) != 0) {
        temp_release(pixels);
        return kResultNoMemory;
    }

    ResultCode result = 0;
    uint16_t glyph = 0;
    do {
        if (dos_read_far(handle, far_address(pixels, 0), glyph_bytes) != glyph_bytes) {
            result = kResultBadData;
            break;
        }
        for (uint16_t row = 0; row < height; row = static_cast<uint16_t>(row + rows_a_copy)) {
            const uint16_t rows = height - row < rows_a_copy ? static_cast<uint16_t>(height - row) : rows_a_copy;
            far_copy_in(pixel_rows, far_address(pixels, static_cast<uint16_t>(row * pixel_row_bytes)),
                        static_cast<uint16_t>(rows * pixel_row_bytes));
            convert_rows(static_cast<uint16_t>(rows * bytes_a_row), planes, plane_bytes,
                         static_cast<uint16_t>(row * bytes_a_row));
        }
        const ResultCode number = pattern_register(size, far_address(planes, 0), transparent_colour);
        if (number < 0) {
            result = number;
            break;
        }
        ++glyph;
    } while (glyph != glyph_count);

    temp_release(planes);
    temp_release(pixels);
    return result;
}

ResultCode read_font(int16_t handle) {
    ResultCode result = bfnt_read_header(handle);
    if (result < 0) return result;
    if ((bfnt_header[kColourFormatAt] & kColourFormatMask) != kFourBitsAPixel) return kResultBadData;
    if (!header_within_limits()) return kResultBadData;

    uint16_t transparent_colour = 0;
    if (header_word(kExtensionSizeAt) != 0) {
        result = bfnt_find_transparent_colour(handle);
        if (result < 0) return result;
        transparent_colour = static_cast<uint16_t>(result);
    }
    if ((bfnt_header[kColourFormatAt] & kHasPalette) != 0) {
        result = bfnt_read_palette(handle);
        if (result < 0) return result;
    }
    result = bfnt_read_glyphs(handle, transparent_colour);
    if (result < 0) return result;
    return static_cast<ResultCode>(header_word(kLastCodeAt) - header_word(kFirstCodeAt) + 1);
}

}  // namespace

ResultCode font_load_bfnt(const char* name) {
    const ResultCode handle = file_open_read(name);
    if (handle < 0) return kResultCannotOpen;
    const ResultCode result = read_font(handle);
    file_close(handle);
    return result;
}

void font_reset() { memset(bfnt_header, 0, sizeof bfnt_header); }
