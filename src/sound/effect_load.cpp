// The effect list loader: reads an EFS list of decimal frequencies whole and
// stores its effects into the driver's effect records, numbering on from the
// effects already loaded.
#include "attached/file.h"
#include "memory/segment.h"
#include "sound/sound.h"
#include "sound/sound_state.h"

using namespace sound_state;

namespace {

constexpr uint8_t kEndMark = 0xFF;
constexpr uint8_t kCommentStart = ';';
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kSeekFromStart = 0;
constexpr uint8_t kSeekFromEnd = 2;
// The block must hold the bytes and the end mark behind them.
constexpr uint16_t kMaxListBytes = 0xFFFE;

bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

// The record being filled, and where its values go.
struct Filling {
    int16_t values;
    bool stopped;  // 16 effects closed, or no buffer left to write into
};

// Starts record effect_count; a record without a buffer is never written.
void begin_record(Filling& f) {
    f.values = 0;
    if (effect_count >= kEffectRecords || effect_records[effect_count].buffer.segment == 0) {
        f.stopped = true;
        return;
    }
    EffectRecord& record = effect_records[effect_count];
    record.cursor = record.buffer;
}

void store_value(Filling& f, uint16_t value) {
    EffectRecord& record = effect_records[effect_count];
    far_write16(record.cursor, value);
    record.cursor.offset = static_cast<uint16_t>(record.cursor.offset + 2);
    f.values = static_cast<int16_t>(f.values + 1);
    if (value != 0 && f.values < kEffectMaxValues) return;
    // The closing 0 is in place before the effect counts, so the timer
    // handler never meets a half-written effect.
    far_write16(record.cursor, 0);
    effect_count = static_cast<int16_t>(effect_count + 1);
    begin_record(f);
}

uint8_t next_byte(FarAddress& at) {
    uint8_t byte = far_read8(at);
    at.offset = static_cast<uint16_t>(at.offset + 1);
    return byte;
}

void scan(uint16_t block) {
    Filling f = {0, false};
    begin_record(f);
    FarAddress at = far_address(block, 0);
    uint8_t b = 0;
    while (!f.stopped) {
        b = next_byte(at);
        if (b == kEndMark) return;
        if (b == kCommentStart) {
            do {
                b = next_byte(at);
            } while (b != kLineFeed && b != kEndMark);
            if (b == kEndMark) return;
        } else if (is_digit(b)) {
            uint16_t value = static_cast<uint16_t>(b - '0');
            for (;;) {
                b = next_byte(at);
                if (b == kEndMark) return;  // a number running into the end is dropped
                if (!is_digit(b)) break;    // the byte behind the number goes with it
                value = static_cast<uint16_t>(value * 10u + (b - '0'));
            }
            store_value(f, value);
        }
    }
}

}  // namespace

ResultCode effect_load(const char* name) {
    ResultCode handle = file_open_read(name);
    if (handle < 0) return kResultCannotOpen;

    int32_t end = file_seek(handle, 0, kSeekFromEnd);
    // A longer list keeps its first part rather than the low 16 bits of its length.
    uint16_t length = end < 0 ? 0 : end > kMaxListBytes ? kMaxListBytes : static_cast<uint16_t>(end);
    file_seek(handle, 0, kSeekFromStart);

    uint16_t block = 0;
    if (temp_alloc(static_cast<uint16_t>(length + 1), &block) != 0) {
        file_close(handle);
        return kResultNoMemory;
    }
    ResultCode got = file_read(handle, far_address(block, 0), length);
    // Counts above 32767 arrive as negative words; a negated error number
    // reads as more than was asked for, and a failed read leaves nothing to scan.
    uint16_t read = static_cast<uint16_t>(got);
    if (read > length) read = 0;
    far_write8(far_address(block, read), kEndMark);
    file_close(handle);

    int16_t count_before = effect_count;
    scan(block);
    ResultCode result = effect_count == count_before ? kResultNoData : 0;
    temp_release(block);
    return result;
}
