// The beeper as sound on this host: a band-limited square wave rendered from
// the beeper's time-stamped on/off and tone changes, and a WAV writer.
//
// The wave is a sum of the square wave's odd harmonics that lie below the
// cut-off, so a tone above hearing (30,720 Hz steps that make a cue's pause)
// renders as silence instead of folding back into an audible whistle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/pc98/beeper.h"

namespace host {

constexpr uint32_t kAudioSampleRate = 48000;

class BeeperSynth {
public:
    // Starts silent, as the beeper is at power-on, at sample 0 = tick 0.
    BeeperSynth(uint32_t clock_hz, uint32_t sample_rate = kAudioSampleRate);

    // Events in the order of their ticks; one that lies before the render
    // position takes effect at once.
    void push(const pc98::BeeperEvent& event);
    void push(const std::vector<pc98::BeeperEvent>& events);

    // Renders the next `count` samples (full scale -1..1).
    void render(float* out, size_t count);
    void render(std::vector<int16_t>& out, size_t count);
    // Renders up to the sample of machine tick `tick`.
    void render_until(uint64_t tick, std::vector<int16_t>& out);

    // Jumps the render position ahead without rendering, events due on the
    // way applied (for a stream that was paused while silent).
    void skip_to(uint64_t sample);

    uint64_t position() const { return position_; }
    uint64_t sample_of(uint64_t tick) const;
    uint32_t sample_rate() const { return sample_rate_; }
    // Nothing is sounding and nothing is waiting to: the stream may rest.
    bool quiet() const { return pending_.empty() && !sounding(); }
    // Sounding now (or fading out), whatever is waiting.
    bool sounding() const { return on_ || gain_ > 0.0; }
    bool has_pending() const { return !pending_.empty(); }

    double amplitude = 0.25;       // of a full-scale square wave
    double cutoff_hz;               // highest harmonic rendered
    uint32_t ramp_samples;          // gate on/off fade, against clicks

private:
    void apply_due_events();
    void set_tone(uint32_t count);
    double sample();

    uint32_t clock_hz_;
    uint32_t sample_rate_;
    std::deque<pc98::BeeperEvent> pending_;
    uint64_t position_ = 0;
    bool on_ = false;
    uint32_t count_ = 0;
    double tone_hz_ = 0.0;
    double phase_ = 0.0;  // radians, 0..2pi
    double step_ = 0.0;   // radians per sample
    double gain_ = 0.0;   // gate, ramps toward on_
    std::vector<double> harmonic_weight_;  // by odd harmonic 1, 3, 5, ...
};

// The whole recording of a list of events from tick 0 to `end_tick`.
std::vector<int16_t> render_beeper(const std::vector<pc98::BeeperEvent>& events, uint32_t clock_hz,
                                   uint64_t end_tick, uint32_t sample_rate = kAudioSampleRate);

// 16-bit mono PCM. False when the file cannot be written.
bool write_wav(const std::string& path, const std::vector<int16_t>& samples, uint32_t sample_rate);

}  // namespace host
