// The sound driver: owns the system timer from sound_init to sound_finish,
// ticks about a thousand times a second and steps the playing effect on four
// ticks out of every twenty.
#include <string.h>

#include "console/console.h"
#include "machine/machine_id.h"
#include "memory/segment.h"
#include "sound/sound.h"
#include "sound/sound_state.h"

namespace sound_state {

// 1 only after sound_init got through completely; sound_finish touches the timer only then.
uint16_t driver_running = 0;
FarAddress saved_timer_vector = {0, 0};
uint8_t saved_interrupt_mask = 0;
uint32_t rate_numerator = 0;
int16_t tempo = 0;
// Loaded into counter 0 by every tick, so a change takes effect at the next one.
uint16_t timer_divisor = 0;
// Runs from 0 to 19. Volatile, like the other fields that the timer interrupt changes behind the
// main program's back.
volatile uint16_t tick_count = 0;
int16_t music_buffer_size = 0;
volatile uint16_t music_playing = 0;
volatile uint16_t effect_playing = 0;
int16_t effect_count = 0;
volatile int16_t current_effect = 0;
uint16_t effects_enabled = 0;
EffectRecord effect_records[kEffectRecords];
VoiceRecord voice_records[kVoiceRecords];

}  // namespace sound_state

using namespace sound_state;

namespace {

constexpr uint8_t kTimerVector = 0x08;
constexpr uint16_t kTicksPerCycle = 20;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kCounter0SquareWave = 0x36;  // counter 0, low then high byte, mode 3, binary
constexpr uint8_t kCounter1SquareWave = 0x76;  // counter 1, the same
constexpr int16_t kDefaultTempo = 120;
constexpr int16_t kMinTempo = 30;
constexpr int16_t kMaxTempo = 240;

// rate_numerator by clock family: the divisor at tempo 120 times 120.
constexpr uint32_t kFastRateNumerator = 1996UL * 120;  // 239,520
constexpr uint32_t kSlowRateNumerator = 2458UL * 120;  // 294,960

// FarAddress holds the offset first, so this is 0000:0501.
const FarAddress kClockFlagByte = {0x0501, 0x0000};

// Clears in pieces of at most 256 bytes, so 600 bytes go as 256, 256 and 88; zero bytes write
// nothing.
void zero_far(FarAddress at, uint16_t bytes) {
    static const uint8_t zeros[256] = {0};
    while (bytes > 0) {
        uint16_t chunk = bytes < sizeof zeros ? bytes : static_cast<uint16_t>(sizeof zeros);
        far_copy_out(at, zeros, chunk);
        at.offset = static_cast<uint16_t>(at.offset + chunk);
        bytes = static_cast<uint16_t>(bytes - chunk);
    }
}

// Gives back every buffer held, voices first; the records then hold none.
void free_buffers() {
    // Segment 0 means no buffer. Clearing it after each release lets this run again, or after a
    // partly failed start, without freeing a block twice.
    for (int16_t i = 0; i < kVoiceRecords; ++i) {
        if (voice_records[i].buffer.segment != 0) {
            seg_free(voice_records[i].buffer.segment);
            voice_records[i].buffer.segment = 0;
        }
    }
    for (int16_t i = 0; i < kEffectRecords; ++i) {
        if (effect_records[i].buffer.segment != 0) {
            seg_free(effect_records[i].buffer.segment);
            effect_records[i].buffer.segment = 0;
        }
    }
}

void timer_install() {
    saved_interrupt_mask = slow_port_in(kPicMaskPort);
    // No timer interrupt may come in until vector, mode and count all belong to the driver; the
    // mask is opened last.
    uint16_t previous = interrupts_disable();
    saved_timer_vector = vector_exchange(kTimerVector, handler_address(&sound_tick));
    slow_port_out(kPitControlPort, kCounter0SquareWave);
    counter_write(kPitCounter0Port, timer_divisor);
    // Clearing bit 0 lets IRQ 0 through and leaves the other lines as they were: 3Dh becomes 3Ch.
    slow_port_out(kPicMaskPort, static_cast<uint8_t>(saved_interrupt_mask & ~0x01));
    interrupts_restore(previous);
}

void timer_restore() {
    uint16_t previous = interrupts_disable();
    vector_exchange(kTimerVector, saved_timer_vector);
    slow_port_out(kPicMaskPort, saved_interrupt_mask);
    interrupts_restore(previous);
}

}  // namespace

