/*
 * Turns queued on/off and divisor changes of the beeper into samples. Pushed events wait in a
 * queue; before each sample, rendering applies those whose tick has been reached, then sums
 * weighted sine harmonics under a gate gain and steps the position. Ticks become sample positions
 * in one conversion, so rendering, skipping ahead and rendering up to a tick agree on where an
 * event falls. The WAV writer is separate and takes finished samples.
 */
#include "platform/host/sound/audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kHearingLimitHz = 20000.0;
// Harmonics fade out over the top fifth below the cut-off, so that one
// crossing it on a tone change does not switch in or out with a step.
constexpr double kFadeStart = 0.8;

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// The cut-off is 20,000 Hz at a rate of 48,000 but 9,922.5 Hz at 22,050. The ramp is at least one
// sample because the gain step divides by it.
BeeperSynth::BeeperSynth(uint32_t clock_hz, uint32_t sample_rate)
    : cutoff_hz(std::min(kHearingLimitHz, 0.45 * sample_rate)),
      ramp_samples(std::max<uint32_t>(1, sample_rate / 2000)),  // 0.5 ms
      clock_hz_(clock_hz),
      sample_rate_(sample_rate) {
    set_tone(65536);
}

// The product is taken in 128 bits since tick times rate can outgrow 64; the result rounds down.
uint64_t BeeperSynth::sample_of(uint64_t tick) const {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(tick) * sample_rate_ / clock_hz_);
}

void BeeperSynth::push(const pc98::BeeperEvent& event) { pending_.push_back(event); }

void BeeperSynth::push(const std::vector<pc98::BeeperEvent>& events) {
    for (const pc98::BeeperEvent& e : events) pending_.push_back(e);
}

// A count of 0 means 65536. With a 2,400,000 Hz clock, count 2400 gives 1000 Hz and, under a
// 20,000 Hz cut-off, harmonics 1 to 19: full weight up to 15, then 17 faded to about 0.85 and 19
// to 0.15. The phase is left alone, so the wave runs on through a change.
void BeeperSynth::set_tone(uint32_t count) {
    count_ = count == 0 ? 65536 : count;
    tone_hz_ = static_cast<double>(clock_hz_) / count_;
    step_ = kTwoPi * tone_hz_ / sample_rate_;
    harmonic_weight_.clear();
    // Square wave: 4/pi * sum over odd h of sin(h x) / h.
    for (uint32_t h = 1; h * tone_hz_ < cutoff_hz; h += 2) {
        double f = h * tone_hz_;
        double fade = 1.0;
        if (f > kFadeStart * cutoff_hz) {
            double t = (f - kFadeStart * cutoff_hz) / ((1.0 - kFadeStart) * cutoff_hz);
            fade = 0.5 * (1.0 + std::cos(t * kTwoPi / 2));
        }
        harmonic_weight_.push_back(4.0 / (kTwoPi / 2) / h * fade);
    }
}

void BeeperSynth::apply_due_events() {
    // Stops at the first event not yet due, so the queue must be in tick order.
    while (!pending_.empty() && sample_of(pending_.front().tick) <= position_) {
        const pc98::BeeperEvent& e = pending_.front();
        on_ = e.on;
        if (e.count != count_) set_tone(e.count);
        pending_.pop_front();
    }
}

double BeeperSynth::sample() {
    double target = on_ ? 1.0 : 0.0;
    if (gain_ < target) {
        // Clamping lands the gain exactly on its target, which lets sounding() turn false after a
        // fade.
        gain_ = std::min(target, gain_ + 1.0 / ramp_samples);
    } else if (gain_ > target) {
        gain_ = std::max(target, gain_ - 1.0 / ramp_samples);
    }
    double value = 0.0;
    if (gain_ > 0.0 && !harmonic_weight_.empty()) {
        // sin(h x) for odd h by the recurrence s(h+2) = 2 cos(2x) s(h) - s(h-2).
        double s = std::sin(phase_);
        double twice_cos2 = 2.0 * std::cos(2.0 * phase_);
        // Seeded with sin(-x) = -sin(x), so the first step yields sin(3x).
        double previous = -s;
        double sum = harmonic_weight_[0] * s;
        for (size_t i = 1; i < harmonic_weight_.size(); ++i) {
            double next = twice_cos2 * s - previous;
            previous = s;
            s = next;
            sum += harmonic_weight_[i] * s;
        }
        value = amplitude * gain_ * sum;
    }
    phase_ += step_;
    // A tone above the sample rate steps more than one turn, hence fmod and not a single
    // subtraction.
    if (phase_ >= kTwoPi) phase_ = std::fmod(phase_, kTwoPi);
    return value;
}

void BeeperSynth::render(float* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        apply_due_events();
        out[i] = static_cast<float>(sample());
        ++position_;
    }
}

void BeeperSynth::render(std::vector<int16_t>& out, size_t count) {
    out.reserve(out.size() + count);
    for (size_t i = 0; i < count; ++i) {
        apply_due_events();
        double v = std::clamp(sample(), -1.0, 1.0);
        out.push_back(static_cast<int16_t>(std::lround(v * 32767.0)));
        ++position_;
    }
}

void BeeperSynth::render_until(uint64_t tick, std::vector<int16_t>& out) {
    uint64_t end = sample_of(tick);
    if (end > position_) render(out, static_cast<size_t>(end - position_));
}

void BeeperSynth::skip_to(uint64_t sample) {
    // Never goes back; this also keeps the unsigned difference below from wrapping.
    if (sample <= position_) return;
    while (!pending_.empty() && sample_of(pending_.front().tick) <= sample) {
        position_ = std::max(position_, sample_of(pending_.front().tick));
        apply_due_events();
    }
    phase_ = std::fmod(phase_ + step_ * static_cast<double>(sample - position_), kTwoPi);
    // The gain jumps to its end value, with no ramp for the stretch skipped.
    gain_ = on_ ? 1.0 : 0.0;
    position_ = sample;
}

std::vector<int16_t> render_beeper(const std::vector<pc98::BeeperEvent>& events, uint32_t clock_hz,
                                   uint64_t end_tick, uint32_t sample_rate) {
    BeeperSynth synth(clock_hz, sample_rate);
    synth.push(events);
    std::vector<int16_t> out;
    synth.render_until(end_tick, out);
    return out;
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples, uint32_t sample_rate) {
    uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + data_bytes);
    for (char c : std::string("RIFF")) out.push_back(static_cast<uint8_t>(c));
    // The RIFF size leaves out its own first 8 bytes: 100 samples make 200 data bytes, 236 here
    // and a 244-byte file.
    put_le(out, 36 + data_bytes, 4);
    for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<uint8_t>(c));
    put_le(out, 16, 4);               // format chunk size
    put_le(out, 1, 2);                // PCM
    put_le(out, 1, 2);                // mono
    put_le(out, sample_rate, 4);
    put_le(out, sample_rate * 2, 4);  // bytes per second
    put_le(out, 2, 2);                // bytes per frame
    put_le(out, 16, 2);               // bits per sample
    for (char c : std::string("data")) out.push_back(static_cast<uint8_t>(c));
    put_le(out, data_bytes, 4);
    for (int16_t s : samples) put_le(out, static_cast<uint16_t>(s), 2);

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes first so that it runs even after a short write; its result also covers data
    // flushed only at closing.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace host
