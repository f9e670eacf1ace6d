/*
 * Composes the picture of the simulated screen, the graphics planes and, given a font, the text
 * layer over them, and finds the tiles in which two frames differ. FrameComposer keeps the planes,
 * colours, text cells, cursor and blink phase it drew last; update compares the machine with them
 * and falls back to recompose_all when the font, the palette or what is switched on has changed.
 * Without text the changed plane bytes are composed directly; with text each dirty cell gets its
 * background and then its dots. The frame records the changed area, and next_change_after uses the
 * blink flags left by the last update.
 */
#include "platform/host/screen/frame.h"

#include <cstring>

#include <algorithm>
#include <array>
#include <bit>

#include "platform/host/text/text_font.h"
#include "platform/pc98/board.h"
#include "platform/pc98/display.h"
#include "platform/pc98/text_vram.h"

namespace host {

namespace {

// Resolved once per composition. FrameComposer also keeps the result as colours_, since a palette
// change alters the picture without touching a plane byte.
std::array<std::array<uint8_t, 3>, 16> shown_colours(const pc98::Display& display) {
    std::array<std::array<uint8_t, 3>, 16> colours;
    for (int c = 0; c < 16; ++c) {
        pc98::ColourLevels l = display.shown_levels(c);
        colours[c] = {level_to_8bit(l.red), level_to_8bit(l.green), level_to_8bit(l.blue)};
    }
    return colours;
}

// Byte lane i of spread[b] holds bit 7 - i of b: the eight pixels of a
// plane byte, leftmost first, each in a byte of its own.
struct Spread {
    // For b = 81h the entry is 0100000000000001h: bit 7 of b lands in lane 0, the lowest byte, and
    // bit 0 in lane 7.
    uint64_t lanes[256];
    constexpr Spread() : lanes() {
        for (int b = 0; b < 256; ++b) {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<uint8_t>((b >> (7 - i)) & 1)} << (8 * i);
            lanes[b] = v;
        }
    }
};
constexpr Spread kSpread;

// Composes the byte columns first_byte..last_byte of rows first..last.
void compose_area(const uint8_t* ram, const std::array<std::array<uint8_t, 3>, 16>& colours, int first, int last,
                  int first_byte, int last_byte, uint8_t* rgb) {
    for (int row = first; row <= last; ++row) {
        // The pointer is set anew for each row because the area may be narrower than the picture;
        // rgb is the start of the whole picture.
        uint8_t* out = rgb + (static_cast<size_t>(row) * pc98::kGraphicsWidth + first_byte * 8) * 3;
        for (int column = first_byte; column <= last_byte; ++column) {
            uint32_t offset = static_cast<uint32_t>(row) * pc98::kPlaneRowBytes + static_cast<uint32_t>(column);
            // A lane holds 0 or 1, so a shift by up to 3 stays inside it and the four planes
            // combine to a colour number from 0 to 15 per lane. Plane bytes 80h, 00h, 80h, 00h
            // make lane 0 hold 1 + 4 = 5.
            uint64_t pixels = kSpread.lanes[ram[pc98::kPlaneBase[0] + offset]] |
                              kSpread.lanes[ram[pc98::kPlaneBase[1] + offset]] << 1 |
                              kSpread.lanes[ram[pc98::kPlaneBase[2] + offset]] << 2 |
                              kSpread.lanes[ram[pc98::kPlaneBase[3] + offset]] << 3;
            for (int i = 0; i < 8; ++i, out += 3) {
                const std::array<uint8_t, 3>& c = colours[(pixels >> (8 * i)) & 15];
                out[0] = c[0];
                out[1] = c[1];
                out[2] = c[2];
            }
        }
    }
}

// The first and the last byte in which two plane rows differ (they do
// somewhere), eight bytes at a time: the digits that change stand at the
// right of the rows.
constexpr int kRowWords = static_cast<int>(pc98::kPlaneRowBytes / 8);
// The row is compared in whole words, so bytes of a remainder would be left out of the comparison.
static_assert(pc98::kPlaneRowBytes % 8 == 0);
static_assert(std::endian::native == std::endian::little, "the lowest differing byte is the lowest set bits");

// The result is nonzero exactly in the bytes that differ. Copying through memcpy keeps the read
// valid at any alignment.
uint64_t difference_at(const uint8_t* a, const uint8_t* b, int word) {
    uint64_t x, y;
    std::memcpy(&x, a + word * 8, 8);
    std::memcpy(&y, b + word * 8, 8);
    return x ^ y;
}

// The lowest set bit lies in the leftmost differing byte. A difference of 0000050000FF0000h in
// word 2 has its lowest set bit at 16, so the result is 2 * 8 + 16 / 8 = 18. Equal rows give 0,
// which the caller cannot tell from a difference in byte 0.
int first_difference(const uint8_t* a, const uint8_t* b) {
    for (int w = 0; w < kRowWords; ++w) {
        if (uint64_t d = difference_at(a, b, w)) return w * 8 + __builtin_ctzll(d) / 8;
    }
    return 0;
}

// The mirror of first_difference, from the right end. For the same 0000050000FF0000h in word 2 the
// highest set bit is 42, so the result is 2 * 8 + 42 / 8 = 21.
int last_difference(const uint8_t* a, const uint8_t* b) {
    for (int w = kRowWords - 1; w >= 0; --w) {
        if (uint64_t d = difference_at(a, b, w)) return w * 8 + (63 - __builtin_clzll(d)) / 8;
    }
    return 0;
}

using Colours = std::array<std::array<uint8_t, 3>, 16>;

// --- the text layer ----------------------------------------------------------

constexpr size_t kTextBytes = pc98::kTextCells * 2;
static_assert(pc98::kCellWidth == 8, "a cell is one plane byte wide");
// The cells cover the picture without gap or remainder, so redrawing dirty cells can reach any
// pixel of the graphics.
static_assert(pc98::kTextColumns * pc98::kCellWidth == pc98::kGraphicsWidth);
static_assert(pc98::kTextRows * pc98::kCellHeight == pc98::kGraphicsHeight);

// A cell's code is stored low byte first.
uint16_t code_of(const uint8_t* codes, int cell) {
    return static_cast<uint16_t>(codes[2 * cell] | codes[2 * cell + 1] << 8);
}
// Attributes have the same two-byte spacing as the codes, with the attribute in the even byte.
uint8_t attribute_of(const uint8_t* attributes, int cell) { return attributes[2 * cell]; }

// The top left pixel of a cell. Cells are numbered along the rows, so cell kTextColumns is the
// first of the second text row.
uint8_t* cell_pixels(uint8_t* rgb, int cell) {
    size_t row = static_cast<size_t>(cell / pc98::kTextColumns), column = static_cast<size_t>(cell % pc98::kTextColumns);
    return rgb + (row * pc98::kCellHeight * pc98::kGraphicsWidth + column * pc98::kCellWidth) * 3;
}

// The graphics under a cell: the planes, or black while the display is stopped.
void cell_background(const uint8_t* ram, const Colours* colours, int cell, uint8_t* rgb) {
    // Restoring the background is also what erases a cell's former dots, because draw_dots writes
    // lit dots and leaves the rest alone.
    int row = cell / pc98::kTextColumns * pc98::kCellHeight, column = cell % pc98::kTextColumns;
    if (colours) {
        compose_area(ram, *colours, row, row + pc98::kCellHeight - 1, column, column, rgb);
        return;
    }
    uint8_t* p = cell_pixels(rgb, cell);
    for (int y = 0; y < pc98::kCellHeight; ++y, p += pc98::kGraphicsWidth * 3) std::memset(p, 0, pc98::kCellWidth * 3);
}

// A cell's dots as the CRT puts them out, bit 7 leftmost: the glyph with its
// lines, reversed as the attribute says, and the cursor's block over it.
std::array<uint8_t, pc98::kCellHeight> cell_dots(TextFont& font, uint16_t code, uint8_t attribute, bool cursor,
                                                 bool characters_on) {
    namespace a = pc98::text_attribute;
    // A cell without kShown keeps these empty dots: its lines and its reversal are skipped too,
    // and just the cursor can still light it.
    std::array<uint8_t, pc98::kCellHeight> dots{};
    if (attribute & a::kShown) {
        // The off phase of blinking drops the glyph but not what follows, so a reversed blinking
        // cell turns into a solid block.
        if (!(attribute & a::kBlink) || characters_on) {
            if (pc98::is_wide_cell(code)) {
                // Each half holds the character's JIS code: its own 8 of the 16 columns.
                const FullGlyph& glyph = font.full_width(pc98::jis_of_cell(code));
                // A glyph line has 16 dots with the left half in the high byte: of ABCDh the left
                // cell takes ABh and the right cell CDh.
                int shift = pc98::is_right_half(code) ? 0 : 8;
                for (int y = 0; y < pc98::kCellHeight; ++y) dots[y] = static_cast<uint8_t>(glyph[y] >> shift);
            } else {
                dots = font.half_width(static_cast<uint8_t>(code));
            }
        }
        if (attribute & a::kUnderline) dots[pc98::kCellHeight - 1] = 0xFF;
        if (attribute & a::kVerticalLine) {
            for (uint8_t& d : dots) d |= 0x80;
        }
        if (attribute & a::kReverse) {
            for (uint8_t& d : dots) d = static_cast<uint8_t>(~d);
        }
    }
    // Comes after the attribute's reversal and inverts once more, so the cursor on a reversed cell
    // shows the plain glyph, and on an empty one a full block.
    if (cursor) {
        for (uint8_t& d : dots) d = static_cast<uint8_t>(~d);
    }
    return dots;
}

// The dots over what the cell shows already, in the attribute's digital colour.
void draw_dots(uint8_t* rgb, int cell, const std::array<uint8_t, pc98::kCellHeight>& dots, uint8_t attribute) {
    namespace a = pc98::text_attribute;
    // Each colour component is fully on or off, which gives eight colours. With all three bits
    // clear the dots are drawn black and still cover the graphics.
    const uint8_t colour[3] = {static_cast<uint8_t>(attribute & a::kRed ? 255 : 0),
                               static_cast<uint8_t>(attribute & a::kGreen ? 255 : 0),
                               static_cast<uint8_t>(attribute & a::kBlue ? 255 : 0)};
    uint8_t* line = cell_pixels(rgb, cell);
    for (int y = 0; y < pc98::kCellHeight; ++y, line += pc98::kGraphicsWidth * 3) {
        if (!dots[y]) continue;
        for (int x = 0; x < pc98::kCellWidth; ++x) {
            // An unlit dot leaves the pixel as it is, which lets the graphics show through.
            if (!((dots[y] >> (7 - x)) & 1)) continue;
            std::memcpy(line + x * 3, colour, 3);
        }
    }
}

// The cell the cursor's block is drawn on, -1 for none.
int drawn_cursor_cell(const pc98::Machine& machine, BlinkPhase phase) {
    // The position comes from the machine and may lie off the screen; -1 matches no cell in the
    // drawing loops.
    const pc98::TextCursor& c = machine.text_cursor;
    if (!machine.text_layer_shown || !c.shown || !phase.cursor_on || c.cell < 0 || c.cell >= pc98::kTextCells) return -1;
    return c.cell;
}

// Every cell over the graphics already in `rgb`.
void draw_text_layer(pc98::Machine& machine, TextFont& font, BlinkPhase phase, uint8_t* rgb) {
    // The graphics in rgb must be freshly composed, or dots of an earlier text would remain.
    const uint8_t* codes = machine.ram() + pc98::kTextCodeBase;
    const uint8_t* attributes = machine.ram() + pc98::kTextAttributeBase;
    int cursor = drawn_cursor_cell(machine, phase);
    for (int cell = 0; cell < pc98::kTextCells; ++cell) {
        uint8_t attribute = attribute_of(attributes, cell);
        draw_dots(rgb, cell, cell_dots(font, code_of(codes, cell), attribute, cell == cursor, phase.characters_on),
                  attribute);
    }
}

// The frame's changed area, in pixels; nothing changed when `last_row` < 0.
void mark_changed(Frame& frame, int first_row, int last_row, int first_column, int last_column) {
    // An unchanged frame gets first values past the last ones, so loops over the area run zero
    // times.
    bool changed = last_row >= 0;
    frame.changed_first_row = changed ? first_row : pc98::kGraphicsHeight;
    frame.changed_last_row = changed ? last_row : -1;
    frame.changed_first_column = changed ? first_column : pc98::kGraphicsWidth;
    frame.changed_last_column = changed ? last_column : -1;
}

// The plane bytes' changed area from update_planes, in pixels.
void mark_graphics_changed(Frame& frame, bool changed, int first, int last, int first_byte, int last_byte) {
    // The byte range becomes pixels with both ends included: bytes 2 to 3 are columns 16 to 31.
    mark_changed(frame, first, changed ? last : -1, first_byte * 8, last_byte * 8 + 7);
}

// The cursor stands on the screen and is shown: it blinks.
bool cursor_blinks(const pc98::Machine& machine) {
    // The blink phase is left out on purpose of drawn_cursor_cell's test: a cursor in its dark
    // phase must still announce its next change.
    const pc98::TextCursor& c = machine.text_cursor;
    return c.shown && c.cell >= 0 && c.cell < pc98::kTextCells;
}

// Floor division, so that a clock's count before its epoch keeps the same steps.
int64_t step_of(std::chrono::nanoseconds t, std::chrono::nanoseconds step) {
    // Division truncates toward zero, so a negative remainder needs one step less. With a step of
    // 500, -1 gives 0 and is corrected to -1, while -500 divides evenly and stays -1.
    int64_t q = t.count() / step.count();
    return (t.count() % step.count() < 0) ? q - 1 : q;
}

std::chrono::nanoseconds next_step_after(std::chrono::nanoseconds t, std::chrono::nanoseconds step) {
    // The result is strictly later than t: at exactly one step it is two steps, so a host that
    // waits for it does not wake for the same moment twice.
    return (step_of(t, step) + 1) * step;
}

}  // namespace

