// The whole program run both ways: the native build on the simulated
// platform and the real VELMOX.EXE on the machine's CPU core, held to the same
// checks; and one scripted session run both ways and compared byte for byte.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <tuple>

#include "platform/msdos/loader.h"
#include "platform/pc98/beeper.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/cpu.h"
#include "platform/pc98/display.h"
#include "platform/pc98/profile.h"
#include "platform/pc98/text_screen.h"
#include "platform/pc98/text_vram.h"
#include "support/case_name.h"
#include "support/program_run.h"
#include "support/program_text.h"

namespace {

using case_print::PrintTo;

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
// An MS-DOS that does not allow Fail would take it for Abort: there the
// handler ignores the error. Where it allows neither, it aborts whatever the
// answer, and the program's terminate address gives everything back.
TEST_P(BothBuildsTest, DiskErrorsAreFailedByTheProgramNeverAborted) {
    using msdos::critical_allowed::kAll, msdos::critical_allowed::kRetry, msdos::critical_allowed::kIgnore;
    const struct {
        const char* name;
        uint8_t allowed;
    } cases[] = {
        {"all answers allowed", kAll},
        {"Fail not allowed", static_cast<uint8_t>(kRetry | kIgnore)},
        {"neither Fail nor Ignore allowed", kRetry},
        {"no answer but Abort allowed", 0},
    };
    for (const auto& c : cases) {
        for (msdos::Dos::FaultSpan span : {msdos::Dos::FaultSpan::kOnce, msdos::Dos::FaultSpan::kFromThenOn}) {
            SCOPED_TRACE(c.name);
            restart();
            expect_start_up_under_each_failing_call(msdos::Dos::Fault::kDiskError, span, msdos::CriticalAnswer::kAbort,
                                                    c.allowed);
            if (HasFailure()) return;
        }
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
    std::vector<bool> tone_by_program;        // natively: the change came from the program, not a tick
    uint32_t timer_period_ticks = 0;          // counter 0 while the sound driver ran
    std::vector<FarAddress> vectors;
    // The clock moving with the CPU: hardware interrupts taken with CS:IP in
    // the image, and the longest the program worked without waiting.
    uint64_t interrupts_in_program = 0;
    uint64_t busy_ticks = 0;
    uint64_t longest_busy_ticks = 0;
    // The text screen (text_screen() below) in each second of machine time, and at the end.
    std::map<uint64_t, std::string> text_screens;
    std::string text_screen_at_end;
    std::string text_rows_at_end;  // as Shift-JIS, a line a row
};

// The text screen as the CRT shows it: every cell's code and attribute, the
// cursor, and whether the function-key line is shown.
std::string text_screen(pc98::Machine& m) {
    std::string s;
    for (int cell = 0; cell < pc98::kTextCells; ++cell) {
        uint16_t code = m.read16(pc98::text_code_address(cell));
        s += {static_cast<char>(code), static_cast<char>(code >> 8), static_cast<char>(m.read8(pc98::text_attribute_address(cell)))};
    }
    s += std::to_string(m.text_cursor.cell) + (m.text_cursor.shown ? "+" : "-");
    s.push_back(m.console->function_key_line_shown() ? 'K' : 'k');
    return s;
}

// The first cell where two text screens differ, for the message.
std::string first_text_difference(const std::string& a, const std::string& b) {
    size_t at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    if (at >= 3 * static_cast<size_t>(pc98::kTextCells)) return "the cursor or the key line";
    int cell = static_cast<int>(at / 3);
    return "row " + std::to_string(cell / pc98::kTextColumns) + " column " + std::to_string(cell % pc98::kTextColumns);
}

void expect_same_text_screens(const Recording& native, const Recording& image) {
    EXPECT_EQ(native.text_rows_at_end.substr(0, kBanner.size() - 2), kBanner.substr(0, kBanner.size() - 2))
        << "the banner is not on the text screen";
    EXPECT_EQ(image.text_screens.size(), native.text_screens.size());
    for (const auto& [second, shown] : native.text_screens) {
        auto it = image.text_screens.find(second);
        if (it == image.text_screens.end()) {
            ADD_FAILURE() << "no text screen from the image in second " << second;
            continue;
        }
        EXPECT_TRUE(it->second == shown) << "the text screens differ in second " << second << " at "
                                         << first_text_difference(shown, it->second);
    }
    EXPECT_TRUE(image.text_screen_at_end == native.text_screen_at_end)
        << "the text screens differ at the end at " << first_text_difference(native.text_screen_at_end, image.text_screen_at_end);
}

// A scripted session: the arguments, and keys at machine times (ms).
struct Session {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::pair<uint64_t, std::string>> answers;  // typed, then Return
    std::vector<uint64_t> escapes;
};

void PrintTo(const Session& session, std::ostream* out) { *out << session.name; }

// How time reaches the image. At idle: the test clock stands while the CPU
// runs, so every tick comes at the machine's catch-up while the program
// waits, never inside its code. In code: the clock moves with the CPU, a few
// ticks per basic block, in slices of seeded lengths, so that ticks land
// inside compiled code at points that differ from seed to seed.
struct Clocking {
    const char* name;
    uint32_t seed;  // 0: at idle
};

void PrintTo(const Clocking& clocking, std::ostream* out) { *out << clocking.name; }

constexpr uint32_t kLongestSliceBlocks = 64;
// A session runs 0.3 to 1.6 million blocks: one that runs on past this has
// run away, and fails now rather than at the suite's timeout.
constexpr uint64_t kMostBlocks = 20'000'000;
constexpr uint64_t kTicksPerBlock = 2;
// Interrupts taken inside the program's code in any one session moving the
// clock with the CPU: far fewer means ticks no longer land there.
constexpr uint64_t kLeastInterruptsInProgram = 50;

// Bytes of VELMOX.EXE's load module, which lies at PSP + 10h.
size_t image_module_bytes() {
    static const size_t bytes = msdos::read_image(std::string(VELMOX_BINARY_DIR) + "/VELMOX.EXE").load_module.size();
    return bytes;
}

class DifferentialTest : public ProgramTest, public ::testing::WithParamInterface<std::tuple<Session, Clocking>> {
protected:
    const Session& session() const { return std::get<0>(GetParam()); }
    const Clocking& clocking() const { return std::get<1>(GetParam()); }

    // On the moving clock the image's CPU runs slices of 1 to
    // kLongestSliceBlocks blocks, the clock moving kTicksPerBlock for each;
    // the interrupts it takes are counted where they land.
    void watch_the_cpu(Recording& rec) {
        pc98::Cpu& cpu = pc98::machine_cpu(machine());
        const bool moving = clocking().seed != 0;
        auto slices = std::make_shared<std::mt19937>(clocking().seed);
        cpu.before_slice = [this, &cpu, &rec, slices, moving] {
            if (cpu.blocks() > kMostBlocks) throw pc98::MachineFault{"the session ran away"};
            if (!moving) return;
            cpu.slice_blocks = 1 + (*slices)() % kLongestSliceBlocks;
            machine().test_step_ticks = cpu.slice_blocks * kTicksPerBlock;
            rec.busy_ticks += machine().test_step_ticks;
        };
        cpu.interrupt_taken = [this, &rec](FarAddress at) {
            uint32_t module = (uint32_t{dos().psp()} + 0x10) << 4;
            if (pc98::linear(at) >= module && pc98::linear(at) < module + image_module_bytes()) ++rec.interrupts_in_program;
        };
    }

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
        if (which == Build::kImage) watch_the_cpu(rec);
        machine().idle_observers.push_back([&] {
            rec.frames[machine().now() / machine().clock_hz()] = frame();
            rec.text_screens[machine().now() / machine().clock_hz()] = text_screen(machine());
            if ((machine().pic().mask() & 1) == 0) rec.timer_period_ticks = machine().pit().count(0);
            rec.longest_busy_ticks = std::max(rec.longest_busy_ticks, rec.busy_ticks);
            rec.busy_ticks = 0;
        });
        // Natively a tick's handler runs inside the machine's event run; the
        // program's own calls never do.
        machine().beeper->on_event = [&] { rec.tone_by_program.push_back(!machine().in_event_run()); };
        for (const auto& [at, text] : session().answers) answer_at(at, text);
        for (uint64_t at : session().escapes) escape_at(at);
        try {
            rec.status = run(session().arguments);
        } catch (const pc98::MachineFault& fault) {
            ADD_FAILURE() << build_name(which) << ": " << fault.what;
        }
        rec.stdout_bytes = output();
        rec.console_bytes = machine().console->output_log;
        rec.text_screen_at_end = text_screen(machine());
        for (int r = 0; r < pc98::kTextRows; ++r) rec.text_rows_at_end += pc98::text_row_shift_jis(machine(), r) + "\n";
        rec.tones = machine().beeper->events;
        rec.longest_busy_ticks = std::max(rec.longest_busy_ticks, rec.busy_ticks);
        for (int n = 0; n < 256; ++n) rec.vectors.push_back(machine().vector(static_cast<uint8_t>(n)));
        return rec;
    }
};

// The same tone changes in the same order, each within a tick of its native
// moment. On the moving clock the image pays for its work: a cue it starts
// after working starts that much later, on the driver's next step tick. Its
// steps then fall up to two steps (8 ticks, at the turn of the driver's
// 20-tick cycle) from where they fell natively, and the step held across the
// turn moves with them. So there each change may be early by those two steps
// or late by them and the longest the program worked without waiting; and
// within a cue (a run of ticks' changes, none more than two steps after the
// one before) each keeps its native distance from the cue's first to a tick
// and that one step.
void expect_same_tones(const Recording& native, const Recording& image) {
    const int64_t tick = native.timer_period_ticks;
    const bool moving = image.longest_busy_ticks > 0;
    const int64_t early = moving ? 8 * tick : tick;
    const int64_t late = moving ? static_cast<int64_t>(image.longest_busy_ticks) + 9 * tick : tick;
    const int64_t spread = moving ? 5 * tick : tick;
    ASSERT_EQ(native.tone_by_program.size(), native.tones.size());
    bool in_cue = false;
    int64_t cue_lag = 0;
    for (size_t i = 0; i < native.tones.size(); ++i) {
        const pc98::BeeperEvent &n = native.tones[i], &c = image.tones[i];
        EXPECT_EQ(c.on, n.on) << "tone change " << i;
        EXPECT_EQ(c.count, n.count) << "tone change " << i;
        int64_t lag = static_cast<int64_t>(c.tick) - static_cast<int64_t>(n.tick);
        EXPECT_TRUE(lag >= -early && lag <= late) << "tone change " << i << " at " << c.tick << ", natively " << n.tick;
        if (native.tone_by_program[i]) {
            in_cue = false;
            continue;
        }
        if (!in_cue || n.tick - native.tones[i - 1].tick > static_cast<uint64_t>(9 * tick)) {
            in_cue = true;
            cue_lag = lag;
            continue;
        }
        EXPECT_LE(std::abs(lag - cue_lag), spread) << "tone change " << i << " at " << c.tick << ", natively " << n.tick
                                                   << ", out of step with its cue by " << lag - cue_lag;
    }
}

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

