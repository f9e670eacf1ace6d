// When the machine looks again with sound on: never so late that it sleeps
// through a cue's first step, which would then be made (and heard) at the
// next second.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/sound/audio.h"
#include "platform/host/sound/sound_output.h"
#include "platform/pc98/beeper.h"
#include "sound/sound.h"
#include "support/machine_fixture.h"

namespace {

class CueWatchTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_EQ(sound_init(0), 0);
        // Long enough to be still sounding at any look.
        std::string list;
        for (int i = 0; i < 20; ++i) list += i % 2 ? "2258\r\n" : "1229\r\n";
        write_host_file("TEST.EFS", list + "0\r\n");
        ASSERT_EQ(effect_load("TEST.EFS"), 0);
    }
    void run_ticks(uint64_t n) { machine().advance_to(machine().now() + n * sound_timer_divisor()); }
};

// The driver steps an effect on four of every twenty timer ticks, so a cue's
// first step comes from at once to eight ticks after it is started; the cue
// is started at every place in that cycle.
TEST_F(CueWatchTest, TheFirstStepOfACueHasComeByTheLookAfterItsRedraw) {
    for (uint64_t phase = 0; phase < 20; ++phase) {
        SCOPED_TRACE("started " + std::to_string(phase) + " ticks into the cycle");
        // Half-way between two of the driver's ticks (counter 0 runs from tick 0).
        uint64_t divisor = sound_timer_divisor();
        uint64_t cycle = machine().now() / divisor / 20 + 2;
        machine().advance_to((cycle * 20 + phase) * divisor + divisor / 2);
        host::CueWatch watch(machine());
        EXPECT_EQ(watch.next_look(machine(), false), pc98::kNever) << "nothing was done: no look";

        machine().write8(0xA8000, 0xFF);  // the redraw
        ASSERT_EQ(effect_play(1), 0);
        uint64_t look = watch.next_look(machine(), false);
        ASSERT_NE(look, pc98::kNever);
        // A wait that ends early (a key, a window event) does not use the look up.
        machine().advance_to(machine().now() + (look - machine().now()) / 2);
        EXPECT_EQ(watch.next_look(machine(), false), look);

        machine().advance_to(look);
        EXPECT_TRUE(machine().beeper->on()) << "the machine would sleep through the cue's first step";
        uint64_t next = watch.next_look(machine(), false);
        EXPECT_LE(next - machine().now(), machine().clock_hz() / 100) << "a cue that has begun keeps it awake";
        effect_stop();
    }
}

TEST_F(CueWatchTest, AStretchBeingPlayedKeepsTheMachineAwakeAndSilenceLetsItSleep) {
    host::CueWatch watch(machine());
    uint64_t look = watch.next_look(machine(), true);
    EXPECT_LE(look - machine().now(), machine().clock_hz() / 100);
    run_ticks(100);
    EXPECT_EQ(watch.next_look(machine(), false), pc98::kNever);
}

// --- the stretches a device is given -----------------------------------------------

// What the output gave a device, and when the device may open.
struct Played {
    std::mutex lock;
    std::condition_variable changed;
    bool may_open = false;
    std::vector<float> samples;
    std::vector<size_t> silence_before_rest;  // trailing silent samples at each rest
};

constexpr float kLoud = 0.01f;  // of full scale: the tone, not its fade's last tail

class RecordingDevice : public host::SoundDevice {
public:
    RecordingDevice(Played& played, uint32_t rate, uint32_t buffer_ms) : played_(played) {
        sample_rate = rate;
        name = "test";
        latency_ = rate * buffer_ms / 1000;
    }
    bool write(const float* samples, size_t count) override {
        std::lock_guard<std::mutex> l(played_.lock);
        played_.samples.insert(played_.samples.end(), samples, samples + count);
        return true;
    }
    void rest() override {
        std::lock_guard<std::mutex> l(played_.lock);
        size_t silent = 0;
        for (auto it = played_.samples.rbegin(); it != played_.samples.rend() && std::fabs(*it) < kLoud; ++it) ++silent;
        played_.silence_before_rest.push_back(silent);
        played_.changed.notify_all();
    }
    bool resume() override { return true; }
    uint32_t latency_samples() const override { return latency_; }

private:
    Played& played_;
    uint32_t latency_;
};

class SoundOutputTest : public MachineTest {
protected:
    void TearDown() override {
        host::sound_stop();
        host::sound_output_for_tests(nullptr, nullptr);
        MachineTest::TearDown();
    }
    uint64_t ms(uint64_t n) const { return n * pc98::machine().clock_hz() / 1000; }
};

// A cue made while the device is still opening (the server slow to answer)
// sounds late, but whole; and the device rests only once the silence written
// after the cue is longer than its buffer, so that closing it cuts no sound.
// The host clock is the test's: it stands two seconds on when the device opens.
TEST_F(SoundOutputTest, ACueMadeWhileTheDeviceOpensSoundsWholeAndTheRestCutsNone) {
    Played played;
    std::atomic<int64_t> host_ns{machine().host_start_ns()};
    host::sound_output_for_tests(
        [&](uint32_t rate, uint32_t buffer_ms) -> std::unique_ptr<host::SoundDevice> {
            std::unique_lock<std::mutex> l(played.lock);
            played.changed.wait(l, [&] { return played.may_open; });
            return std::make_unique<RecordingDevice>(played, rate, buffer_ms);
        },
        [&] { return host_ns.load(); });
    host::sound_start(machine());

    // Two tones of 50 ms with 20 ms between: one cue, no rest inside it.
    pc98::Beeper& beeper = *machine().beeper;
    beeper.count_changed(ms(5), 2000);
    beeper.bit_set_reset(ms(10), 0x06);
    beeper.bit_set_reset(ms(60), 0x07);
    beeper.bit_set_reset(ms(80), 0x06);
    beeper.bit_set_reset(ms(130), 0x07);
    host_ns = machine().host_start_ns() + 2'000'000'000;
    {
        std::lock_guard<std::mutex> l(played.lock);
        played.may_open = true;
    }
    played.changed.notify_all();

    std::unique_lock<std::mutex> l(played.lock);
    // Only against a hang: the stretch lies in the past and is rendered at once.
    ASSERT_TRUE(played.changed.wait_for(l, std::chrono::seconds(10), [&] { return !played.silence_before_rest.empty(); }))
        << "the device never rested";
    const uint32_t rate = host::kAudioSampleRate;
    size_t first = played.samples.size(), last = 0, loud = 0;
    for (size_t i = 0; i < played.samples.size(); ++i) {
        if (std::fabs(played.samples[i]) < kLoud) continue;
        first = std::min(first, i);
        last = i;
        ++loud;
    }
    ASSERT_LT(first, played.samples.size()) << "the cue made before the device opened was not played";
    EXPECT_NEAR(static_cast<double>(last - first), rate * 0.120, rate * 0.003) << "the cue was cut";
    EXPECT_GE(loud, rate * 90 / 1000) << "sound is missing inside the cue";
    for (size_t silent : played.silence_before_rest) {
        EXPECT_GE(silent, rate * 30 / 1000) << "the device rested with sound still in its buffer";
    }
}

}  // namespace
