/*
 * Carries out whole runs of the program for the tests: it prepares the drives, starts either build
 * on the simulated MS-DOS, and compares the machine before and after. run() takes a baseline of
 * vectors and key definitions, lets a wrapper round the exit call note open files and the memory
 * chain, then hands both to expect_resources_clean(). Keys are scripted on the machine's clock
 * before run() is called, since run() returns only when the program has ended. What the screen
 * showed is gathered meanwhile by an idle observer into `samples`, which a test compares
 * afterwards.
 */
#include "support/program_run.h"

#include "support/image_run.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "attached/attached.h"
#include "platform/host/terminal/plain_line.h"
#include "memory/segment.h"
#include "platform/msdos/loader.h"
#include "platform/pc98/beeper.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/display.h"
#include "sound/sound.h"
#include "support/program_text.h"

namespace fs = std::filesystem;

const host::DigitReader& digit_reader() {
    // The font is read and parsed on the first call only. If the lambda throws, the static stays
    // uninitialised, so the next call tries again.
    static const host::DigitReader reader = [] {
        std::ifstream in(std::string(VELMOX_BINARY_DIR) + "/velmox.bft", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::optional<host::DigitReader> r = host::DigitReader::from_bfnt(bytes);
        if (!r) throw std::runtime_error("the built font velmox.bft cannot be read");
        return *r;
    }();
    return reader;
}

namespace {

// What is wrong with MS-DOS's chain of memory blocks; empty when it runs
// from the first block to the top of memory.
std::string arena_fault(pc98::Machine& m) {
    uint16_t segment = msdos::kFirstMcb;
    // The bound stops the walk if damaged links lead back to an earlier block, which would
    // otherwise loop for ever.
    for (int blocks = 0; blocks < 4096; ++blocks) {
        uint32_t at = uint32_t{segment} << 4;
        uint8_t type = m.ram()[at];
        if (type != 'M' && type != 'Z') return "no block at " + std::to_string(segment);
        // The block's size is a little-endian count of paragraphs that leaves out its
        // one-paragraph header, hence the extra 1 in the next line: a header at 0200h with size
        // 0010h puts the next header at 0211h.
        uint16_t size = static_cast<uint16_t>(m.ram()[at + 3] | (m.ram()[at + 4] << 8));
        uint32_t next = uint32_t{segment} + size + 1;
        // 'Z' marks the last block. `next` is kept in 32 bits, so a size that runs past FFFFh is
        // reported as it is and cannot wrap round to a plausible end.
        if (type == 'Z') return next == msdos::kMemoryTop ? "" : "the last block ends at " + std::to_string(next);
        segment = static_cast<uint16_t>(next);
    }
    return "the chain does not end";
}

}  // namespace

const char* build_name(Build build) { return build == Build::kNative ? "native" : "image"; }

void ProgramTest::SetUp() {
    MachineTest::SetUp();
    make_drive_c();
    install_image(true);
}

void ProgramTest::restart(const pc98::PowerUpOptions& options) {
    power_up(options);
    make_drive_c();
    install_image(true);
}

// The folder for A: is made once and used again after a restart, but it is mapped on each call
// because the current Dos must be told of it. The old copy goes first: copy_file without an
// overwrite option fails on an existing target, while remove() accepts a missing one.
void ProgramTest::install_image(bool present) {
    if (drive_a_.empty()) drive_a_ = make_temp_folder("velmox-image");
    fs::remove(fs::path(drive_a_) / "VELMOX.EXE");
    if (present) fs::copy_file(std::string(VELMOX_BINARY_DIR) + "/VELMOX.EXE", fs::path(drive_a_) / "VELMOX.EXE");
    dos().map_drive('A', drive_a_);
}

void ProgramTest::install_loose_font() {
    fs::copy_file(std::string(VELMOX_BINARY_DIR) + "/velmox.bft", fs::path(make_drive_c()) / "VELMOX.BFT",
                  fs::copy_options::overwrite_existing);
}

void ProgramTest::install_loose_effects() {
    fs::copy_file(std::string(VELMOX_SOURCE_DIR) + "/data/velmox.efs", fs::path(make_drive_c()) / "VELMOX.EFS",
                  fs::copy_options::overwrite_existing);
}

int ProgramTest::run(const std::vector<std::string>& arguments) {
    // Wrapping the exit call again on a Dos already watched would nest one wrapper inside another,
    // so a second run on it keeps the first.
    if (exit_watched_ != &dos()) {
        // MS-DOS closes what the program left open; count it at the exit call first.
        exit_watched_ = &dos();
        msdos::Function terminate = dos().function(0x4C);
        // The previous handler is captured by value and called last; it must still run, as it is
        // what ends the process.
        dos().set_function(0x4C, [this, terminate](Registers& r) {
            files_open_at_exit_ = dos().open_file_count();
            arena_at_exit_ = arena_fault(machine());
            terminate(r);
        });
    }
    // The baseline belongs to this run alone, so anything a test changes in the vectors or key
    // definitions between runs is not blamed on the program.
    vectors_before_.clear();
    for (int n = 0; n < 256; ++n) vectors_before_.push_back(machine().vector(static_cast<uint8_t>(n)));
    keys_before_ = machine().console->key_table_bytes();
    // A run that ends without reaching function 4Ch must not be judged by what the run before it
    // left here.
    files_open_at_exit_ = 0;
    arena_at_exit_.clear();
    int status = 0;
    if (build == Build::kNative) {
        status = dos().run(&velmox::main, "A:\\VELMOX.EXE", arguments);
    } else {
        // Without a copy on drive A: the image runs from the build, its path
        // on A: as ever, so that it finds no archive there.
        std::string image = (fs::path(drive_a_) / "VELMOX.EXE").string();
        if (!fs::exists(image)) image = std::string(VELMOX_BINARY_DIR) + "/VELMOX.EXE";
        status = run_on_test_cpu(machine(), [&] {
            return msdos::run_image(machine(), dos(), image, "A:\\VELMOX.EXE", arguments);
        });
    }
    // The check comes before the status is returned, so its failures are recorded even when the
    // caller ignores the status.
    if (check_resources) expect_resources_clean();
    return status;
}

// Uses non-fatal expectations throughout, so one run can report several leaks together. The first
// count was taken at the exit call and shows what the program forgot; the second shows what is
// open after the process has ended.
void ProgramTest::expect_resources_clean() {
    EXPECT_EQ(files_open_at_exit_, 0) << "files still open when the program ended";
    EXPECT_EQ(dos().open_file_count(), 0);
    for (int n = 0; n < 256 && n < static_cast<int>(vectors_before_.size()); ++n) {
        FarAddress now = machine().vector(static_cast<uint8_t>(n));
        EXPECT_TRUE(far_equal(now, vectors_before_[n]))
            << "vector " << std::hex << n << " is " << now.segment << ":" << now.offset << ", was "
            << vectors_before_[n].segment << ":" << vectors_before_[n].offset;
    }
    EXPECT_EQ(machine().console->key_table_bytes(), keys_before_) << "key definitions not given back";
    // The image is judged by the chain of memory blocks; the checks further down read variables of
    // the native program, which the image does not use.
    if (build == Build::kImage) {
        EXPECT_TRUE(arena_clean());
        return;
    }
    EXPECT_EQ(interception_state().hook_depth, 0);
    EXPECT_EQ(interception_state().open_member, 0);
    EXPECT_EQ(sound_driver_running(), 0);
    // A process MS-DOS ended mid-call leaves its allocator's bookkeeping in
    // memory that is MS-DOS's again; a new load starts it afresh.
    if (dos().termination() == msdos::Termination::kNormal) {
        EXPECT_TRUE(allocator_clean());
    }
}

::testing::AssertionResult ProgramTest::allocator_clean() {
    // Walks the allocator's own chain. The bounds must stand in the order arena_start, temp_top,
    // heap_bottom, arena_end, with temp_top back at arena_start once no temporary block is held.
    // An arena_start of 0 means no arena was set up, and then the other bounds must be 0 too.
    SegmentState s = segment_state();
    if (s.arena_start == 0) {
        if (s.temp_top == 0 && s.heap_bottom == 0 && s.arena_end == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "bounds set without an arena";
    }
    if (s.temp_top != s.arena_start) {
        return ::testing::AssertionFailure() << "temporary area held up to " << s.temp_top << " from " << s.arena_start;
    }
    if (s.heap_bottom < s.temp_top || s.heap_bottom > s.arena_end) {
        return ::testing::AssertionFailure() << "lasting blocks begin at " << s.heap_bottom << ", outside the arena";
    }
    // A first_free of 0 names no block, so there is nothing to find; otherwise the walk must meet
    // that very segment.
    bool first_free_seen = s.first_free == 0;
    // Each block's header holds three words: in use at 0, the next block's segment at 2, the owner
    // at 4. With heap_bottom equal to arena_end there are no lasting blocks and the loop is
    // skipped.
    for (uint16_t h = s.heap_bottom; h != s.arena_end;) {
        uint16_t in_use = far_read16(far_address(h, 0));
        uint16_t next = far_read16(far_address(h, 2));
        uint16_t owner = far_read16(far_address(h, 4));
        // Links must rise strictly and stay within the arena. This also guarantees that the loop
        // ends: a block linking to itself, or past arena_end, would never bring `h` to the end
        // exactly.
        if (next <= h || next > s.arena_end) {
            return ::testing::AssertionFailure() << "block " << h << " links to " << next;
        }
        if (in_use > 1) return ::testing::AssertionFailure() << "block " << h << " has in-use word " << in_use;
        if (in_use == 1 && owner != kOwnerPatterns) {
            return ::testing::AssertionFailure() << "block " << h << " of owner " << owner << " still taken";
        }
        if (h == s.first_free) {
            if (in_use != 0) return ::testing::AssertionFailure() << "first_free " << h << " is in use";
            first_free_seen = true;
        }
        h = next;
    }
    if (!first_free_seen) return ::testing::AssertionFailure() << "first_free " << s.first_free << " not in the chain";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramTest::arena_clean() {
    // Damage seen at the exit call is reported first, because ending the process changes the chain
    // and could hide where the fault began.
    if (!arena_at_exit_.empty()) return ::testing::AssertionFailure() << "at the exit call: " << arena_at_exit_;
    std::string now = arena_fault(machine());
    if (!now.empty()) return ::testing::AssertionFailure() << "after the exit: " << now;
    // With everything free, one block spans the memory less its own header paragraph. A first
    // block at 0200h and a top of A000h would give 9DFFh. A smaller largest block means something
    // is still taken or the free space is split.
    uint16_t all = static_cast<uint16_t>(msdos::kMemoryTop - msdos::kFirstMcb - 1);
    if (dos().largest_free_block() != all) {
        return ::testing::AssertionFailure() << "after the exit " << dos().largest_free_block() << " of " << all
                                             << " paragraphs are free";
    }
    return ::testing::AssertionSuccess();
}

void ProgramTest::expect_start_up_under_each_failing_call(msdos::Dos::Fault fault, msdos::Dos::FaultSpan span,
                                                          msdos::CriticalAnswer own_answer, uint8_t allowed) {
    // A bare Return at 100 ms answers the prompt and lets the program end with status 0.
    answer_at(100, "");
    // Number 0 makes no call fail; this run only counts them.
    dos().inject_fault(fault, 0);
    ASSERT_EQ(run({}), 0);
    const int calls = dos().fault_calls[fault];
    // Without a single call of this kind the loop below would pass without testing anything.
    ASSERT_GT(calls, 0);
    // Neither Fail nor Ignore: MS-DOS takes any answer for Abort and ends the process itself.
    const bool aborted = fault == msdos::Dos::Fault::kDiskError &&
                         (allowed & (msdos::critical_allowed::kFail | msdos::critical_allowed::kIgnore)) == 0;
    for (int n = 1; n <= calls; ++n) {
        // The restart comes before the keys, answers and fault are set, as these belong to the
        // machine and Dos that the next run uses.
        restart();
        // An aborted run never asks; the answer would go to the run after it.
        if (!aborted) answer_at(100, "");
        dos().own_critical_answer = own_answer;
        dos().critical_answers_allowed = allowed;
        dos().inject_fault(fault, n, span);
        // Taken before the run, since after an Abort the program has no chance to tidy up and the
        // machine must still be as it was.
        const uint8_t mask_before = machine().pic().mask();
        const bool key_line_before = machine().console->function_key_line_shown();
        int status = run({});
        bool font_missing = output().find(kFontMissingStart) != std::string::npos;
        bool prompted = output().find(kPromptStart) != std::string::npos;
        if (aborted) {
            // MS-DOS's return code for an Abort, with the termination a parent reads with 4Dh.
            EXPECT_EQ(status, 0) << "call " << n;
            EXPECT_EQ(dos().termination(), msdos::Termination::kCriticalError) << "call " << n;
            EXPECT_FALSE(font_missing || prompted) << "call " << n << ": the program went on after the Abort";
            EXPECT_EQ(machine().pic().mask(), mask_before) << "call " << n << ": IRQ 0's mask";
            EXPECT_EQ(machine().console->function_key_line_shown(), key_line_before) << "call " << n;
            EXPECT_FALSE(machine().beeper->on()) << "call " << n << ": the beeper left on";
            expect_a_further_run_starts();
        } else {
            // Status and message must agree: a prompt with status 1, or both texts together,
            // fails.
            EXPECT_TRUE((status == 0 && prompted && !font_missing) || (status == 1 && font_missing && !prompted))
                << "call " << n << ": status " << status;
        }
        EXPECT_EQ(dos().own_critical_errors, 0) << "call " << n << ": MS-DOS's own handler was asked";
        // Stops at the first failing call, so its number stands out. HasFailure() covers the whole
        // test, including what run() itself reported.
        if (::testing::Test::HasFailure()) return;
    }
}

void ProgramTest::expect_a_further_run_starts() {
    // The native program's data as a new load of the image finds it.
    if (build == Build::kNative) program_load_reset();
    // Turns the injected error off, or it could strike this run as well.
    dos().inject_fault(msdos::Dos::Fault::kDiskError, 0);
    // The log keeps the aborted run's text, so the search for the prompt starts behind it.
    const size_t shown = output().size();
    // answer_at() and escape_at() count from the machine's time zero, so the present time is
    // turned into milliseconds and the new keys are placed after it.
    const uint64_t now_ms = machine().now() * 1000 / machine().clock_hz();
    // The one-second countdown starts at +1000 ms and has time to run out and sound its cue before
    // Esc at +3500; the bare Return at +4000 then ends the program.
    answer_at(now_ms + 1000, "0:01");
    escape_at(now_ms + 3500);
    answer_at(now_ms + 4000, "");
    const size_t sounded = machine().beeper->events.size();
    EXPECT_EQ(run({}), 0) << "the run after the Abort";
    EXPECT_NE(output().find(kPromptStart, shown), std::string::npos) << "no prompt in the run after the Abort";
    // The cue steps on the driver's ticks: the timer interrupt reached the new run.
    const std::vector<pc98::BeeperEvent>& events = machine().beeper->events;
    // Only events added by this run count. The min() keeps the start within the list should it
    // have become shorter.
    EXPECT_TRUE(std::any_of(events.begin() + static_cast<long>(std::min(sounded, events.size())), events.end(),
                            [&](const pc98::BeeperEvent& e) { return e.on && e.count == count_for(4096); }))
        << "no time-up cue in the run after the Abort";
}

bool ProgramTest::beeper_sounded_count(uint32_t count) {
    for (const pc98::BeeperEvent& e : machine().beeper->events) {
        if (e.on && e.count == count) return true;
    }
    return false;
}

uint64_t ProgramTest::ms(uint64_t milliseconds) const {
    // Multiplies before dividing to keep the fraction: at a clock of 2457600 Hz, 5 ms gives 12288
    // ticks, where dividing first would give 12285.
    return milliseconds * pc98::machine().clock_hz() / 1000;
}

void ProgramTest::answer_at(uint64_t milliseconds, const std::string& text) {
    // Text and Return are set for the same tick, so the text has to be queued first. An empty text
    // leaves just the Return.
    keys().type_text_at(ms(milliseconds), text);
    keys().press_at(ms(milliseconds), pc98::Pc98Key::kReturn);
}

void ProgramTest::escape_at(uint64_t milliseconds) { keys().press_at(ms(milliseconds), pc98::Pc98Key::kEsc); }

std::string ProgramTest::shown_time() { return digit_reader().shown_time(machine()); }

std::vector<int> ProgramTest::hardware_colour(int index) {
    pc98::ColourLevels l = machine().display->shown_levels(index);
    return {l.red, l.green, l.blue};
}

bool ProgramTest::graphics_visible() { return machine().display->graphics_on() && !machine().text_layer_shown; }

void ProgramTest::expect_first_samples(const std::vector<Shown>& rows) {
    // Fatal, because the loop indexes `samples` by row. Further samples beyond the given rows are
    // allowed.
    ASSERT_GE(samples.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(samples[i].time, rows[i].time) << "sample " << i;
        if (!rows[i].background.empty()) {
            EXPECT_EQ(samples[i].background, rows[i].background) << "sample " << i;
        }
        if (!rows[i].digits.empty()) {
            EXPECT_EQ(samples[i].digits, rows[i].digits) << "sample " << i;
        }
    }
}

// Call it before run(); the observer then works at each idle wait. Samples are appended and never
// cleared here, so those of a second run follow the first's.
void ProgramTest::record_samples() {
    machine().idle_observers.push_back([this] {
        if (!graphics_visible()) return;
        Sample s{machine().now(), shown_time(), hardware_colour(0), hardware_colour(15)};
        // Between graphics_start and the first pass the screen is still empty.
        if (s.time == "  :  ") return;
        // The tick is left out of the comparison, as it differs at nearly every wait. Only the
        // latest sample is compared, so a state that returns later is recorded again: 05:00,
        // 05:00, 04:59, 05:00 leaves three samples.
        if (!samples.empty() && samples.back().time == s.time && samples.back().background == s.background &&
            samples.back().digits == s.digits) {
            return;
        }
        samples.push_back(s);
    });
}
