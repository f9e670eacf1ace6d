// The host's sound device for the beeper: the PulseAudio server where one
// runs, else ALSA's default device. Both libraries are opened at run time and
// closed again when no device opens, so a run without sound keeps neither
// mapped. Writes block until the device has room; a device at rest costs
// nothing, for the server as well (no stream, no writes, no timer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // Mono 32-bit float samples; blocks while the device is full. False
    // when the device is lost.
    virtual bool write(const float* samples, size_t count) = 0;
    // Nothing more to play for now, after silence longer than the latency
    // was written: the device stops (the server's stream closed, the card's
    // device drained and stopped) and costs nothing until resume().
    virtual void rest() = 0;
    // Ready to play again after a rest, before the first write. False when
    // the device was lost.
    virtual bool resume() = 0;
    // From its first sample written after a rest to hearing it (the
    // device's buffer), in samples.
    virtual uint32_t latency_samples() const = 0;
    uint32_t sample_rate = 48000;
    std::string name;  // "pulse" or "alsa"
};

// Quick and without loading anything: false when neither a PulseAudio server
// on its local socket nor an ALSA playback device is there.
bool sound_device_may_exist();
// The first device that opens (PulseAudio, then ALSA), or null. Never starts
// a sound server; says nothing on failure. `buffer_ms`: the device's buffer.
std::unique_ptr<SoundDevice> open_sound_device(uint32_t sample_rate, uint32_t buffer_ms);

}  // namespace host
