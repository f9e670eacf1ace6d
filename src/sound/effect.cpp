// Effect playback: each effect step of the timer handler makes the next
// value of the playing effect the beeper's tone, until its closing 0.
#include "sound/sound.h"
#include "sound/sound_state.h"

using namespace sound_state;

namespace {

constexpr uint8_t kBeeperOn = 0x06;
constexpr uint8_t kBeeperOff = 0x07;
constexpr uint16_t kLowestToneCount = 65535;

}  // namespace

// Tones at or below clock / 65536 (30 Hz or 37 Hz) cannot be reached and
// get the lowest count instead.
//   value     clock 1,996,800   clock 2,457,600
//   1..30     65535             65535
//   31        64412             65535
//   37        53967             65535
//   38        52547             64673
//   1024      1950              2400
//   30720     65                80
uint16_t effect_tone_count(uint16_t value) {
    uint32_t clock = clock_bit_set() ? kFastClockHz : kSlowClockHz;
    if (value > clock / 65536UL) return static_cast<uint16_t>(clock / value);
    return kLowestToneCount;
}

void beeper_default() {
    counter_write(kPitCounter1Port, clock_bit_set() ? kBeeper2kHzFastCount : kBeeper2kHzSlowCount);
    port_out(kBeeperBitPort, kBeeperOff);
}

ResultCode effect_play(int16_t n) {
    if (n < 1 || n > effect_count) return kResultBadData;
    if (effects_enabled != 1) return 0;
    // Hold the handler off the effect that is being replaced while its
    // record and the beeper are set up anew.
    effect_playing = 0;
    beeper_default();
    current_effect = n;
    EffectRecord& record = effect_records[n - 1];
    record.cursor = record.buffer;
    // The handler reads the record as soon as it sees the effect playing.
    compiler_barrier();
    effect_playing = 1;
    return 0;
}

ResultCode effect_stop() {
    if (effect_playing != 1) return kResultNothing;
    effect_playing = 0;
    beeper_default();
    return 0;
}

int16_t effect_step() {
    EffectRecord& record = effect_records[current_effect - 1];
    uint16_t value = far_read16(record.cursor);
    if (value == 0) {
        record.cursor = record.buffer;
        return 1;
    }
    record.cursor.offset = static_cast<uint16_t>(record.cursor.offset + 2);
    port_out(kBeeperBitPort, kBeeperOn);
    counter_write(kPitCounter1Port, effect_tone_count(value));
    return 0;
}

