// Buffered reading of the archive file and the member streams on top of it.
// Every field lives in the block in the machine's memory, so a stream is a
// SegmentHandle and nothing else.
#include "attached/member_stream.h"

#include "attached/archive.h"
#include "attached/file.h"

uint8_t archive_key = kArchiveKeyDefault;
uint16_t buffered_capacity = 512;

namespace {

constexpr uint8_t kMoveFromCurrent = 1;
constexpr uint8_t kMoveFromStart = 0;
constexpr int16_t kEnd = -1;
constexpr uint16_t kNoByte = 0xFFFF;
constexpr uint32_t kLongestForwardMove = 0x7FFFFFFF;

// BufferedFile block:
//   0  handle      MS-DOS handle
//   2  left        bytes of the buffer not yet delivered
//   4  next_index  index of the next byte to deliver
//   6  capacity    size of the buffer
//   8  buffer      capacity bytes
constexpr uint16_t kFileHandle = 0;
constexpr uint16_t kFileLeft = 2;
constexpr uint16_t kFileNextIndex = 4;
constexpr uint16_t kFileCapacity = 6;
constexpr uint16_t kFileBuffer = 8;

// MemberStream block:
//   0  file           SegmentHandle of the BufferedFile
//   2  next_byte      ByteReader delivering the member's bytes
//   4  raw_byte       ByteReader under the run-length reader
//   6  stored_size    32 bits
//   10 raw_taken      32 bits, stored bytes taken
//   14 data_offset    32 bits, file offset of the first stored byte
//   18 position       32 bits, bytes delivered
//   22 unpacked_size  32 bits
//   26 run_left       copies of last_byte still to deliver
//   28 last_byte      FFFFh before the first byte
//   30 key            8 bits
constexpr uint16_t kStreamFile = 0;
constexpr uint16_t kStreamNextByte = 2;
constexpr uint16_t kStreamRawByte = 4;
constexpr uint16_t kStreamStoredSize = 6;
constexpr uint16_t kStreamRawTaken = 10;
constexpr uint16_t kStreamDataOffset = 14;
constexpr uint16_t kStreamPosition = 18;
constexpr uint16_t kStreamUnpackedSize = 22;
constexpr uint16_t kStreamRunLeft = 26;
constexpr uint16_t kStreamLastByte = 28;
constexpr uint16_t kStreamKey = 30;
static_assert(kStreamKey + 1 <= kMemberStreamBytes, "the MemberStream fields fit its block");

// Every byte read passes through these: inline, with the field offsets known
// where they are used, a field access is the access itself.
[[gnu::always_inline]] inline uint16_t get16(SegmentHandle block, uint16_t field) {
    return far_read16(far_address(block, field));
}
[[gnu::always_inline]] inline void put16(SegmentHandle block, uint16_t field, uint16_t value) {
    far_write16(far_address(block, field), value);
}
[[gnu::always_inline]] inline uint32_t get32(SegmentHandle block, uint16_t field) {
    return static_cast<uint32_t>(get16(block, field)) |
           (static_cast<uint32_t>(get16(block, static_cast<uint16_t>(field + 2))) << 16);
}
[[gnu::always_inline]] inline void put32(SegmentHandle block, uint16_t field, uint32_t value) {
    put16(block, field, static_cast<uint16_t>(value));
    put16(block, static_cast<uint16_t>(field + 2), static_cast<uint16_t>(value >> 16));
}

uint32_t header32(const uint8_t* header, uint16_t at) {
    return static_cast<uint32_t>(header[at]) | (static_cast<uint32_t>(header[at + 1]) << 8) |
           (static_cast<uint32_t>(header[at + 2]) << 16) | (static_cast<uint32_t>(header[at + 3]) << 24);
}

int16_t run_reader(SegmentHandle stream, ByteReader reader) {
    switch (reader) {
        case ByteReader::kStored:
            return read_stored(stream);
        case ByteReader::kDescrambled:
            return read_descrambled(stream);
        case ByteReader::kRunLength:
            return read_rle(stream);
        case ByteReader::kNone:
            break;
    }
    return kEnd;
}

int16_t next_byte(SegmentHandle stream) {
    return run_reader(stream, static_cast<ByteReader>(get16(stream, kStreamNextByte)));
}

}  // namespace

