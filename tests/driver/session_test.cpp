// Whole timing sessions on the simulated machine with scripted keys: what a
// speaker sees (digits and colours) and hears (the beeper).
#include "support/program_run.h"
#include "support/case_name.h"
#include "support/program_text.h"

#include <algorithm>

#include "platform/pc98/beeper.h"
#include "platform/pc98/display.h"

namespace {

// Runs whole countdowns by scheduling keys at simulated times and then letting run() play the
// program to its end. Keys must be scheduled before run(), which returns only when the program has
// ended. record_samples() has to be called before the run too, so that samples fills with the
// shown times and colours while the program works. The usual script is an answer, an ESC to end
// the countdown, and an empty answer to leave the prompt that follows. Afterwards the tests
// compare samples, the beeper's events and the number of prompts in the output.
class SessionTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        record_samples();
    }
    // Searches the event history of the machine, not the beeper's present state, so a cue that has
    // already ended still counts.
    bool beeper_ever_on() {
        for (const pc98::BeeperEvent& e : machine().beeper->events) {
            if (e.on) return true;
        }
        return false;
    }
};

struct AnswerCase {
    const char* typed;
    const char* first_shown;  // nullptr: refused and asked again
};

class AnswerTest : public SessionTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, TypedAnswerGivesItsDuration) {
    const AnswerCase& c = GetParam();
    answer_at(100, c.typed);
    // A refused answer starts no countdown, so only an accepted one gets an ESC. The empty answer
    // at 900 ms then finds the second prompt in both cases.
    if (c.first_shown) escape_at(500);
    answer_at(900, "");
    EXPECT_EQ(run({"-s"}), 0);
    if (c.first_shown) {
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples.front().time, c.first_shown) << "answer '" << c.typed << "'";
    } else {
        EXPECT_TRUE(samples.empty()) << "answer '" << c.typed << "' was not refused";
    }
    // Asked again both after a session and after a refused answer, then the empty answer ends it.
    EXPECT_EQ(count_of(output(), kPromptStart), 2u) << "answer '" << c.typed << "'";
}

// A number without a colon is minutes, and seconds above 59 carry over: ":90" is 90 seconds, shown
// as 01:30. The limit applies to the total, so 99:59 (5999 seconds) passes while 99:60 (6000) is
// refused. "2000" makes 120000 seconds, more than 16 bits hold, and must still be refused. A
// number stops at the first character that is no digit, so "12:3x" is 12:03 and " 5" is zero,
// which is a valid duration.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerTest,
    ::testing::Values(AnswerCase{"5", "05:00"}, AnswerCase{"1:30", "01:30"}, AnswerCase{":90", "01:30"},
                      AnswerCase{"90", "90:00"}, AnswerCase{"99:59", "99:59"}, AnswerCase{"99:60", nullptr},
                      AnswerCase{"100", nullptr}, AnswerCase{"5:", "05:00"}, AnswerCase{"12:3x", "12:03"},
                      AnswerCase{"1:2:3", "01:02"}, AnswerCase{"123:4", nullptr}, AnswerCase{"99999", nullptr},
                      AnswerCase{"2000", nullptr}, AnswerCase{"0", "00:00"}, AnswerCase{":", "00:00"},
                      AnswerCase{"abc", "00:00"}, AnswerCase{" 5", "00:00"}),
    [](const auto& info) { return case_name(info.param.typed); });

TEST_F(SessionTest, OneSecondCountsDownToTimeUpThenOvertime) {
    install_loose_effects();
    answer_at(100, "0:01");
    escape_at(3500);
    answer_at(4000, "");
    EXPECT_EQ(run({}), 0);
    expect_first_samples({{"00:01", kBlue, kWhite}, {"00:00", kRed, kWhite}, {"00:01", kRed}, {"00:02"}});
    EXPECT_TRUE(beeper_sounded_count(count_for(992))) << "no start cue";
    EXPECT_TRUE(beeper_sounded_count(count_for(4096))) << "no time-up cue";
}

// The first sample is 00:01, still counting, and the second is 00:00 at time-up, where the two
// colours change places.
TEST_F(SessionTest, NoteModeUsesBlackAndWhite) {
    answer_at(100, "0:01");
    escape_at(2500);
    answer_at(3000, "");
    EXPECT_EQ(run({"-n", "-s"}), 0);
    ASSERT_GE(samples.size(), 2u);
    EXPECT_EQ(samples[0].background, kBlack);
    EXPECT_EQ(samples[0].digits, kWhite);
    EXPECT_EQ(samples[1].background, kWhite);
    EXPECT_EQ(samples[1].digits, kBlack);
}