// The area is clipped to the frame first. An empty result means no difference inside it, nothing
// left after clipping, or frames of different sizes, which are not compared.
std::vector<FrameArea> differing_tiles(const Frame& before, const Frame& after, const FrameArea& area) {
    std::vector<FrameArea> found;
    const int left = std::max(area.x, 0), top = std::max(area.y, 0);
    const int right = std::min(area.x + area.width, after.width), bottom = std::min(area.y + area.height, after.height);
    if (right <= left || bottom <= top || before.width != after.width || before.height != after.height) return found;
    // The rectangles that reach the band above, still open to grow down.
    std::vector<size_t> open, still_open;
    // Bands and tiles count from the clipped area's corner, not from multiples of kTileSize in the
    // frame; the last ones may be smaller.
    for (int band = top; band < bottom; band += kTileSize) {
        const int band_bottom = std::min(band + kTileSize, bottom);
        still_open.clear();
        for (int tile = left; tile < right;) {
            auto differs = [&](int x) {
                const int width = std::min(x + kTileSize, right) - x;
                for (int y = band; y < band_bottom; ++y) {
                    if (std::memcmp(before.pixel(x, y), after.pixel(x, y), static_cast<size_t>(width) * 3) != 0) return true;
                }
                return false;
            };
            if (!differs(tile)) {
                tile += kTileSize;
                continue;
            }
            // Neighbouring tiles that differ join into one run, so a wide change gives one
            // rectangle per band instead of many.
            int run_end = std::min(tile + kTileSize, right);
            while (run_end < right && differs(run_end)) run_end = std::min(run_end + kTileSize, right);
            FrameArea run{tile, band, run_end - tile, band_bottom - band};
            auto above = std::find_if(open.begin(), open.end(), [&](size_t i) {
                return found[i].x == run.x && found[i].width == run.width;
            });
            // A run extends a rectangle from the band directly above if both have the same left
            // edge and width. Two equal runs in successive bands make one rectangle; a run one
            // tile wider starts its own. The lists hold indices because growing found may move its
            // elements.
            if (above != open.end()) {
                found[*above].height += run.height;
                still_open.push_back(*above);
            } else {
                found.push_back(run);
                still_open.push_back(found.size() - 1);
            }
            tile = run_end;
        }
        // Rectangles not extended in this band drop out here, so one cannot grow across a gap.
        open.swap(still_open);
    }
    return found;
}

