// The beeper heard through SDL2 audio (built only with SDL2).
#pragma once

namespace pc98 {
class Machine;
}

namespace host {

// Plays the machine's beeper on the default audio device, rendering a little
// behind machine time. Without a device it does nothing and says nothing, and
// returns false. While the beeper sounds the machine wakes from idle every
// 10 ms, so that its changes reach the stream in time; otherwise the stream
// rests and the machine sleeps as long as it likes.
bool sdl_audio_start(pc98::Machine& machine);
// Closes the stream; the beeper's changes are no longer kept.
void sdl_audio_stop();

}  // namespace host
