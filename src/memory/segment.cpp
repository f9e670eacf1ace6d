// The segment allocator. Sizes and addresses are paragraphs in 16-bit words;
// a lasting block's size is implicit in its header's next link.
#include "memory/segment.h"

#include "platform/platform.h"

uint16_t owner_tag = 0;

namespace {

// Paragraphs left to MS-DOS when the arena is taken.
constexpr uint16_t dos_reserve = 256;

uint16_t arena_start = 0;
uint16_t arena_end = 0;
uint16_t temp_top = 0;
uint16_t heap_bottom = 0;
uint16_t first_free = 0;

// BlockHeader: one paragraph before every lasting block, in machine memory.
//   word 0  in_use  1 in use, 0 free
//   word 1  next    header above; arena_end for the topmost block
//   word 2  owner   owner_tag at the time of allocation
constexpr uint16_t kInUseOffset = 0;
constexpr uint16_t kNextOffset = 2;
constexpr uint16_t kOwnerOffset = 4;

uint16_t header_in_use(uint16_t header) { return far_read16(far_address(header, kInUseOffset)); }
uint16_t header_next(uint16_t header) { return far_read16(far_address(header, kNextOffset)); }
void set_in_use(uint16_t header, uint16_t v) { far_write16(far_address(header, kInUseOffset), v); }
void set_next(uint16_t header, uint16_t v) { far_write16(far_address(header, kNextOffset), v); }
void set_owner(uint16_t header, uint16_t v) { far_write16(far_address(header, kOwnerOffset), v); }

// Rounds up without overflow: 65,535 bytes are 4,096 paragraphs.
uint16_t paragraphs_for(uint16_t bytes) {
    return static_cast<uint16_t>((bytes >> 4) + ((bytes & 0x000F) != 0 ? 1 : 0));
}

// The lowest free block from `from` up to arena_end, or 0.
uint16_t lowest_free_from(uint16_t from) {
    for (uint16_t h = from; h != arena_end; h = header_next(h)) {
        if (header_in_use(h) == 0) return h;
    }
    return 0;
}

void arena_setup(uint16_t segment, uint16_t paragraphs) {
    arena_start = segment;
    temp_top = segment;
    arena_end = static_cast<uint16_t>(segment + paragraphs);
    heap_bottom = arena_end;
    first_free = 0;
}

bool arena_take_from_dos() {
    Registers r{};
    r.set_ah(0x48);
    r.bx = 0xFFFF;  // never granted: the answer carries the largest free block in BX
    interrupt_call(0x21, r);
    uint16_t size = r.bx;
    if (size > dos_reserve) size = static_cast<uint16_t>(size - dos_reserve);

    r = Registers{};
    r.set_ah(0x48);
    r.bx = size;
    interrupt_call(0x21, r);
    if (r.carry()) return false;
    arena_setup(r.ax, size);
    return true;
}

SegmentHandle allocation_failed() {
    owner_tag = 0;
    return 0;
}

}  // namespace

SegmentHandle seg_alloc(uint16_t bytes) { return seg_alloc_paragraphs(paragraphs_for(bytes)); }

SegmentHandle seg_alloc_paragraphs(uint16_t paragraphs) {
    // A failure to get the arena shows as bounds of 0, which nothing fits.
    if (arena_start == 0) arena_take_from_dos();
    if (paragraphs == 0 || paragraphs >= static_cast<uint16_t>(arena_end - temp_top)) return allocation_failed();
    const uint16_t need = static_cast<uint16_t>(paragraphs + 1);

    uint16_t taken = 0;
    if (first_free != 0) {
        for (uint16_t h = first_free;; ) {
            const uint16_t next = header_next(h);
            const uint32_t end = uint32_t{h} + need;  // a sum past 16 bits does not fit
            if (header_in_use(h) == 0 && end <= next) {
                const uint16_t leftover = static_cast<uint16_t>(next - end);
                set_in_use(h, 1);
                if (leftover <= 1) {
                    if (h == first_free) first_free = lowest_free_from(next);
                } else {
                    const uint16_t rest = static_cast<uint16_t>(end);
                    set_next(h, rest);
                    set_in_use(rest, 0);
                    set_next(rest, next);
                    if (h == first_free) first_free = rest;
                }
                taken = h;
                break;
            }
            if (next == arena_end) break;
            h = next;
        }
    }

    if (taken == 0) {
        if (heap_bottom < need) return allocation_failed();
        const uint16_t header = static_cast<uint16_t>(heap_bottom - need);
        if (header < temp_top) return allocation_failed();
        set_in_use(header, 1);
        set_next(header, heap_bottom);
        heap_bottom = header;
        taken = header;
    }

    set_owner(taken, owner_tag);
    owner_tag = 0;
    return static_cast<SegmentHandle>(taken + 1);
}

void seg_free(SegmentHandle handle) {
    const uint16_t header = static_cast<uint16_t>(handle - 1);
    if (handle != 0 && header == heap_bottom) {
        // The lowest block goes back to the free middle, with a free block right above it.
        heap_bottom = header_next(header);
        if (heap_bottom != arena_end && header_in_use(heap_bottom) == 0) {
            heap_bottom = header_next(heap_bottom);
            first_free = lowest_free_from(heap_bottom);
        }
        return;
    }
    if (handle == 0 || header < heap_bottom || header_in_use(header) != 1) return;

    set_in_use(header, 0);
    if (first_free == 0) {
        first_free = header;
        return;
    }
    if (header < first_free) first_free = header;

    // Joins the freed block with free neighbours below and above; the walk
    // never reads a header at arena_end.
    const uint16_t next = header_next(header);
    const uint16_t limit = next == arena_end ? header : next;
    uint16_t current = first_free;
    while (header_next(current) <= limit) {
        const uint16_t above = header_next(current);
        if (header_in_use(current) == 0 && header_in_use(above) == 0) {
            set_next(current, header_next(above));
        } else {
            current = above;
        }
    }
}

ResultCode temp_alloc(uint16_t bytes, uint16_t* segment) {
    if (arena_start == 0 && !arena_take_from_dos()) return kResultNoMemory;
    const uint32_t top = uint32_t{temp_top} + paragraphs_for(bytes);
    if (top > heap_bottom) return kResultNoMemory;  // also catches a sum past 16 bits
    *segment = temp_top;
    temp_top = static_cast<uint16_t>(top);
    return 0;
}

void temp_release(uint16_t segment) { temp_top = segment; }

SegmentState segment_state() {
    return SegmentState{arena_start, arena_end, temp_top, heap_bottom, first_free};
}

void segment_reset() {
    owner_tag = 0;
    arena_start = 0;
    arena_end = 0;
    temp_top = 0;
    heap_bottom = 0;
    first_free = 0;
}
