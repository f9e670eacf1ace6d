// The sound driver on the system timer, effect playback on the beeper, and
// the effect list loader.
#pragma once

#include <stdint.h>

#include "driver/types.h"

ResultCode sound_init(int16_t music_buffer_size);
void sound_finish();
ResultCode sound_set_tempo(int16_t tempo);
ResultCode effect_play(int16_t n);
ResultCode effect_stop();
ResultCode effect_load(const char* name);

void sound_reset();