BlinkPhase blink_phase_at(std::chrono::nanoseconds host_time) {
    // Even steps are the lit ones. The phase depends on the time alone, so equal times give equal
    // pictures.
    return BlinkPhase{step_of(host_time, kCursorBlinkStep) % 2 == 0, step_of(host_time, kCharacterBlinkStep) % 2 == 0};
}

// Brings the plane copy up to date and returns whether anything differed. The bounds enclose the
// changes of all rows and planes together, as one rectangle. Without compose the pixels are left
// to the caller, which redraws them cell by cell.
bool FrameComposer::update_planes(pc98::Machine& machine, int& first, int& last, int& first_byte, int& last_byte,
                                  bool compose) {
    first = -1, last = -1;
    // The bounds start inside out, so the first difference found sets both.
    first_byte = static_cast<int>(pc98::kPlaneRowBytes), last_byte = -1;
    const uint8_t* ram = machine.ram();
    for (int row = 0; row < pc98::kGraphicsHeight; ++row) {
        bool changed = false;
        for (int p = 0; p < 4; ++p) {
            const uint8_t* now = ram + pc98::kPlaneBase[p] + row * pc98::kPlaneRowBytes;
            uint8_t* was = &planes_[p * pc98::kPlaneBytes + row * pc98::kPlaneRowBytes];
            // All four planes are examined even after one differs, since each can widen the byte
            // range and needs its copy renewed.
            if (std::memcmp(now, was, pc98::kPlaneRowBytes) == 0) continue;
            changed = true;
            int lo = first_difference(now, was), hi = last_difference(now, was);
            first_byte = std::min(first_byte, lo);
            last_byte = std::max(last_byte, hi);
            std::memcpy(was, now, pc98::kPlaneRowBytes);
        }
        if (!changed) continue;
        if (first < 0) first = row;
        last = row;
    }
    if (first >= 0 && compose) compose_area(ram, colours_, first, last, first_byte, last_byte, frame_.rgb.data());
    return first >= 0;
}