    expect_same_text_screens(native, image);

    ASSERT_EQ(image.tones.size(), native.tones.size());
    if (session().arguments.empty() || session().arguments[0] != "-s") {
        ASSERT_GT(native.tones.size(), 2u) << "no cue played";
        ASSERT_GT(native.timer_period_ticks, 0u);
    }
    expect_same_tones(native, image);

    for (int v = 0; v < 256; ++v) {
        EXPECT_TRUE(far_equal(image.vectors[v], native.vectors[v])) << "vector " << v << " at exit";
    }

    if (clocking().seed == 0) {
        EXPECT_EQ(image.interrupts_in_program, 0u);
    } else {
        std::printf("%llu interrupts inside the program's code; it worked up to %.1f ms without waiting\n",
                    static_cast<unsigned long long>(image.interrupts_in_program),
                    image.longest_busy_ticks * 1000.0 / machine().clock_hz());
        EXPECT_GE(image.interrupts_in_program, kLeastInterruptsInProgram) << "ticks no longer land inside the code";
    }
}

std::string differential_name(const ::testing::TestParamInfo<std::tuple<Session, Clocking>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DifferentialTest,
    ::testing::Combine(::testing::Values(
        // A two-second countdown with its cues into overtime, ESC, a second
        // answer cut short by ESC, then the empty answer.
        Session{"CountdownIntoOvertime", {}, {{150, "0:02"}, {5600, "1:00"}, {8300, ""}}, {5200, 7900}},
        Session{"NoteModeFromTheCommandLine", {"-n", "0:03"}, {}, {5500}},
        Session{"ZeroDuration", {}, {{120, "0"}, {2800, ""}}, {2500}}),
                       ::testing::Values(Clocking{"AtIdle", 0}, Clocking{"InCode1", 1}, Clocking{"InCode2", 2},
                                         Clocking{"InCode3", 3})),
    differential_name);

// Silent, the program leaves IRQ 0 masked: no interrupt comes to land in its
// code, so the clock moving with the CPU would only repeat the run at idle.
INSTANTIATE_TEST_SUITE_P(Silent, DifferentialTest,
                         ::testing::Combine(::testing::Values(Session{"SilentAnswerThatIsNoTime",
                                                                      {"-s"},
                                                                      {{200, "abc"}, {3300, ""}},
                                                                      {3000}}),
                                            ::testing::Values(Clocking{"AtIdle", 0})),
                         differential_name);

}  // namespace
