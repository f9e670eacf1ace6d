// The driver state that the timer handler, effect playback and the effect
// list loader share. Internal to the sound module.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

constexpr int16_t kEffectRecords = 16;
constexpr int16_t kVoiceRecords = 3;
constexpr uint16_t kEffectBufferBytes = 514;  // 256 values and the closing 0
constexpr int16_t kEffectMaxValues = 256;
constexpr int16_t kDefaultMusicBufferBytes = 4096;

// cursor: where the loader writes the next value, or where playback reads it.
// buffer: offset 0 and the block's segment; segment 0 while there is none.
struct EffectRecord {
    FarAddress cursor;
    FarAddress buffer;
};

// Only the buffer of the music sequencer's voice is used by this system.
struct VoiceRecord {
    FarAddress buffer;
};

namespace sound_state {

// The timer handler changes the volatile ones between any two instructions
// of the main line.
extern uint16_t driver_running;
extern FarAddress saved_timer_vector;
extern uint8_t saved_interrupt_mask;
extern uint32_t rate_numerator;
extern int16_t tempo;
extern uint16_t timer_divisor;
extern volatile uint16_t tick_count;
extern int16_t music_buffer_size;
extern volatile uint16_t music_playing;
extern volatile uint16_t effect_playing;
extern int16_t effect_count;
extern volatile int16_t current_effect;
extern uint16_t effects_enabled;
extern EffectRecord effect_records[kEffectRecords];
extern VoiceRecord voice_records[kVoiceRecords];

}  // namespace sound_state

// Ports of the timer, the interrupt controller and the beeper.
constexpr uint16_t kPicCommandPort = 0x00;    // 8259 master: 20h ends the interrupt
constexpr uint16_t kPicMaskPort = 0x02;       // 8259 master mask: bit 0 is IRQ 0, the timer
constexpr uint16_t kPitCounter0Port = 0x71;   // 8253 counter 0: the tick
constexpr uint16_t kPitControlPort = 0x77;
constexpr uint16_t kPitCounter1Port = 0x3FDB;  // 8253 counter 1: the beeper's tone
constexpr uint16_t kPitControlAltPort = 0x3FDF;
constexpr uint16_t kBeeperBitPort = 0x37;     // 8255 bit set/reset: 06h beeper on, 07h off
constexpr uint16_t kIoWaitPort = 0x5F;        // a write waits about 0.6 us

// The 8253 and the 8259 need a pause after every access before the next one
// (a 386 reaches them again sooner): every access to them is followed by one.
inline void slow_port_out(uint16_t port, uint8_t value) {
    port_out(port, value);
    port_out(kIoWaitPort, 0);
}
inline uint8_t slow_port_in(uint16_t port) {
    uint8_t value = port_in(port);
    port_out(kIoWaitPort, 0);
    return value;
}

// The 8253's input clock by BIOS byte 0000:0501h bit 7.
constexpr uint32_t kFastClockHz = 1996800;
constexpr uint32_t kSlowClockHz = 2457600;
bool clock_bit_set();
// Counter 1 gives the beeper 2 kHz with either of these counts.
constexpr uint16_t kBeeper2kHzFastCount = 998;
constexpr uint16_t kBeeper2kHzSlowCount = 1229;
// An 8253 count, low byte then high byte.
void counter_write(uint16_t port, uint16_t count);

// Steps of the playback that the timer handler calls.
int16_t effect_step();
void beeper_default();