void FrameComposer::recompose_all(pc98::Machine& machine, TextFont* font, BlinkPhase phase) {
    const pc98::Display* display = machine.display;
    bool on = display && display->graphics_on();
    bool text = font && machine.text_layer_shown;
    // Into the same buffer: a second frame beside it would double the
    // memory for a moment; a stopped display is black once, not at each look.
    if (on || !black_ || text) compose_into(machine, frame_);
    frame_.text_layer_shown = machine.text_layer_shown;
    // Set after compose_into, which clears it. It tells that a font was given, even if the text
    // layer is hidden.
    frame_.text_composed = font != nullptr;
    frame_.changed_first_row = frame_.changed_first_column = 0;
    // The last row and column lie far beyond the picture and stand for all of it, so the area has
    // to be clipped to the frame's size.
    frame_.changed_last_row = frame_.changed_last_column = 1 << 30;
    black_ = !on && !text;
    // With neither graphics nor text there is nothing to compare, so the next update comes here
    // again; black_ then spares it the clearing.
    valid_ = on || text;
    font_ = font;
    if (on) {
        colours_ = shown_colours(*display);
        planes_.resize(4 * pc98::kPlaneBytes);
        for (int p = 0; p < 4; ++p) {
            std::memcpy(&planes_[p * pc98::kPlaneBytes], machine.ram() + pc98::kPlaneBase[p], pc98::kPlaneBytes);
        }
    }
    if (text) {
        // The dots go over the graphics composed above; take_text then records what was drawn for
        // the next comparison.
        draw_text_layer(machine, *font, phase, frame_.rgb.data());
        take_text(machine, phase);
    }
    // Without text both flags stay false, so no blink change is announced.
    characters_blink_ = cursor_blinks_ = false;
    if (text) {
        cursor_blinks_ = cursor_blinks(machine);
        const uint8_t* attributes = text_.data() + kTextBytes;
        namespace a = pc98::text_attribute;
        for (int cell = 0; cell < pc98::kTextCells && !characters_blink_; ++cell) {
            uint8_t attribute = attribute_of(attributes, cell);
            // A hidden cell does not count, as its blinking alters no pixel.
            characters_blink_ = (attribute & a::kBlink) && (attribute & a::kShown);
        }
    }
}

