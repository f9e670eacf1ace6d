// The beeper heard on this host. Every tone change is rendered at its own
// machine time plus a small fixed latency, so that the cues sound as the
// beeper played them, whole, even when a change was made before the device
// was ready or while it rested.
//
// The device is opened on a thread of its own when the sound driver takes
// the timer, so that neither a slow server nor a failed probe keeps the first
// frame waiting. While nothing sounds, the device rests and nothing runs:
// no writes, no wake-ups of the machine.
#pragma once

#include <string>

namespace pc98 {
class Machine;
}

namespace host {

// Heard this long after the machine made the change.
constexpr int kSoundLatencyMs = 45;

// Starts opening the device and keeps every beeper change from now on; the
// changes the beeper kept before (from power-up, silent) are played too.
void sound_start(pc98::Machine& machine);
// Closes the device; the beeper's changes are no longer kept.
void sound_stop();

enum class SoundState { kOff, kOpening, kOpen, kAbsent };
SoundState sound_state();
// "pulse" or "alsa" once open.
std::string sound_device_name();

}  // namespace host