// With nothing to count down, 00:00 is already red in the first sample and the next second is
// overtime. The run never passes from counting to time-up, so only the start cue sounds.
TEST_F(SessionTest, ZeroDurationStartsInTimeUpColoursWithStartCueOnly) {
    install_loose_effects();
    answer_at(100, "0");
    escape_at(3500);
    answer_at(4000, "");
    EXPECT_EQ(run({}), 0);
    ASSERT_GE(samples.size(), 3u);
    EXPECT_EQ(samples[0].time, "00:00");
    EXPECT_EQ(samples[0].background, kRed);
    EXPECT_EQ(samples[1].time, "00:01");
    EXPECT_TRUE(beeper_sounded_count(count_for(992)));
    EXPECT_FALSE(beeper_sounded_count(count_for(4096)));
}

// A clicker's PageDown at the prompt is ROLL DOWN, whose key code goes into
// the answer as on the PC-9801: the answer is then no time. Two BackSpaces
// take the two bytes back out.
TEST_F(SessionTest, AClickerPressAtThePromptMakesTheAnswerNoTime) {
    keys().press_at(ms(100), pc98::Pc98Key::kRollDown);
    answer_at(150, "0:03");
    // This ESC also keeps the first session's overtime short of 00:03. The search below therefore
    // finds the 00:03 that starts the second session.
    escape_at(2500);
    keys().press_at(ms(3000), pc98::Pc98Key::kRollDown);
    keys().press_at(ms(3010), pc98::Pc98Key::kBackspace);
    keys().press_at(ms(3020), pc98::Pc98Key::kBackspace);
    answer_at(3050, "0:03");
    escape_at(4500);
    answer_at(5000, "");
    EXPECT_EQ(run({}), 0);
    expect_first_samples({{"00:00", kRed}, {"00:01"}});
    auto second = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.time == "00:03"; });
    ASSERT_NE(second, samples.end()) << "the second answer, the press taken back, is 0:03";
    EXPECT_EQ(second->background, kBlue);
}

TEST_F(SessionTest, SilentModeCountsTheSameWithoutSound) {
    // The effect list is present here, so the silence can come only from -s and not from a missing
    // file.
    install_loose_effects();
    answer_at(100, "0:01");
    escape_at(2500);
    answer_at(3000, "");
    EXPECT_EQ(run({"-s"}), 0);
    ASSERT_GE(samples.size(), 2u);
    EXPECT_EQ(samples[1].time, "00:00");
    EXPECT_EQ(samples[1].background, kRed);
    EXPECT_FALSE(beeper_ever_on());
}

// The lone "2" means two minutes. No empty answer is scheduled, because a run with a command-line
// time must end with its session.
TEST_F(SessionTest, CommandLineRunNeverPromptsAndEndsAfterEscape) {
    escape_at(1500);
    EXPECT_EQ(run({"-s", "2"}), 0);
    EXPECT_EQ(count_of(output(), kPromptStart), 0u);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples[0].time, "02:00");
    EXPECT_EQ(samples.back().time, "01:59");
}

// printf '0:01\n\033\n\n' | velmox -s: the countdown reads the piped ESC.
TEST_F(SessionTest, PipedEscapeEndsTheCountdown) {
    std::vector<std::string> lines = {"0:01", "\x1b", ""};
    // The lambda keeps its place in next between calls and reads lines by reference, so lines must
    // outlive the run. After the third line it reports the end of the input.
    keys().line_source = [&lines, next = size_t{0}](std::string& line) mutable {
        if (next == lines.size()) return pc98::Keyboard::LineStatus::kEnded;
        line = lines[next++];
        return pc98::Keyboard::LineStatus::kLine;
    };
    // Keys long after, so that a countdown deaf to the pipe still ends.
    escape_at(30000);
    answer_at(31000, "");
    escape_at(32000);
    answer_at(33000, "");
    EXPECT_EQ(run({"-s"}), 0);
    // The ESC is there at the first poll, before the first second is drawn.
    const std::vector<uint8_t> mode_writes = writes_to(0x6A);
    // The session may end before anything is drawn, so samples cannot prove that it took place;
    // the write to the mode port does.
    EXPECT_NE(std::find(mode_writes.begin(), mode_writes.end(), 0x41), mode_writes.end()) << "no session";
    EXPECT_LT(machine().now(), ms(2000)) << "the countdown did not see the piped ESC";
    EXPECT_EQ(count_of(output(), kPromptStart), 2u);
}

// 100 minutes are 6000 seconds, one over the limit of 5999. The argument is dropped without a
// session, and the one prompt shown gets the empty answer.
TEST_F(SessionTest, CommandLineTimeOverTheLimitFallsBackToThePrompt) {
    answer_at(100, "");
    EXPECT_EQ(run({"-s", "100"}), 0);
    EXPECT_EQ(count_of(output(), kPromptStart), 1u);
    EXPECT_TRUE(samples.empty());
}

struct EscapeCase {
    const char* typed;
    uint64_t escape_ms;
};

