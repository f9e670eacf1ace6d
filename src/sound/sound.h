// The sound driver on the system timer, effect playback on the beeper, and
// the effect list loader.
#pragma once

#include <stdint.h>

#include "common/types.h"
#include "platform/platform.h"

ResultCode sound_init(int16_t music_buffer_size);
void sound_finish();
ResultCode sound_set_tempo(int16_t tempo);
ResultCode effect_play(int16_t n);
ResultCode effect_stop();
ResultCode effect_load(const char* name);

// The INT 08h handler while the driver runs; only the hardware enters it.
void sound_tick(Registers& regs);

// Read access to the driver state, for tests.
uint16_t sound_driver_running();
int16_t sound_effect_count();
uint16_t sound_effect_playing();
int16_t sound_current_effect();
uint16_t sound_effects_enabled();
uint16_t sound_tick_count();
int16_t sound_tempo();
uint16_t sound_timer_divisor();
uint32_t sound_rate_numerator();
int16_t sound_music_buffer_size();
FarAddress sound_saved_timer_vector();
uint8_t sound_saved_interrupt_mask();
// Record n counts from 0 (effect number n + 1).
FarAddress effect_buffer(int16_t record);
FarAddress effect_cursor(int16_t record);
FarAddress voice_buffer(int16_t record);
// The 8253 count that effect playback gives value v on the current clock.
uint16_t effect_tone_count(uint16_t value);

void sound_reset();
