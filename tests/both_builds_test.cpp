// The whole program run both ways: the native build on the simulated
// platform and the real VELMOX.EXE on the machine's CPU core, held to the same
// checks; and one scripted session run both ways and compared byte for byte.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/pc98/beeper.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/cpu.h"
#include "platform/pc98/display.h"
#include "platform/pc98/profile.h"
#include "support/program_run.h"
#include "support/program_text.h"

namespace {

// 機種が違います.
const std::string kWrongMachine = "\x8B@\x8E\xED\x82\xAA\x88\xE1\x82\xA2\x82\xDC\x82\xB7.\r\n";

class BothBuildsTest : public ProgramTest, public ::testing::WithParamInterface<Build> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        build = GetParam();
    }
};

TEST_P(BothBuildsTest, UsageAndOptionErrorsEndWithStatusOne) {
    EXPECT_EQ(run({"-?"}), 1);
    EXPECT_EQ(output(), kBanner + kUsage);
    restart();
    EXPECT_EQ(run({"-x"}), 1);
    EXPECT_EQ(output().substr(0, kBanner.size()), kBanner);
    EXPECT_NE(output().find(kOptionErrorStart), std::string::npos);
    EXPECT_EQ(machine().console->output_log.find('\x1b'), std::string::npos) << "a console sequence before the exit";
}

TEST_P(BothBuildsTest, RefusesAPcAtMachine) {
    pc98::MachineProfile at = pc98::profiles::pc_at();
    pc98::PowerUpOptions options;
    options.profile = &at;
    restart(options);
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(output(), kBanner + kWrongMachine);
}

TEST_P(BothBuildsTest, CountdownShowsItsFramesAndPlaysItsCues) {
    record_samples();
    answer_at(100, "0:01");
    escape_at(3500);
    answer_at(4000, "");
    EXPECT_EQ(run({}), 0);
    expect_first_samples({{"00:01", kBlue, kWhite}, {"00:00", kRed}, {"00:01"}, {"00:02"}});
    EXPECT_TRUE(beeper_sounded_count(count_for(992))) << "no start cue";
    EXPECT_TRUE(beeper_sounded_count(count_for(4096))) << "no time-up cue";
    EXPECT_EQ(count_of(output(), kPromptStart), 2u);
}

// Time moving while the program computes: on the CPU, the timer interrupt
// comes between any two instructions (natively, at any platform call).
TEST_P(BothBuildsTest, CountdownHoldsWithInterruptsAnywhere) {
    record_samples();
    machine().test_step_ticks = build == Build::kImage ? 2000 : 1;
    answer_at(600, "0:01");
    escape_at(4000);
    answer_at(4500, "");
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(times(), (std::vector<std::string>{"00:01", "00:00", "00:01", "00:02"}));
    EXPECT_TRUE(beeper_sounded_count(count_for(992))) << "no start cue";
    EXPECT_TRUE(beeper_sounded_count(count_for(4096))) << "no time-up cue";
    EXPECT_FALSE(machine().beeper->events.empty() || machine().beeper->events.back().on) << "the beeper left on";
    if (build == Build::kImage) {
        EXPECT_GT(pc98::machine_cpu(machine()).hardware_interrupts(), 50u) << "few interrupts came between instructions";
    }
}

TEST_P(BothBuildsTest, EscapeEndsTheSessionAndAsksAgain) {
    record_samples();
    answer_at(100, "5:00");
    escape_at(2300);
    answer_at(2600, "");
    EXPECT_EQ(run({"-s"}), 0);
    ASSERT_GE(samples.size(), 2u);
    EXPECT_EQ(samples[0].time, "05:00");
    EXPECT_EQ(samples.back().time, "04:58");
    EXPECT_EQ(count_of(output(), kPromptStart), 2u);
    EXPECT_LT(machine().now(), ms(2700));
}

TEST_P(BothBuildsTest, WithoutItsFontTheProgramSaysSoAndEndsWithOne) {
    install_image(false);
    EXPECT_EQ(run({}), 1);
    EXPECT_NE(output().find(kFontMissingStart), std::string::npos);
    EXPECT_EQ(output().find(kPromptStart), std::string::npos);
}

// Every failing open and read of the start-up: the prompt with status 0 or
// the font message with status 1, and nothing left behind either way.
TEST_P(BothBuildsTest, StartUpUnderFailingOpensAndReads) {
    for (msdos::Dos::Fault fault : {msdos::Dos::Fault::kOpen, msdos::Dos::Fault::kRead, msdos::Dos::Fault::kMove}) {
        restart();
        expect_start_up_under_each_failing_call(fault);
        if (HasFailure()) return;
    }
}