class EscapeTest : public SessionTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeTest, EscapeEndsTheSessionAtOnceAndAsksAgain) {
    const EscapeCase& c = GetParam();
    uint64_t text_back_at = 0;
    bool was_graphics = false;
    // Graphics are also off before the session, so the return of the text screen counts only once
    // graphics have been seen. Zero stands for "not yet", which keeps the first such moment.
    machine().idle_observers.push_back([&] {
        if (graphics_visible()) was_graphics = true;
        if (was_graphics && !graphics_visible() && text_back_at == 0) text_back_at = machine().now();
    });
    answer_at(100, c.typed);
    escape_at(c.escape_ms);
    answer_at(c.escape_ms + 2000, "");
    EXPECT_EQ(run({"-s"}), 0);
    // The times must agree to the millisecond: a countdown that looked for keys only when the
    // second changes would fail here.
    EXPECT_EQ(text_back_at, ms(c.escape_ms)) << "the session did not end within the second of the ESC";
    EXPECT_EQ(count_of(output(), kPromptStart), 2u);
    EXPECT_TRUE(machine().text_layer_shown);
    EXPECT_FALSE(machine().display->graphics_on());
}

INSTANTIATE_TEST_SUITE_P(Moments, EscapeTest,
                         ::testing::Values(EscapeCase{"0:03", 1500},   // counting down
                                           EscapeCase{"0:02", 2500},   // at time-up
                                           EscapeCase{"0:01", 3700}),  // overtime
                         [](const auto& info) {
                             return case_name(info.param.typed) + "EscapeAt" + std::to_string(info.param.escape_ms);
                         });

// The time-up colours and cue belong to the second 00:00 itself. When the clock passes over it,
// the overtime goes on in the blue of the countdown and without the cue.
TEST_F(SessionTest, ClockJumpingOverZeroSkipsTheTimeUpActions) {
    install_loose_effects();
    bool jumped = false;
    machine().idle_observers.push_back([&] {
        // Overtime shows 00:01 as well, so the flag keeps the jump from being made twice.
        if (!jumped && !samples.empty() && samples.back().time == "00:01") {
            jumped = true;
            machine().advance_by_ms(1000);
        }
    });
    answer_at(100, "0:02");
    escape_at(5500);
    answer_at(6000, "");
    EXPECT_EQ(run({}), 0);
    for (const Sample& s : samples) {
        EXPECT_NE(s.time, "00:00");
        EXPECT_EQ(s.background, kBlue) << s.time;
    }
    EXPECT_FALSE(beeper_sounded_count(count_for(4096)));
}

// The clock counts seconds since 1980: a countdown across a new year, across
// 2^31 seconds (January 2048) or late in the calendar runs as in 1980.
TEST_F(SessionTest, CountdownRunsTheSameAtAnyDate) {
    // Each start lies just before its boundary, so the session crosses it: the 2^31 case begins
    // three seconds short, the year ends two.
    struct Case {
        const char* moment;
        int64_t seconds_since_1980;
    } cases[] = {
        {"1980-01-01 00:00:00", 0},
        {"2047-12-31 23:59:58", 2145916798},
        {"2048-01-19 03:14:05", (int64_t{1} << 31) - 3},
        {"2099-12-31 23:59:58", 3786911998},
        {"2107-12-31 23:59:58", 4039286398},
    };
    // Six samples from 00:05 down to 00:00, then three of overtime before the ESC at 8500 ms.
    const std::vector<std::string> expected = {"00:05", "00:04", "00:03", "00:02", "00:01",
                                               "00:00", "00:01", "00:02", "00:03"};
    for (const Case& c : cases) {
        pc98::PowerUpOptions options;
        options.calendar_at_power_up = c.seconds_since_1980;
        restart(options);
        // Samples of the previous date must go, or times() would return both runs joined.
        samples.clear();
        record_samples();
        answer_at(100, "0:05");
        escape_at(8500);
        answer_at(9000, "");
        EXPECT_EQ(run({"-s"}), 0) << c.moment;
        EXPECT_EQ(times(), expected) << c.moment;
    }
}

TEST_F(SessionTest, OvertimePastNinetyNineMinutesStaysAt9959) {
    bool jumped = false;
    machine().idle_observers.push_back([&] {
        if (!jumped && !samples.empty() && samples.back().time == "00:01") {
            jumped = true;
            // From one second of overtime the jump of 5997 seconds leads to 5998, or 99:58, just
            // below the highest time shown. The ESC at 6005 seconds leaves several more seconds in
            // which the display must hold 99:59.
            machine().advance_by_ms(uint64_t{99 * 60 + 57} * 1000);
        }
    });
    answer_at(100, "0");
    escape_at(uint64_t{100 * 60 + 5} * 1000);
    answer_at(uint64_t{100 * 60 + 6} * 1000, "");
    EXPECT_EQ(run({"-s"}), 0);
    std::vector<std::string> t = times();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t.back(), "99:59");
    // Without this check a run that ended early at 99:59 would pass without having tried the
    // limit.
    EXPECT_GE(machine().now(), ms(uint64_t{100 * 60 + 5} * 1000)) << "the overtime did not pass 100 minutes";
    for (const std::string& s : t) EXPECT_EQ(s.find('?'), std::string::npos) << s;
}

}  // namespace