// --- buffered file ----------------------------------------------------------------

SegmentHandle buffered_open(const char* name) {
    owner_tag = kOwnerBufferedFile;
    SegmentHandle file = seg_alloc(static_cast<uint16_t>(kFileBuffer + buffered_capacity));
    if (file == 0) {
        archive_status = kArchiveNoMemory;
        return 0;
    }
    ResultCode handle = file_open_read(name);
    if (handle < 0) {
        seg_free(file);
        archive_status = kArchiveCannotOpen;
        return 0;
    }
    put16(file, kFileHandle, static_cast<uint16_t>(handle));
    put16(file, kFileLeft, 0);
    put16(file, kFileNextIndex, 0);
    put16(file, kFileCapacity, buffered_capacity);
    return file;
}

int16_t buffered_refill(SegmentHandle file) {
    int16_t handle = static_cast<int16_t>(get16(file, kFileHandle));
    ResultCode got = file_read(handle, far_address(file, kFileBuffer), get16(file, kFileCapacity));
    if (got <= 0) {
        put16(file, kFileLeft, 0);
        return kEnd;
    }
    put16(file, kFileLeft, static_cast<uint16_t>(got - 1));
    put16(file, kFileNextIndex, 1);
    return far_read8(far_address(file, kFileBuffer));
}

int16_t buffered_getc(SegmentHandle file) {
    uint16_t left = get16(file, kFileLeft);
    if (left == 0) return buffered_refill(file);
    uint16_t index = get16(file, kFileNextIndex);
    put16(file, kFileLeft, static_cast<uint16_t>(left - 1));
    put16(file, kFileNextIndex, static_cast<uint16_t>(index + 1));
    return far_read8(far_address(file, static_cast<uint16_t>(kFileBuffer + index)));
}