// The low byte goes first, as the control words 36h and 76h announce: 1996 is 07CCh, sent as CCh,
// then 07h. The control word must have been written beforehand.
void counter_write(uint16_t port, uint16_t count) {
    slow_port_out(port, static_cast<uint8_t>(count & 0xFF));
    slow_port_out(port, static_cast<uint8_t>(count >> 8));
}

bool clock_bit_set() { return (far_read8(kClockFlagByte) & 0x80) != 0; }

// Returns 0 at once if the driver already runs, ignoring the size. Otherwise memory comes first
// and the timer late, so a failed allocation returns with the vector and the mask untouched.
ResultCode sound_init(int16_t size) {
    machine_identify();
    if (driver_running == 1) return 0;
    // A start that failed earlier left its buffers in the records; give them
    // back before taking new ones so that a second attempt loses nothing.
    free_buffers();
    music_buffer_size = size > 0 ? size : kDefaultMusicBufferBytes;

    for (int16_t i = 0; i < kVoiceRecords; ++i) {
        owner_tag = kOwnerVoiceBuffer;
        SegmentHandle block = seg_alloc(static_cast<uint16_t>(music_buffer_size));
        // Stored before the test, so that a failed allocation leaves segment 0 in the record and
        // free_buffers skips it. Blocks taken before it stay recorded for sound_finish or the next
        // sound_init.
        voice_records[i].buffer = far_address(block, 0);
        if (block == 0) return kResultNoMemory;
    }
    for (int16_t i = 0; i < kEffectRecords; ++i) {
        owner_tag = kOwnerEffectBuffer;
        SegmentHandle block = seg_alloc(kEffectBufferBytes);
        effect_records[i].buffer = far_address(block, 0);
        if (block == 0) return kResultNoMemory;
    }

    // The tick handler works on these, so they are set before timer_install lets it run.
    music_playing = 0;
    tick_count = 0;
    effect_playing = 0;
    effect_count = 0;
    current_effect = 0;
    effects_enabled = 1;

    bool fast = clock_bit_set();
    rate_numerator = fast ? kFastRateNumerator : kSlowRateNumerator;
    // Needs rate_numerator and must precede timer_install, which loads the divisor: 1996 on the
    // fast clock, 2458 on the slow one.
    sound_set_tempo(kDefaultTempo);

    for (int16_t i = 0; i < kVoiceRecords; ++i) {
        zero_far(voice_records[i].buffer, static_cast<uint16_t>(music_buffer_size));
    }

    timer_install();

    // 2 kHz on counter 1; whether the beeper sounds is left as it is.
    slow_port_out(kPitControlAltPort, kCounter1SquareWave);
    counter_write(kPitCounter1Port, fast ? kBeeper2kHzFastCount : kBeeper2kHzSlowCount);

    driver_running = 1;
    return 0;
}

// A tempo outside 30 to 240 changes nothing. Within it the divisor fits 16 bits: 998 to 7984 on
// the fast clock, 1229 to 9832 on the slow one.
ResultCode sound_set_tempo(int16_t t) {
    if (t < kMinTempo || t > kMaxTempo) return kResultBadData;
    // Keeps a tick from coming between the two stores and seeing a tempo and a divisor that do not
    // match.
    uint16_t previous = interrupts_disable();
    tempo = t;
    timer_divisor = static_cast<uint16_t>(rate_numerator / static_cast<uint32_t>(t));
    interrupts_restore(previous);
    return 0;
}

