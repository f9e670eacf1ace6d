// Runs the whole program on the simulated machine, as a user would start it:
// VELMOX.EXE on drive A:, the current folder on drive C:, scripted keys on
// the test clock; and reads back what a speaker sees and hears.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/pc98/keyboard.h"
#include "support/machine_fixture.h"

namespace host {
class DigitReader;
}

// The digits as the screen shows them, read with the built font.
const host::DigitReader& digit_reader();

// Which build of the system a run starts: the native one on the simulated
// platform, or the real VELMOX.EXE on the machine's CPU core.
enum class Build { kNative, kImage };
const char* build_name(Build build);
inline void PrintTo(Build build, std::ostream* os) { *os << build_name(build); }

class ProgramTest : public MachineTest {
protected:
    void SetUp() override;
    Build build = Build::kNative;

    // A fresh machine of the given kind, as SetUp leaves one: an empty drive
    // C: and the image on drive A:.
    void restart(const pc98::PowerUpOptions& options = {});
    // Drive A: holds a copy of the built VELMOX.EXE (or nothing).
    void install_image(bool present = true);
    // Loose data files in the current folder (drive C:).
    void install_loose_font();
    void install_loose_effects();

    // Runs velmox with these arguments; the exit status.
    int run(const std::vector<std::string>& arguments);

    pc98::Keyboard& keys() { return *machine().keyboard; }
    uint64_t ms(uint64_t milliseconds) const;
    // Types `text` and Return at the given time.
    void answer_at(uint64_t milliseconds, const std::string& text);
    void escape_at(uint64_t milliseconds);

    // What stands on the screen: "05:00", with '?' for a cell that shows no
    // digit of the font and ' ' for an empty cell.
    std::string shown_time();
    // Hardware palette entry as 4-bit levels R, G, B.
    std::vector<int> hardware_colour(int index);
    bool graphics_visible();

    // After every run (called by run()): no file left open when the process
    // ended, the vector table as before the run (22h-24h come back from the
    // prefix), the key definitions given back, the interception off, the
    // sound driver stopped and the allocator's invariants holding.
    void expect_resources_clean();
    // The same for the allocator alone: no temporary block held, the chain of
    // lasting blocks intact, and only the pattern store's blocks still taken.
    static ::testing::AssertionResult allocator_clean();
    // The real image: MS-DOS's chain of memory blocks intact when the program
    // ended, and every block of the process free afterwards.
    ::testing::AssertionResult arena_clean();
    // A test that leaves something behind on purpose turns the check off.
    bool check_resources = true;

    // Everything the program wrote to standard output.
    std::string output() { return dos().stdout_log; }

    // The start-up once to count the calls of this kind, then on a fresh
    // machine once with each of them failing: every run ends either at the
    // prompt with status 0 or with the font message and status 1; or, for a
    // disk error that MS-DOS lets be answered with neither Fail nor Ignore,
    // aborted by MS-DOS with nothing left taken, and a further run goes well.
    // `own_answer` is what MS-DOS's own critical-error handler would answer;
    // the program's must answer every such error before it gets there, with
    // an answer among those MS-DOS allows (`allowed`, AH bits 3-5).
    void expect_start_up_under_each_failing_call(
        msdos::Dos::Fault fault, msdos::Dos::FaultSpan span = msdos::Dos::FaultSpan::kOnce,
        msdos::CriticalAnswer own_answer = msdos::CriticalAnswer::kFail,
        uint8_t allowed = msdos::critical_allowed::kAll);

    // On the same machine: the program starts again, counts down a second
    // with its timer ticking and sounds its time-up cue.
    void expect_a_further_run_starts();

    // The beeper sounded this count (tone = clock / count) at some moment.
    bool beeper_sounded_count(uint32_t count);
    // 4096 Hz is only in the time-up cue, 992 Hz only in the start cue.
    uint32_t count_for(uint32_t hz) { return machine().clock_hz() / hz; }

    // Samples taken at every wait of the program while the graphics display
    // is on and the screen changed: the time shown and colours 0 and 15.
    struct Sample {
        uint64_t tick;
        std::string time;
        std::vector<int> background;
        std::vector<int> digits;
    };
    std::vector<Sample> samples;
    void record_samples();
    // A row of what the samples must show, from the first on: the time, and
    // the colours where given (an empty one is not checked).
    struct Shown {
        std::string time;
        std::vector<int> background = {};
        std::vector<int> digits = {};
    };
    void expect_first_samples(const std::vector<Shown>& rows);
    // The samples' times, in order.
    std::vector<std::string> times() const {
        std::vector<std::string> out;
        for (const Sample& s : samples) out.push_back(s.time);
        return out;
    }

private:
    std::string drive_a_;
    // Taken when run() starts, and at the program's exit call.
    std::vector<FarAddress> vectors_before_;
    std::vector<uint8_t> keys_before_;
    int files_open_at_exit_ = 0;
    std::string arena_at_exit_;  // what was wrong with the block chain at the exit call
    msdos::Dos* exit_watched_ = nullptr;
};
