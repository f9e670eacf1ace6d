// The host's beeper sound: a band-limited square wave from the beeper's
// changes, and the WAV writer.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/sound/audio.h"
#include "support/case_name.h"
#include "support/machine_fixture.h"

namespace {

using case_print::PrintTo;

constexpr uint32_t kClock = 2457600;
constexpr double kRate = host::kAudioSampleRate;

// Amplitude of one frequency over a stretch (Goertzel).
double amplitude_at(const std::vector<int16_t>& s, size_t from, size_t to, double hz) {
    double w = 2 * M_PI * hz / kRate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        double s0 = s[i] / 32767.0 + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) / static_cast<double>(to - from);
}

double peak(const std::vector<int16_t>& s, size_t from, size_t to) {
    int m = 0;
    for (size_t i = from; i < to; ++i) m = std::max(m, std::abs(static_cast<int>(s[i])));
    return m / 32767.0;
}

// The beeper on at `count` from tick 0 for `seconds`.
std::vector<int16_t> steady_tone(uint32_t count, double seconds) {
    uint64_t end = static_cast<uint64_t>(seconds * kClock);
    return host::render_beeper({{0, true, count}}, kClock, end);
}

struct ToneCase {
    const char* name;
    uint32_t count;
    double tone_hz;          // kClock / count, rounded for the probe
    double alias_hz;         // where a naive square wave would fold its energy
};

class ToneTest : public ::testing::TestWithParam<ToneCase> {};

// 0.25 of full scale, so the fundamental of the square is 0.25 * 4 / pi.
constexpr double kFundamental = 0.25 * 4 / M_PI;

TEST_P(ToneTest, HarmonicsBelowTheCutOffAndNothingFoldedBack) {
    const ToneCase& c = GetParam();
    std::vector<int16_t> s = steady_tone(c.count, 0.5);
    ASSERT_EQ(s.size(), static_cast<size_t>(kRate / 2));
    double fundamental = amplitude_at(s, 0, s.size(), c.tone_hz);
    if (c.tone_hz < 20000) {
        EXPECT_NEAR(fundamental, kFundamental, 0.02);
        if (3 * c.tone_hz < 16000) {
            EXPECT_NEAR(amplitude_at(s, 0, s.size(), 3 * c.tone_hz), kFundamental / 3, 0.01);
        }
    } else {
        EXPECT_LT(peak(s, 0, s.size()), 1e-6);
    }
    if (c.alias_hz > 0) {
        EXPECT_LT(amplitude_at(s, 0, s.size(), c.alias_hz), 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tones, ToneTest,
    ::testing::Values(ToneCase{"Tone1kHz", 2400, 1024, 0},
                      // 30 kHz third harmonic would fold to 18 kHz.
                      ToneCase{"Tone10kHz", 240, 10240, 48000 - 3 * 10240},
                      // The start cue's pause: 30,720 Hz would fold to 17,280 Hz.
                      ToneCase{"Tone30720HzIsSilent", 80, 30720, 48000 - 30720},
                      ToneCase{"LowestTone", 65535, 2457600.0 / 65535, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BeeperSynthTest, SoundsOnlyBetweenOnAndOffWithShortFades) {
    // On at 10 ms, tone change at 20 ms, off at 30 ms, on again at 40 ms at 30,720 Hz.
    std::vector<pc98::BeeperEvent> events = {{kClock / 100, true, 2400},
                                             {kClock / 50, true, 1200},
                                             {kClock * 3 / 100, false, 1200},
                                             {kClock * 4 / 100, true, 80}};
    std::vector<int16_t> s = host::render_beeper(events, kClock, kClock / 20);
    const size_t ms = static_cast<size_t>(kRate / 1000);
    EXPECT_EQ(peak(s, 0, 10 * ms), 0.0);
    EXPECT_GT(amplitude_at(s, 11 * ms, 20 * ms, 1024), 0.25);
    EXPECT_LT(amplitude_at(s, 11 * ms, 20 * ms, 2048), 0.02);
    EXPECT_GT(amplitude_at(s, 21 * ms, 30 * ms, 2048), 0.25);
    EXPECT_LT(amplitude_at(s, 21 * ms, 30 * ms, 1024), 0.02);
    EXPECT_EQ(peak(s, 30 * ms + ms / 2 + 1, 50 * ms), 0.0);  // off within the half-millisecond fade
    // No step at the gate: the first samples after switching on start small.
    EXPECT_LT(peak(s, 10 * ms, 10 * ms + 2), 0.05);
}

TEST(BeeperSynthTest, LateEventsTakeEffectAtOnceAndSkippingAppliesThem) {
    host::BeeperSynth synth(kClock);
    std::vector<int16_t> out;
    synth.render(out, 480);
    synth.push({kClock / 1000, true, 2400});  // 1 ms, already rendered
    synth.render(out, 480);
    EXPECT_GT(peak(out, 480 + 24, 960), 0.2);

    synth.push({kClock / 50, false, 2400});
    synth.push({kClock / 25, true, 1200});
    synth.skip_to(static_cast<uint64_t>(kRate / 20));
    EXPECT_FALSE(synth.has_pending());
    EXPECT_FALSE(synth.quiet());
    std::vector<int16_t> after;
    synth.render(after, 480);
    EXPECT_GT(amplitude_at(after, 0, 480, 2048), 0.25);
}

TEST(WavTest, WritesAHeaderAndTheSamples) {
    std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234};
    std::string path = make_temp_folder("velmox-audio") + "/test.wav";
    ASSERT_TRUE(host::write_wav(path, samples, 48000));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    ASSERT_EQ(bytes.size(), 44 + 2 * samples.size());
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                     static_cast<uint8_t>(bytes[at + 2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
    };
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(u32(at) & 0xFFFF); };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1);  // PCM
    EXPECT_EQ(u16(22), 1);  // mono
    EXPECT_EQ(u32(24), 48000u);
    EXPECT_EQ(u32(28), 96000u);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 2 * samples.size());
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(static_cast<int16_t>(u16(44 + 2 * i)), samples[i]);

    EXPECT_FALSE(host::write_wav("/nonexistent-folder/x.wav", samples, 48000));
}

}  // namespace
