// Effect playback on the beeper: the count table, the 20-tick cadence of
// the steps, play and stop, and what the beeper does over time.
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/sound/audio.h"
#include "platform/pc98/beeper.h"
#include "sound/sound.h"
#include "support/machine_fixture.h"

namespace {

// One value to a line, then the closing 0.
std::string list_of(const std::vector<int>& values) {
    // Numbers are decimal with CR LF endings, so {440, 880} becomes "440\r\n880\r\n0\r\n" and an
    // empty vector just "0\r\n". The 0 closes the effect, which is why tests join two results with
    // + to get effects 1 and 2.
    std::string text;
    for (int v : values) text += std::to_string(v) + "\r\n";
    return text + "0\r\n";
}

class EffectTest : public MachineTest {
protected:
    // Powers up on the given clock, starts the driver and loads the effects.
    void start(const std::string& list, bool fast_clock = false) {
        // SetUp has already powered up a machine with the default options; this second power-up
        // replaces it so that the clock can be chosen. It must come before sound_init, which then
        // runs on the new machine.
        pc98::PowerUpOptions options;
        options.fast_clock = fast_clock;
        power_up(options);
        // A failed ASSERT here leaves only start(), not the test that called it, so the test's own
        // checks still run afterwards.
        ASSERT_EQ(sound_init(0), 0);
        write_host_file("TEST.EFS", list);
        ASSERT_EQ(effect_load("TEST.EFS"), 0);
        // Cleared last, so that the log and the events hold only what the test itself causes and
        // the helpers below need not skip the writes of the driver's start.
        machine().port_log.clear();
        machine().beeper->events.clear();
    }
    // Goes forward by n whole timer periods from the present moment, in machine clock ticks; it
    // does not round to an interrupt first.
    void run_ticks(uint64_t n) { machine().advance_to(machine().now() + n * sound_timer_divisor()); }
    // Interrupts taken so far since the driver started (counter 0 began at tick 0).
    uint64_t tick_number(uint64_t machine_tick) const { return machine_tick / sound_timer_divisor(); }

    // The count each effect step gave the beeper, in order: the 8253 count
    // written behind each "beeper on".
    std::vector<uint32_t> sounding_counts() const {
        std::vector<uint32_t> out;
        const std::vector<pc98::PortWrite>& log = pc98::machine().port_log;
        for (size_t i = 0; i < log.size(); ++i) {
            // A write of 0x06 to port 0x37 marks one step that sounds; 0x07 on the same port is
            // the switch-off the tests look for.
            if (log[i].port != 0x37 || log[i].value != 0x06) continue;
            std::vector<uint8_t> bytes;
            // Takes the next two bytes sent to the counter port, passing over writes to other
            // ports. They come low byte first: 440 Hz on the slower clock is 2457600 / 440 = 5585,
            // written as 0xD1, 0x15.
            for (size_t j = i + 1; j < log.size() && bytes.size() < 2; ++j) {
                if (log[j].port == 0x3FDB) bytes.push_back(log[j].value);
            }
            // A switch-on with fewer than two count bytes behind it adds nothing, so a missing
            // count shows up as a list that is too short.
            if (bytes.size() == 2) out.push_back(bytes[0] | (bytes[1] << 8));
        }
        return out;
    }
    const std::vector<pc98::BeeperEvent>& machine_events() const { return pc98::machine().beeper->events; }
    // Ticks at which an effect step switched the beeper on.
    std::vector<uint64_t> step_ticks() {
        std::vector<uint64_t> out;
        for (const pc98::PortWrite& w : machine().port_log) {
            if (w.port == 0x37 && w.value == 0x06) out.push_back(w.tick);
        }
        return out;
    }
    bool beeper_left_default() {
        // Both counts give about 2 kHz, rounded to the nearest: 1996800 / 2000 = 998.4 gives 998,
        // and 2457600 / 2000 = 1228.8 gives 1229.
        return !machine().beeper->on() && machine().beeper->count() == (machine().clock_hz() == 1996800 ? 998u : 1229u);
    }
};

class ClockEffectTest : public EffectTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClockEffectTest, ValuesBecomeCountsOfTheTable) {
    bool fast = GetParam();
    start(list_of({1, 30, 31, 37, 38, 1024, 30720}), fast);
    ASSERT_EQ(effect_play(1), 0);
    run_ticks(60);
    // A count is the clock divided by the value, cut to a whole number and held at 65535. At
    // 1996800 Hz the value 31 gives 64412, but at 2457600 Hz the value 37 would give 66421 and is
    // capped, so 38 is the first below the limit.
    std::vector<uint32_t> expected = fast ? std::vector<uint32_t>{65535, 65535, 64412, 53967, 52547, 1950, 65}
                                          : std::vector<uint32_t>{65535, 65535, 65535, 65535, 64673, 2400, 80};
    EXPECT_EQ(sounding_counts(), expected);
    for (uint16_t v = 1; v <= 30; ++v) EXPECT_EQ(effect_tone_count(v), 65535) << v;
    EXPECT_EQ(effect_tone_count(fast ? 31 : 38), fast ? 64412 : 64673);
    EXPECT_EQ(effect_tone_count(65535), fast ? 30 : 37);
}