// Every disk access of the start-up meeting a drive that is not ready, where
// MS-DOS's own handler would take its user's Abort and end the program with
// the timer and the file calls still hooked: the program's handler fails the
// call instead, the loader reports it, and every vector is back at the end.
TEST_P(BothBuildsTest, DiskErrorsAreFailedByTheProgramNeverAborted) {
    for (msdos::Dos::FaultSpan span : {msdos::Dos::FaultSpan::kOnce, msdos::Dos::FaultSpan::kFromThenOn}) {
        restart();
        expect_start_up_under_each_failing_call(msdos::Dos::Fault::kDiskError, span, msdos::CriticalAnswer::kAbort);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, BothBuildsTest, ::testing::Values(Build::kNative, Build::kImage),
                         [](const ::testing::TestParamInfo<Build>& info) { return std::string(build_name(info.param)); });

// --- the differential session ------------------------------------------------------

// What a speaker sees and hears and what MS-DOS sees, from one run.
struct Recording {
    int status = -1;
    std::string stdout_bytes;
    std::string console_bytes;
    std::map<uint64_t, std::string> frames;  // the last frame shown in each second of machine time
    std::vector<pc98::BeeperEvent> tones;
    uint32_t timer_period_ticks = 0;          // counter 0 while the sound driver ran
    std::vector<FarAddress> vectors;
};

// A scripted session: the arguments, and keys at machine times (ms).
struct Session {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::pair<uint64_t, std::string>> answers;  // typed, then Return
    std::vector<uint64_t> escapes;
};

void PrintTo(const Session& session, std::ostream* out) { *out << session.name; }

class DifferentialTest : public ProgramTest, public ::testing::WithParamInterface<Session> {
protected:
    // The frame as the host would compose it: the planes, the colours shown,
    // the display and text-layer switches.
    std::string frame() {
        const pc98::Display& d = *machine().display;
        std::string f;
        f.push_back(d.graphics_on() ? 'G' : 'g');
        f.push_back(machine().text_layer_shown ? 'T' : 't');
        for (int c = 0; c < 16; ++c) {
            pc98::ColourLevels l = d.shown_levels(c);
            f += {static_cast<char>(l.red), static_cast<char>(l.green), static_cast<char>(l.blue)};
        }
        for (int p = 0; p < 4; ++p) {
            for (uint32_t i = 0; i < pc98::kPlaneBytes; ++i) f.push_back(static_cast<char>(d.plane_byte(p, i)));
        }
        return f;
    }

    Recording record(Build which) {
        restart();
        build = which;
        Recording rec;
        machine().idle_observers.push_back([&] {
            rec.frames[machine().now() / machine().clock_hz()] = frame();
            if ((machine().pic().mask() & 1) == 0) rec.timer_period_ticks = machine().pit().count(0);
        });
        const Session& session = GetParam();
        for (const auto& [at, text] : session.answers) answer_at(at, text);
        for (uint64_t at : session.escapes) escape_at(at);
        rec.status = run(session.arguments);
        rec.stdout_bytes = output();
        rec.console_bytes = machine().console->output_log;
        rec.tones = machine().beeper->events;
        for (int n = 0; n < 256; ++n) rec.vectors.push_back(machine().vector(static_cast<uint8_t>(n)));
        return rec;
    }
};

TEST_P(DifferentialTest, ImageOnTheCpuDoesWhatTheNativeBuildDoes) {
    Recording native = record(Build::kNative);
    Recording image = record(Build::kImage);

    EXPECT_EQ(image.status, native.status);
    EXPECT_EQ(native.status, 0);
    EXPECT_EQ(image.stdout_bytes, native.stdout_bytes);
    EXPECT_EQ(image.console_bytes, native.console_bytes);

    ASSERT_GE(native.frames.size(), 3u) << "the session did not run its seconds";
    EXPECT_EQ(image.frames.size(), native.frames.size());
    for (const auto& [second, shown] : native.frames) {
        auto it = image.frames.find(second);
        if (it == image.frames.end()) {
            ADD_FAILURE() << "no frame from the image in second " << second;
            continue;
        }
        EXPECT_TRUE(it->second == shown) << "the frames differ in second " << second;
    }

    ASSERT_EQ(image.tones.size(), native.tones.size());
    if (GetParam().arguments.empty() || GetParam().arguments[0] != "-s") {
        ASSERT_GT(native.tones.size(), 2u) << "no cue played";
        ASSERT_GT(native.timer_period_ticks, 0u);
    }
    for (size_t i = 0; i < native.tones.size(); ++i) {
        const pc98::BeeperEvent &n = native.tones[i], &c = image.tones[i];
        EXPECT_EQ(c.on, n.on) << "tone change " << i;
        EXPECT_EQ(c.count, n.count) << "tone change " << i;
        uint64_t apart = c.tick > n.tick ? c.tick - n.tick : n.tick - c.tick;
        EXPECT_LE(apart, native.timer_period_ticks) << "tone change " << i << " at " << c.tick << ", natively " << n.tick;
    }

    for (int v = 0; v < 256; ++v) {
        EXPECT_TRUE(far_equal(image.vectors[v], native.vectors[v])) << "vector " << v << " at exit";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DifferentialTest,
    ::testing::Values(
        // A two-second countdown with its cues into overtime, ESC, a second
        // answer cut short by ESC, then the empty answer.
        Session{"CountdownIntoOvertime", {}, {{150, "0:02"}, {5600, "1:00"}, {8300, ""}}, {5200, 7900}},
        Session{"NoteModeFromTheCommandLine", {"-n", "0:03"}, {}, {5500}},
        Session{"SilentAnswerThatIsNoTime", {"-s"}, {{200, "abc"}, {3300, ""}}, {3000}},
        Session{"ZeroDuration", {}, {{120, "0"}, {2800, ""}}, {2500}}),
    [](const ::testing::TestParamInfo<Session>& info) { return std::string(info.param.name); });

}  // namespace