void FrameComposer::take_text(pc98::Machine& machine, BlinkPhase phase) {
    text_.resize(2 * kTextBytes);
    std::memcpy(text_.data(), machine.ram() + pc98::kTextCodeBase, kTextBytes);
    std::memcpy(text_.data() + kTextBytes, machine.ram() + pc98::kTextAttributeBase, kTextBytes);
    // Keeps the cell drawn, -1 in the dark phase, rather than the cursor's position; a blink then
    // shows up as a cursor change.
    cursor_cell_ = drawn_cursor_cell(machine, phase);
    phase_ = phase;
}

const Frame& FrameComposer::update(pc98::Machine& machine) {
    const pc98::Display* display = machine.display;
    bool on = display && display->graphics_on();
    // A remembered font means the frame may hold text dots, which only a full composition removes.
    // The test of on comes first because display may be null.
    if (!on || !valid_ || font_ || frame_.graphics_on != on || frame_.text_layer_shown != machine.text_layer_shown ||
        colours_ != shown_colours(*display)) {
        recompose_all(machine, nullptr, BlinkPhase{});
        return frame_;
    }
    int first, last, first_byte, last_byte;
    bool changed = update_planes(machine, first, last, first_byte, last_byte, true);
    mark_graphics_changed(frame_, changed, first, last, first_byte, last_byte);
    return frame_;
}