// Entered through the vector table with interrupts off. It answers nothing in the registers, as a
// hardware interrupt has no caller waiting for a result.
void sound_tick(Registers&) {
    counter_write(kPitCounter0Port, timer_divisor);
    tick_count = static_cast<uint16_t>(tick_count + 1);
    if (tick_count == kTicksPerCycle) {
        // The music's tick; the music never plays in this system.
        tick_count = 0;
    } else if ((tick_count & 3) == 0 && effect_playing == 1) {
        // Reached at counts 4, 8, 12 and 16; 20 is a multiple of 4 too, but the branch above takes
        // it. A result of 1 means the effect is over.
        if (effect_step() == 1) {
            effect_playing = 0;
            if (music_playing == 0) beeper_default();
        }
    }
    // Until this command arrives, the interrupt controller holds back further timer interrupts, so
    // every path through the handler must end here.
    slow_port_out(kPicCommandPort, kEndOfInterrupt);
}

// The effect and the timer stop before the buffers go, so no tick can step through freed memory.
// Also cleans up after a failed start, and a second call finds nothing left to do.
void sound_finish() {
    if (driver_running == 1) {
        effect_stop();
        timer_restore();
        driver_running = 0;
    }
    free_buffers();
}

uint16_t sound_driver_running() { return sound_state::driver_running; }
int16_t sound_effect_count() { return sound_state::effect_count; }
uint16_t sound_effect_playing() { return sound_state::effect_playing; }
int16_t sound_current_effect() { return sound_state::current_effect; }
uint16_t sound_effects_enabled() { return sound_state::effects_enabled; }
uint16_t sound_tick_count() { return sound_state::tick_count; }
int16_t sound_tempo() { return sound_state::tempo; }
uint16_t sound_timer_divisor() { return sound_state::timer_divisor; }
uint32_t sound_rate_numerator() { return sound_state::rate_numerator; }
int16_t sound_music_buffer_size() { return sound_state::music_buffer_size; }
FarAddress sound_saved_timer_vector() { return sound_state::saved_timer_vector; }
uint8_t sound_saved_interrupt_mask() { return sound_state::saved_interrupt_mask; }

// An index out of range gives the null address, as does a record without a buffer, so one
// far_is_null test covers both.
FarAddress effect_buffer(int16_t record) {
    if (record < 0 || record >= kEffectRecords) return far_address(0, 0);
    return effect_records[record].buffer;
}

FarAddress effect_cursor(int16_t record) {
    if (record < 0 || record >= kEffectRecords) return far_address(0, 0);
    return effect_records[record].cursor;
}

FarAddress voice_buffer(int16_t record) {
    if (record < 0 || record >= kVoiceRecords) return far_address(0, 0);
    return voice_records[record].buffer;
}

// Only forgets: it neither frees the buffers nor puts the timer vector back. Where those are still
// held, sound_finish has to come first, as the handles and the saved vector are lost here.
void sound_reset() {
    sound_state::driver_running = 0;
    sound_state::saved_timer_vector = far_address(0, 0);
    sound_state::saved_interrupt_mask = 0;
    sound_state::rate_numerator = 0;
    sound_state::tempo = 0;
    sound_state::timer_divisor = 0;
    sound_state::tick_count = 0;
    sound_state::music_buffer_size = 0;
    sound_state::music_playing = 0;
    sound_state::effect_playing = 0;
    sound_state::effect_count = 0;
    sound_state::current_effect = 0;
    sound_state::effects_enabled = 0;
    // All-zero records read as holding no buffer, which is what free_buffers expects at the next
    // sound_init.
    memset(sound_state::effect_records, 0, sizeof sound_state::effect_records);
    memset(sound_state::voice_records, 0, sizeof sound_state::voice_records);
}
