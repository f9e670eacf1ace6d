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

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/sound/sound_device.h"

namespace pc98 {
class Machine;
}

namespace host {

// Heard this long after the machine made the change.
constexpr int kSoundLatencyMs = 45;

// When the machine, with sound on, must look again so that the beeper's
// changes are made in time: soon while sound plays, and after anything the
// program did that can be visible (a cue starts with a redraw) once the
// sound driver's first step is surely due, so that it never sleeps through
// a cue's start. Kept in machine time, however often the program waits.
class CueWatch {
public:
    explicit CueWatch(const pc98::Machine& machine);
    // The tick to look again by, or pc98::kNever. `playing`: a stretch of
    // sound is being played.
    uint64_t next_look(const pc98::Machine& machine, bool playing);

private:
    uint64_t last_activity_;
    uint64_t look_at_ = 0;
};

// Starts opening the device and keeps every beeper change from now on; the
// changes the beeper kept before (from power-up, silent) are played too.
void sound_start(pc98::Machine& machine);
// Closes the device; the beeper's changes are no longer kept.
void sound_stop();

enum class SoundState { kOff, kOpening, kOpen, kAbsent };
SoundState sound_state();
// "pulse" or "alsa" once open.
std::string sound_device_name();

// For tests, taken at the next sound_start: the device opened in place of the
// host's, and the host's monotonic clock in nanoseconds (nulls: the host's).
using SoundDeviceOpener = std::function<std::unique_ptr<SoundDevice>(uint32_t sample_rate, uint32_t buffer_ms)>;
void sound_output_for_tests(SoundDeviceOpener open, std::function<int64_t()> monotonic_ns);

}  // namespace host