const Frame& FrameComposer::update(pc98::Machine& machine, TextFont& font, BlinkPhase phase) {
    const pc98::Display* display = machine.display;
    bool on = display && display->graphics_on();
    bool text = machine.text_layer_shown;
    // The palette matters just while the graphics are on; colours_ is not refreshed while they are
    // stopped, and display may then be null.
    if (!valid_ || font_ != &font || frame_.graphics_on != on || frame_.text_layer_shown != text ||
        (on && colours_ != shown_colours(*display))) {
        recompose_all(machine, &font, phase);
        return frame_;
    }
    // These values describe an empty area, which stays in force if the graphics are stopped and
    // update_planes is not called.
    int first = -1, last = -1, first_byte = 0, last_byte = -1;
    bool graphics_changed = on && update_planes(machine, first, last, first_byte, last_byte, !text);
    if (!text) {
        mark_graphics_changed(frame_, graphics_changed, first, last, first_byte, last_byte);
        return frame_;
    }
    namespace a = pc98::text_attribute;
    const uint8_t* codes = machine.ram() + pc98::kTextCodeBase;
    const uint8_t* attributes = machine.ram() + pc98::kTextAttributeBase;
    const uint8_t* codes_was = text_.data();
    const uint8_t* attributes_was = text_.data() + kTextBytes;
    int cursor = drawn_cursor_cell(machine, phase);
    // Looks at the cells of the last look. A cell that has begun to blink since then has a new
    // attribute and is dirty for that reason.
    bool blink_turned = characters_blink_ && phase.characters_on != phase_.characters_on;
    bool text_same = std::memcmp(codes, codes_was, kTextBytes) == 0 && std::memcmp(attributes, attributes_was, kTextBytes) == 0;
    cursor_blinks_ = cursor_blinks(machine);

    int top = pc98::kTextRows, bottom = -1, left = pc98::kTextColumns, right = -1;
    if (!graphics_changed && text_same && cursor == cursor_cell_ && !blink_turned) {
        // The phase can have turned without a visible effect; it is kept so that later looks
        // compare with the newest one.
        phase_ = phase;
    } else {
        // The cells over changed graphics are drawn again whole.
        int graphics_top = graphics_changed ? first / pc98::kCellHeight : pc98::kTextRows;
        // Pixel rows become text rows: with cells 16 lines high, changed rows 20 to 40 touch text
        // rows 1 to 2.
        int graphics_bottom = graphics_changed ? last / pc98::kCellHeight : -1;
        const Colours* colours = on ? &colours_ : nullptr;
        bool blinking = false;
        for (int cell = 0; cell < pc98::kTextCells; ++cell) {
            int row = cell / pc98::kTextColumns, column = cell % pc98::kTextColumns;
            uint16_t code = code_of(codes, cell);
            uint8_t attribute = attribute_of(attributes, cell);
            // Gathered before clean cells are skipped, since a cell that needs no drawing now may
            // still blink later.
            blinking = blinking || ((attribute & a::kBlink) && (attribute & a::kShown));
            // Plane bytes and text columns compare directly because a cell is one byte wide. A
            // cursor that moved dirties two cells, the one it left and the one it entered; -1 on
            // either side matches none.
            bool dirty = (row >= graphics_top && row <= graphics_bottom && column >= first_byte && column <= last_byte) ||
                         code != code_of(codes_was, cell) || attribute != attribute_of(attributes_was, cell) ||
                         (cursor != cursor_cell_ && (cell == cursor || cell == cursor_cell_)) ||
                         (blink_turned && (attribute & a::kBlink));
            if (!dirty) continue;
            // The background has to come first: it wipes the old dots, and the new ones are laid
            // over it.
            cell_background(machine.ram(), colours, cell, frame_.rgb.data());
            draw_dots(frame_.rgb.data(), cell, cell_dots(font, code, attribute, cell == cursor, phase.characters_on),
                      attribute);
            top = std::min(top, row), bottom = std::max(bottom, row);
            left = std::min(left, column), right = std::max(right, column);
        }
        characters_blink_ = blinking;
        // Waits until the loop is done, because the loop compares each cell with the old copy.
        if (!text_same) {
            std::memcpy(text_.data(), codes, kTextBytes);
            std::memcpy(text_.data() + kTextBytes, attributes, kTextBytes);
        }
        cursor_cell_ = cursor;
        phase_ = phase;
    }
    // Cell bounds become pixel bounds with the last line and column included. If no cell was
    // drawn, bottom is still -1 and the frame is marked unchanged.
    mark_changed(frame_, top * pc98::kCellHeight, bottom >= 0 ? bottom * pc98::kCellHeight + pc98::kCellHeight - 1 : -1,
                 left * pc98::kCellWidth, right * pc98::kCellWidth + pc98::kCellWidth - 1);
    return frame_;
}