int16_t buffered_read(SegmentHandle file, void* destination, int16_t count) {
    if (count <= 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(destination);
    int16_t stored = 0;
    while (stored < count) {
        int16_t c = buffered_getc(file);
        if (c < 0) break;
        out[stored] = static_cast<uint8_t>(c);
        ++stored;
    }
    return stored;
}

int16_t buffered_skip(SegmentHandle file, uint32_t count) {
    uint16_t left = get16(file, kFileLeft);
    if (count <= left) {
        put16(file, kFileLeft, static_cast<uint16_t>(left - count));
        put16(file, kFileNextIndex, static_cast<uint16_t>(get16(file, kFileNextIndex) + count));
        return 0;
    }
    // MS-DOS takes the move as a signed offset: a count of 2^31 or more would
    // move backwards, so it is refused like a move MS-DOS refuses.
    if (count > kLongestForwardMove) {
        put16(file, kFileLeft, 0);
        return kEnd;
    }
    // The handle stands behind the buffered bytes, so only the rest is a move.
    int32_t moved = file_seek(static_cast<int16_t>(get16(file, kFileHandle)), static_cast<int32_t>(count - left),
                              kMoveFromCurrent);
    put16(file, kFileLeft, 0);
    return moved < 0 ? kEnd : 0;
}

int16_t buffered_seek(SegmentHandle file, uint32_t offset, uint8_t method) {
    put16(file, kFileLeft, 0);
    int32_t moved = file_seek(static_cast<int16_t>(get16(file, kFileHandle)), static_cast<int32_t>(offset), method);
    return moved < 0 ? kEnd : 0;
}

void buffered_close(SegmentHandle file) {
    file_close(static_cast<int16_t>(get16(file, kFileHandle)));
    seg_free(file);
}

BufferedFileFields buffered_fields(SegmentHandle file) {
    return BufferedFileFields{get16(file, kFileHandle), get16(file, kFileLeft), get16(file, kFileNextIndex),
                              get16(file, kFileCapacity)};
}

// --- member stream -----------------------------------------------------------------

int16_t member_stream_setup(SegmentHandle stream, const uint8_t* header) {
    bool scrambled = (header[kHeaderFlags] & kMemberFlagScrambled) != 0;
    ByteReader raw = scrambled ? ByteReader::kDescrambled : ByteReader::kStored;
    put16(stream, kStreamRawByte, static_cast<uint16_t>(raw));
    far_write8(far_address(stream, kStreamKey), archive_key);
    switch (header[kHeaderMethod]) {
        case kMethodStored:
            put16(stream, kStreamNextByte, static_cast<uint16_t>(raw));
            break;
        case kMethodRunLength:
            put16(stream, kStreamNextByte, static_cast<uint16_t>(ByteReader::kRunLength));
            break;
        default:
            return kEnd;
    }
    put16(stream, kStreamRunLeft, 0);
    put16(stream, kStreamLastByte, kNoByte);
    put32(stream, kStreamStoredSize, header32(header, kHeaderStoredSize));
    put32(stream, kStreamUnpackedSize, header32(header, kHeaderUnpackedSize));
    put32(stream, kStreamRawTaken, 0);
    put32(stream, kStreamPosition, 0);
    return 0;
}

void member_stream_set_file(SegmentHandle stream, SegmentHandle file) { put16(stream, kStreamFile, file); }

void member_stream_set_data_offset(SegmentHandle stream, uint32_t offset) {
    put32(stream, kStreamDataOffset, offset);
}

int16_t read_stored(SegmentHandle stream) {
    uint32_t taken = get32(stream, kStreamRawTaken);
    if (taken >= get32(stream, kStreamStoredSize)) return kEnd;
    int16_t c = buffered_getc(get16(stream, kStreamFile));
    // A file that ends before the stored size delivers nothing more, and the
    // counters say so: position stays the count of bytes handed out.
    if (c < 0) return kEnd;
    put32(stream, kStreamRawTaken, taken + 1);
    put32(stream, kStreamPosition, get32(stream, kStreamPosition) + 1);
    return c;
}

int16_t read_descrambled(SegmentHandle stream) {
    int16_t c = read_stored(stream);
    if (c < 0) return kEnd;
    uint8_t plain = static_cast<uint8_t>(c ^ far_read8(far_address(stream, kStreamKey)));
    return static_cast<uint8_t>((plain << 4) | (plain >> 4));
}

int16_t read_rle(SegmentHandle stream) {
    uint16_t run_left = get16(stream, kStreamRunLeft);
    if (run_left != 0) {
        put16(stream, kStreamRunLeft, static_cast<uint16_t>(run_left - 1));
        put32(stream, kStreamPosition, get32(stream, kStreamPosition) + 1);
        return static_cast<int16_t>(get16(stream, kStreamLastByte));
    }
    ByteReader raw = static_cast<ByteReader>(get16(stream, kStreamRawByte));
    int16_t b = run_reader(stream, raw);
    if (b < 0) return kEnd;
    if (static_cast<uint16_t>(b) != get16(stream, kStreamLastByte)) {
        put16(stream, kStreamLastByte, static_cast<uint16_t>(b));
        return b;
    }
    int16_t count = run_reader(stream, raw);
    if (count < 0) return b;  // a pair at the very end stands for itself once
    put16(stream, kStreamRunLeft, static_cast<uint16_t>(count));
    // The count byte was counted as delivered by the raw reader; it is not data.
    put32(stream, kStreamPosition, get32(stream, kStreamPosition) - 1);
    return b;
}

namespace {

// `n` copies of `b` from offset `at` of `segment` on; the offset wraps
// within the segment. The offset after them.
[[gnu::always_inline]] inline uint16_t fill_run(uint16_t segment, uint16_t at, uint16_t n, uint8_t b) {
    far_fill(far_address(segment, at), b, n);
    return static_cast<uint16_t>(at + n);
}

// Hands out, in one pass, what the file's buffer already holds of a stored or
// run-length member: the same bytes and the same fields as the byte-at-a-time
// readers, with the fields read once and written back once. It stops where
// those readers must decide: a refill, the end of the stored size, a pair
// whose count byte is not buffered yet, a run to hand out, a scrambled member.
// Every byte handed out counts once in the position, and nothing else does,
// so the position moves by the bytes stored. Returns the new count stored.
uint16_t member_read_buffered(SegmentHandle stream, FarAddress destination, uint16_t stored, uint16_t count) {
    const auto next = static_cast<ByteReader>(get16(stream, kStreamNextByte));
    if (static_cast<ByteReader>(get16(stream, kStreamRawByte)) != ByteReader::kStored) return stored;
    if (next != ByteReader::kStored && next != ByteReader::kRunLength) return stored;
    const SegmentHandle file = get16(stream, kStreamFile);
    const uint16_t left = get16(file, kFileLeft);
    const uint16_t index = get16(file, kFileNextIndex);
    const uint32_t taken = get32(stream, kStreamRawTaken);
    const uint32_t size = get32(stream, kStreamStoredSize);
    const uint32_t rest = taken < size ? size - taken : 0;
    const uint16_t limit = rest < left ? static_cast<uint16_t>(rest) : left;

    const uint16_t first = static_cast<uint16_t>(kFileBuffer + index);
    const uint16_t end = static_cast<uint16_t>(first + limit);
    const uint16_t segment = destination.segment;
    // Offsets wrap within the destination's segment; at_end - at is the room left.
    const uint16_t at_end = static_cast<uint16_t>(destination.offset + count);
    uint16_t from = first;
    uint16_t at = static_cast<uint16_t>(destination.offset + stored);
    if (next == ByteReader::kStored) {
        for (; from != end && at != at_end; ++from, ++at) {
            far_write8(far_address(segment, at), far_read8(far_address(file, from)));
        }
    } else {
        uint16_t last = get16(stream, kStreamLastByte);
        // Bytes that can go without a further look at either end: the fewer
        // of those buffered and the room left.
        auto ahead = [&] {
            const uint16_t buffered = static_cast<uint16_t>(end - from);
            const uint16_t room = static_cast<uint16_t>(at_end - at);
            return buffered < room ? buffered : room;
        };
        for (uint16_t left_now = ahead(); left_now != 0;) {
            const uint8_t b = far_read8(far_address(file, from));
            if (b == last) {
                if (static_cast<uint16_t>(from + 1) == end) break;
                // A pair: the count byte after it is how many more copies follow.
                const uint8_t run = far_read8(far_address(file, static_cast<uint16_t>(from + 1)));
                from = static_cast<uint16_t>(from + 2);
                far_write8(far_address(segment, at), b);
                ++at;
                const uint16_t room = static_cast<uint16_t>(at_end - at);
                const uint16_t n = run < room ? run : room;
                at = fill_run(segment, at, n, b);
                if (run != n) {
                    put16(stream, kStreamRunLeft, static_cast<uint16_t>(run - n));
                    break;
                }
                left_now = ahead();
                continue;
            }
            last = b;
            ++from;
            far_write8(far_address(segment, at), b);
            ++at;
            --left_now;
        }
        put16(stream, kStreamLastByte, last);
    }
    const uint16_t used = static_cast<uint16_t>(from - first);
    if (used == 0) return stored;
    const uint16_t now_stored = static_cast<uint16_t>(count - static_cast<uint16_t>(at_end - at));
    put16(file, kFileLeft, static_cast<uint16_t>(left - used));
    put16(file, kFileNextIndex, static_cast<uint16_t>(index + used));
    put32(stream, kStreamRawTaken, taken + used);
    put32(stream, kStreamPosition, get32(stream, kStreamPosition) + static_cast<uint16_t>(now_stored - stored));
    return now_stored;
}

}  // namespace

uint16_t member_read(SegmentHandle stream, FarAddress destination, uint16_t count) {
    uint16_t stored = 0;
    while (stored < count) {
        // A run under way is handed out at once, as read_rle would hand it out byte by byte.
        uint16_t run_left = get16(stream, kStreamRunLeft);
        if (run_left != 0 && get16(stream, kStreamNextByte) == static_cast<uint16_t>(ByteReader::kRunLength)) {
            uint16_t n = run_left < count - stored ? run_left : static_cast<uint16_t>(count - stored);
            fill_run(destination.segment, static_cast<uint16_t>(destination.offset + stored), n,
                     static_cast<uint8_t>(get16(stream, kStreamLastByte)));
            put16(stream, kStreamRunLeft, static_cast<uint16_t>(run_left - n));
            put32(stream, kStreamPosition, get32(stream, kStreamPosition) + n);
            stored = static_cast<uint16_t>(stored + n);
            continue;
        }
        if (run_left == 0) {
            const uint16_t before = stored;
            stored = member_read_buffered(stream, destination, stored, count);
            if (stored != before) continue;
        }
        int16_t c = next_byte(stream);
        if (c < 0) break;
        // The offset wraps within the destination's segment, as the CPU addresses it.
        far_write8(far_address(destination.segment, static_cast<uint16_t>(destination.offset + stored)),
                   static_cast<uint8_t>(c));
        ++stored;
    }
    return stored;
}

uint32_t member_skip(SegmentHandle stream, uint32_t count) {
    uint32_t i = 0;
    while (i < count) {
        // Stored bytes the buffer holds are passed over at once: the fields
        // move as read_stored moves them for each byte, scrambled or not.
        const auto next = static_cast<ByteReader>(get16(stream, kStreamNextByte));
        if (next == ByteReader::kStored || next == ByteReader::kDescrambled) {
            const SegmentHandle file = get16(stream, kStreamFile);
            const uint16_t left = get16(file, kFileLeft);
            const uint32_t taken = get32(stream, kStreamRawTaken);
            const uint32_t size = get32(stream, kStreamStoredSize);
            uint32_t n = taken < size ? size - taken : 0;
            if (n > left) n = left;
            if (n > count - i) n = count - i;
            if (n != 0) {
                put16(file, kFileLeft, static_cast<uint16_t>(left - n));
                put16(file, kFileNextIndex, static_cast<uint16_t>(get16(file, kFileNextIndex) + n));
                put32(stream, kStreamRawTaken, taken + n);
                put32(stream, kStreamPosition, get32(stream, kStreamPosition) + n);
                i += n;
                continue;
            }
        }
        if (next_byte(stream) < 0) break;
        ++i;
    }
    return get32(stream, kStreamPosition);
}

int16_t member_rewind(SegmentHandle stream) {
    put16(stream, kStreamRunLeft, 0);
    put16(stream, kStreamLastByte, kNoByte);
    put32(stream, kStreamRawTaken, 0);
    put32(stream, kStreamPosition, 0);
    return buffered_seek(get16(stream, kStreamFile), get32(stream, kStreamDataOffset), kMoveFromStart);
}

void member_close(SegmentHandle stream) {
    buffered_close(get16(stream, kStreamFile));
    seg_free(stream);
}

MemberStreamFields member_stream_fields(SegmentHandle stream) {
    MemberStreamFields f{};
    f.file = get16(stream, kStreamFile);
    f.next_byte = static_cast<ByteReader>(get16(stream, kStreamNextByte));
    f.raw_byte = static_cast<ByteReader>(get16(stream, kStreamRawByte));
    f.stored_size = get32(stream, kStreamStoredSize);
    f.raw_taken = get32(stream, kStreamRawTaken);
    f.data_offset = get32(stream, kStreamDataOffset);
    f.position = get32(stream, kStreamPosition);
    f.unpacked_size = get32(stream, kStreamUnpackedSize);
    f.run_left = get16(stream, kStreamRunLeft);
    f.last_byte = get16(stream, kStreamLastByte);
    f.key = far_read8(far_address(stream, kStreamKey));
    return f;
}

void member_stream_reset() {
    archive_key = kArchiveKeyDefault;
    buffered_capacity = 512;
}