TEST_P(ClockEffectTest, StepsFallOnTicks4_8_12_16OfEveryCycle) {
    std::vector<int> values;
    // Sixty values outlast the forty steps of the run, so the closing 0 is never reached and each
    // step switches the beeper on.
    for (int i = 0; i < 60; ++i) values.push_back(200 + 10 * i);
    start(list_of(values), GetParam());
    ASSERT_EQ(effect_play(1), 0);
    run_ticks(200);  // ten whole cycles
    std::vector<uint64_t> steps = step_ticks();
    ASSERT_EQ(steps.size(), 40u);
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i] % sound_timer_divisor(), 0u) << "a step between interrupts";
        uint64_t in_cycle = tick_number(steps[i]) % 20;
        // Step 5, for example, is the second of the second cycle: it falls on tick 28, and 28 % 20
        // = 8 = 4 * (5 % 4 + 1). The gap from 16 to the next 4 is therefore 8 ticks, not 4.
        EXPECT_EQ(in_cycle, 4 * (i % 4 + 1)) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(BothClocks, ClockEffectTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Clock1996800" : "Clock2457600"; });

TEST_F(EffectTest, NumbersOutsideTheListAreRefusedAndThePlayingEffectGoesOn) {
    start(list_of({440, 880, 660}) + list_of({1000}));
    ASSERT_EQ(effect_play(2), 0);
    ASSERT_EQ(effect_play(1), 0);
    // Far enough for the step on tick 4, so the cursor has moved and a refused call that reset it
    // would be noticed.
    run_ticks(5);
    FarAddress cursor = effect_cursor(0);
    size_t writes = machine().port_log.size();
    for (int16_t n : {0, -1, 3, 16, 17, -32768, 32767}) {
        EXPECT_EQ(effect_play(n), -13) << n;
        EXPECT_EQ(sound_current_effect(), 1);
        EXPECT_EQ(sound_effect_playing(), 1);
        EXPECT_TRUE(far_equal(effect_cursor(0), cursor));
    }
    EXPECT_EQ(machine().port_log.size(), writes);
    run_ticks(10);
    // Each value appears once, the later two on ticks 8 and 12: the refused calls neither
    // restarted the effect nor skipped a value. Effect 2 was replaced before any tick passed, so
    // its 1000 is absent.
    EXPECT_EQ(sounding_counts(), (std::vector<uint32_t>{2457600 / 440, 2457600 / 880, 2457600 / 660}));
}

TEST_F(EffectTest, StopMidEffectSilencesAndReplayStartsFromTheFirstValue) {
    start(list_of({440, 880, 660, 550}));
    ASSERT_EQ(effect_play(1), 0);
    run_ticks(9);  // steps on 4 and 8
    ASSERT_TRUE(machine().beeper->on());
    EXPECT_EQ(effect_stop(), 0);
    EXPECT_EQ(sound_effect_playing(), 0);
    EXPECT_TRUE(beeper_left_default());
    size_t writes = machine().port_log.size();
    EXPECT_EQ(effect_stop(), -31);
    EXPECT_EQ(machine().port_log.size(), writes);  // nothing written when nothing plays
    // A whole cycle holds four step ticks, so a stop that left the effect running would switch the
    // beeper on again here.
    run_ticks(20);
    EXPECT_FALSE(machine().beeper->on());

    machine().port_log.clear();
    ASSERT_EQ(effect_play(1), 0);
    run_ticks(40);
    EXPECT_EQ(sounding_counts(), (std::vector<uint32_t>{2457600 / 440, 2457600 / 880, 2457600 / 660, 2457600 / 550}));
}

TEST_F(EffectTest, PlayWhileAnotherPlaysStartsTheNamedOneAtOnce) {
    start(list_of({440, 880, 660, 550}) + list_of({1000, 2000}));
    ASSERT_EQ(effect_play(1), 0);
    run_ticks(9);
    ASSERT_EQ(effect_play(2), 0);
    EXPECT_FALSE(machine().beeper->on());  // the old effect is cut off at once
    EXPECT_EQ(sound_current_effect(), 2);
    // Two cycles give eight steps wherever they begin, more than the two values and the closing 0
    // need, so effect 2 has ended before it is played again.
    run_ticks(40);
    ASSERT_EQ(effect_play(2), 0);
    run_ticks(40);
    // The first effect contributes only the two values it reached by tick 9; its 660 and 550 must
    // not turn up later.
    EXPECT_EQ(sounding_counts(), (std::vector<uint32_t>{2457600 / 440, 2457600 / 880, 2457600 / 1000,
                                                        2457600 / 2000, 2457600 / 1000, 2457600 / 2000}));
}

TEST_F(EffectTest, AnEffectEndsByItselfAndLeavesTheBeeperOffAt2kHz) {
    start(list_of({440, 880}) + list_of({}));
    ASSERT_EQ(effect_play(1), 0);
    run_ticks(40);
    EXPECT_EQ(sound_effect_playing(), 0);
    EXPECT_TRUE(beeper_left_default());
    EXPECT_TRUE(far_equal(effect_cursor(0), effect_buffer(0)));  // back at the start
    EXPECT_EQ(effect_stop(), -31);

    // An effect without values never switches the beeper on.
    machine().port_log.clear();
    // An effect holding only the closing 0 is still a valid number: play accepts it, and the first
    // step ends it.
    ASSERT_EQ(effect_play(2), 0);
    run_ticks(20);
    EXPECT_EQ(sound_effect_playing(), 0);
    EXPECT_TRUE(step_ticks().empty());
    EXPECT_TRUE(beeper_left_default());
}

TEST_F(EffectTest, WithoutTheDriverNothingPlaysAndNoPortIsWritten) {
    // start() is not called, so the machine is powered up but has no driver. The log is not
    // cleared either, so the last check covers everything since power-up.
    EXPECT_EQ(effect_play(1), -13);
    EXPECT_EQ(effect_play(2), -13);
    EXPECT_EQ(effect_stop(), -31);
    EXPECT_TRUE(machine().port_log.empty());
}

// Goertzel power of one frequency over a stretch of samples, as amplitude.
double amplitude_at(const std::vector<int16_t>& s, size_t from, size_t to, double hz, double rate) {
    // The recurrence below keeps just the last two states, s1 and s2, and c is its fixed
    // coefficient. The range must not be empty, since the result is divided by its length.
    double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        double s0 = s[i] / 32767.0 + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    // Rounding can leave the power slightly below zero, which would make the root a NaN. The
    // factor 2 / length scales the result so that a full-scale sine reads about 1.
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(to - from);
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += (s[i] / 32767.0) * (s[i] / 32767.0);
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST_F(EffectTest, RecordingHasTheTonesForTheirDurationsAndSilenceAbove) {
    std::vector<int> values = {500, 1000, 2000, 1500};
    // Eight values at 30720 Hz sit between audible tones, to show that the beeper can be running
    // and yet render as silence. With four tones on each side there are 16 values, exactly four
    // cycles.
    for (int i = 0; i < 8; ++i) values.push_back(30720);
    values.insert(values.end(), {750, 1250, 3000, 600});
    start(list_of(values));
    ASSERT_EQ(effect_play(1), 0);
    run_ticks(120);
    ASSERT_EQ(sound_effect_playing(), 0);

    // Step k turns value k on; the step that reads the 0 turns it off.
    std::vector<pc98::BeeperEvent> events = machine_events();
    std::vector<uint64_t> starts = step_ticks();
    uint64_t end = 0;
    for (const pc98::PortWrite& w : machine().port_log) {
        // Keeps the last switch-off in the log, which is the end of the effect only because the
        // effect has already finished by itself.
        if (w.port == 0x37 && w.value == 0x07) end = w.tick;
    }
    ASSERT_EQ(starts.size(), values.size());
    // With the end appended, value i lasts from starts[i] to starts[i + 1], the last value
    // included.
    starts.push_back(end);
    const double tick_ms = 1000.0 * sound_timer_divisor() / machine().clock_hz();
    std::vector<double> lasting_ms;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        lasting_ms.push_back((starts[i + 1] - starts[i]) / static_cast<double>(machine().clock_hz()) * 1000);
    }
    for (size_t i = 0; i < lasting_ms.size(); ++i) {
        // Every fourth value spans the gap from tick 16 to tick 4 of the next cycle, so it lasts 8
        // ticks.
        double expected = (i % 4 == 3 ? 8 : 4) * tick_ms;  // the first step lands on tick 4
        EXPECT_NEAR(lasting_ms[i], expected, 0.01) << "value " << i;
    }
    double total = (end - starts.front()) / static_cast<double>(machine().clock_hz()) * 1000;
    // The sound runs from tick 4 to tick 84, 80 ticks for 16 values, so 5 ms a value also fixes
    // the tick at about 1 ms. The average is exact only for a multiple of four values.
    EXPECT_NEAR(total / values.size(), 5.0, 0.01);

    const double rate = host::kAudioSampleRate;
    std::vector<int16_t> wave = host::render_beeper(events, machine().clock_hz(), machine().now());
    auto sample_at = [&](uint64_t tick) { return static_cast<size_t>(tick * rate / machine().clock_hz()); };
    for (size_t i = 0; i < values.size(); ++i) {
        // Inside each step, leaving the fade at its edges.
        size_t from = sample_at(starts[i]) + 48, to = sample_at(starts[i + 1]) - 24;
        if (values[i] == 30720) {
            EXPECT_LT(rms(wave, from, to), 1e-3) << "value " << i;
        } else {
            EXPECT_GT(amplitude_at(wave, from, to, values[i], rate), 0.2) << "value " << i;
        }
    }
    // The run goes on past the closing step so that there is a tail to examine here.
    EXPECT_LT(rms(wave, sample_at(end) + 48, wave.size()), 1e-4);
}

std::string shipped_list() {
    // Binary mode keeps the line endings as they are in the file.
    std::ifstream in(std::string(VELMOX_SOURCE_DIR) + "/data/velmox.efs", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(EffectTest, ShippedCuesLastTheirTimeAndTheStartCuePausesSilently) {
    start(shipped_list());
    ASSERT_EQ(sound_effect_count(), 2);
    struct Cue {
        int16_t number;
        double ms;
    };
    for (Cue cue : {Cue{1, 685}, Cue{2, 600}}) {
        machine().port_log.clear();
        machine().beeper->events.clear();
        run_ticks(7);  // start the cue at some point inside a cycle
        ASSERT_EQ(effect_play(cue.number), 0);
        run_ticks(1000);
        ASSERT_EQ(sound_effect_playing(), 0) << cue.number;
        std::vector<uint64_t> steps = step_ticks();
        ASSERT_FALSE(steps.empty());
        uint64_t end = 0;
        for (const pc98::PortWrite& w : machine().port_log) {
            if (w.port == 0x37 && w.value == 0x07) end = w.tick;
        }
        double ms = (end - steps.front()) * 1000.0 / machine().clock_hz();
        // Values left over after whole groups of four may or may not include the 8-tick gap,
        // depending on where in the cycle the cue began. That moves the length by up to 3 ticks
        // from 5 per value, hence the wide tolerance.
        EXPECT_NEAR(ms, cue.ms, 4.5) << cue.number;

        if (cue.number == 1) {
            // Values 10 to 58 are the 30,720 Hz pause between the two warbles.
            std::vector<int16_t> wave = host::render_beeper(machine_events(), machine().clock_hz(), machine().now());
            auto sample_at = [&](uint64_t tick) {
                return static_cast<size_t>(tick * host::kAudioSampleRate / machine().clock_hz());
            };
            // Steps count from 0, so steps[9] starts value 10 and steps[58] starts value 59, the
            // first one after the pause.
            EXPECT_LT(rms(wave, sample_at(steps[9]) + 48, sample_at(steps[58])), 1e-3);
            EXPECT_GT(rms(wave, sample_at(steps[0]), sample_at(steps[9])), 0.1);
            EXPECT_GT(rms(wave, sample_at(steps[58]), sample_at(end)), 0.1);
        }
    }
}

// Start, every tick, every step of a cue, a stop, a replay and the finish:
// each access to the 8253 and the 8259 is followed by the pause a 386 needs.
TEST_P(ClockEffectTest, EveryTimerAndControllerAccessGetsItsPause) {
    start(shipped_list(), GetParam());
    ASSERT_EQ(effect_play(1), 0);
    run_ticks(100);
    // The first cue must still be playing after 100 ticks, or stop would return -31 and the stop
    // path would go untested.
    ASSERT_EQ(effect_stop(), 0);
    ASSERT_EQ(effect_play(2), 0);
    run_ticks(1000);
    ASSERT_EQ(sound_set_tempo(60), 0);
    run_ticks(20);
    sound_finish();
    // Makes sure that pauses were written at all before the count of accesses lacking one is
    // checked.
    EXPECT_FALSE(writes_to(0x5F).empty());
    EXPECT_EQ(machine().accesses_without_recovery(), 0u) << machine().first_access_without_recovery();
}

}  // namespace