// Gives the next moment at which blinking alone can change the picture, the earlier of the two
// blink steps, or nothing if no blink is due. It does not foresee changes made by the running
// program.
std::optional<std::chrono::nanoseconds> FrameComposer::next_change_after(std::chrono::nanoseconds host_time) const {
    if (!frame_.text_composed || !frame_.text_layer_shown) return std::nullopt;
    std::optional<std::chrono::nanoseconds> next;
    if (cursor_blinks_) next = next_step_after(host_time, kCursorBlinkStep);
    if (characters_blink_) {
        std::chrono::nanoseconds t = next_step_after(host_time, kCharacterBlinkStep);
        if (!next || t < *next) next = t;
    }
    return next;
}

void compose_into(pc98::Machine& machine, Frame& frame) {
    frame.width = pc98::kGraphicsWidth;
    frame.height = pc98::kGraphicsHeight;
    frame.rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
    frame.text_layer_shown = machine.text_layer_shown;
    frame.text_composed = false;
    const pc98::Display* display = machine.display;
    frame.graphics_on = display && display->graphics_on();
    if (!frame.graphics_on) {
        // Resizing keeps the old pixels of a reused buffer, so black must be written explicitly.
        std::fill(frame.rgb.begin(), frame.rgb.end(), uint8_t{0});
        return;
    }
    compose_area(machine.ram(), shown_colours(*display), 0, pc98::kGraphicsHeight - 1, 0,
                 static_cast<int>(pc98::kPlaneRowBytes) - 1, frame.rgb.data());
}

Frame compose_frame(pc98::Machine& machine) {
    Frame frame;
    compose_into(machine, frame);
    return frame;
}

// Draws everything afresh and keeps nothing between calls, so it needs no FrameComposer.
Frame compose_crt_frame(pc98::Machine& machine, TextFont& font, BlinkPhase phase) {
    Frame frame;
    compose_into(machine, frame);
    frame.text_composed = true;
    if (machine.text_layer_shown) draw_text_layer(machine, font, phase, frame.rgb.data());
    return frame;
}

}  // namespace host
