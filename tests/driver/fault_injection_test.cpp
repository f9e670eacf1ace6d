// Start-up under failing MS-DOS calls: the n-th allocation, open, read
// (error or short count) or move fails, or every one from the n-th on, for
// every n the start-up reaches, with the data files in the image on drive A:
// and as loose files on C: (a loose font is read without a single move).
// Each time the loader's result is one its callers can read, and nothing is
// left behind: no file open, no temporary block, the vectors and the key
// definitions as before.
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <tuple>

#include "attached/attached.h"
#include "font/bfnt.h"
#include "graphics/pattern.h"
#include "memory/segment.h"
#include "sound/sound.h"
#include "support/case_name.h"
#include "support/program_run.h"

namespace {

using Fault = msdos::Dos::Fault;

enum class Source { kImage, kLoose };
enum class Loader { kFont, kEffects };

const char* fault_name(Fault f) {
    switch (f) {
        case Fault::kAllocate: return "allocate";
        case Fault::kOpen: return "open";
        case Fault::kRead: return "read";
        case Fault::kShortRead: return "short read";
        case Fault::kMove: return "move";
        case Fault::kDiskError: return "disk error";
    }
    return "?";
}

struct WalkCase {
    Loader loader;
    Source source;
    Fault fault;
    // Results the loader may give when the n-th call fails. Success is among
    // them where a failing call can be absorbed: the allocator's first call
    // only asks how much there is, the open of a missing image fails anyway,
    // a member stream refills after a short read, the allocator asks again for
    // its arena at the next request, and a read error inside a
    // member ends it like its end, so a list cut there keeps its whole cues.
    std::set<ResultCode> allowed;
    // Results allowed besides when every call from the n-th on fails: no
    // absorbing a failure by asking again.
    std::set<ResultCode> also_when_persistent = {};
};

std::ostream& operator<<(std::ostream& out, const WalkCase& c) {
    return out << (c.loader == Loader::kFont ? "font" : "effects") << " from "
               << (c.source == Source::kImage ? "image" : "loose file") << ", failing " << fault_name(c.fault);
}

using Span = msdos::Dos::FaultSpan;

const char* span_name(Span s) { return s == Span::kOnce ? "Once" : "FromThenOn"; }

class FaultWalkTest : public ProgramTest, public ::testing::WithParamInterface<std::tuple<WalkCase, Span>> {
protected:
    // A fresh machine with the data where the case wants it.
    void prepare(Source source) {
        power_up();
        make_drive_c();
        std::filesystem::remove(std::filesystem::path(make_drive_c()) / "VELMOX.BFT");
        std::filesystem::remove(std::filesystem::path(make_drive_c()) / "VELMOX.EFS");
        install_image(source == Source::kImage);
        if (source == Source::kLoose) {
            install_loose_font();
            install_loose_effects();
        }
    }

    // The start-up's loading as the driver does it, with the n-th call of
    // `fault` failing (0: none); the loader's result. Checks that nothing
    // leaks on the way.
    ResultCode load(const WalkCase& c, int nth, Span span = Span::kOnce) {
        const FarAddress timer = machine().vector(0x08), file_calls = machine().vector(0x21);
        dos().inject_fault(c.fault, nth, span);
        ResultCode started = 0;
        if (c.loader == Loader::kEffects) {
            started = sound_init(0);
            EXPECT_TRUE(started == 0 || started == kResultNoMemory) << started;
        }
        attached_files_on("A:\\VELMOX.EXE");
        ResultCode result = c.loader == Loader::kFont ? font_load_bfnt("VELMOX.BFT") : effect_load("VELMOX.EFS");
        attached_files_off();
        EXPECT_EQ(dos().open_file_count(), 0);
        EXPECT_TRUE(far_equal(machine().vector(0x21), file_calls));
        EXPECT_EQ(interception_state().hook_depth, 0);
        EXPECT_EQ(interception_state().open_member, 0);
        if (c.loader == Loader::kEffects) {
            // A full load has both cues; anything less must not read as success of nothing.
            if (result == 0) {
                EXPECT_GE(sound_effect_count(), 1);
            }
            sound_finish();
        }
        EXPECT_TRUE(far_equal(machine().vector(0x08), timer));
        EXPECT_TRUE(allocator_clean());
        return result;
    }
};

TEST_P(FaultWalkTest, EveryFailingCallGivesAResultAndLeaksNothing) {
    const auto& [c, span] = GetParam();
    prepare(c.source);
    const ResultCode clean = load(c, 0);
    ASSERT_EQ(clean, c.loader == Loader::kFont ? 10 : 0);
    const int calls = dos().fault_calls[c.fault];
    ASSERT_GT(calls, 0) << c << ": the load makes no such call, so the walk would check nothing";
    bool some_failed = false;
    for (int n = 1; n <= calls; ++n) {
        prepare(c.source);
        ResultCode result = load(c, n, span);
        some_failed = some_failed || result < 0;
        bool allowed = c.allowed.count(result) || (span == Span::kFromThenOn && c.also_when_persistent.count(result));
        EXPECT_TRUE(allowed) << c << ", " << span_name(span) << ": call " << n << " of " << calls
                                             << " gave " << result;
        EXPECT_GE(dos().fault_calls[c.fault], n) << "the walk did not reach call " << n;
        if (c.loader == Loader::kFont && result == 10) {
            EXPECT_EQ(pattern_count_value(), 10);
        }
        if (HasFailure()) break;
    }
    // A fault that every call absorbs would make the walk prove nothing.
    bool failure_expected = std::any_of(c.allowed.begin(), c.allowed.end(), [](ResultCode r) { return r < 0; });
    if (failure_expected) {
        EXPECT_TRUE(some_failed) << c << ": no failing call of " << calls << " showed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, FaultWalkTest,
    ::testing::Combine(::testing::Values(
        WalkCase{Loader::kFont, Source::kImage, Fault::kAllocate, {10, kResultNoMemory, kResultCannotOpen}},
        WalkCase{Loader::kFont, Source::kImage, Fault::kOpen, {kResultCannotOpen}},
        WalkCase{Loader::kFont, Source::kImage, Fault::kRead, {kResultBadData, kResultCannotOpen}},
        WalkCase{Loader::kFont, Source::kImage, Fault::kShortRead, {10}},
        WalkCase{Loader::kFont, Source::kImage, Fault::kMove, {kResultBadData, kResultCannotOpen}},
        WalkCase{Loader::kFont, Source::kLoose, Fault::kAllocate, {10}, {kResultNoMemory}},
        WalkCase{Loader::kFont, Source::kLoose, Fault::kOpen, {10, kResultCannotOpen}},
        WalkCase{Loader::kFont, Source::kLoose, Fault::kRead, {-msdos::kAccessDenied, kResultBadData}},
        WalkCase{Loader::kFont, Source::kLoose, Fault::kShortRead, {kResultBadData}},
        WalkCase{Loader::kEffects, Source::kImage, Fault::kAllocate, {0, kResultNoMemory, kResultCannotOpen, kResultNoData}},
        WalkCase{Loader::kEffects, Source::kImage, Fault::kOpen, {kResultCannotOpen}},
        WalkCase{Loader::kEffects, Source::kImage, Fault::kRead, {0, kResultNoData, kResultCannotOpen}},
        WalkCase{Loader::kEffects, Source::kImage, Fault::kShortRead, {0}},
        WalkCase{Loader::kEffects, Source::kImage, Fault::kMove, {kResultNoData, kResultCannotOpen}},
        WalkCase{Loader::kEffects, Source::kLoose, Fault::kAllocate, {0, kResultNoMemory, kResultNoData}},
        WalkCase{Loader::kEffects, Source::kLoose, Fault::kOpen, {0, kResultCannotOpen}},
        WalkCase{Loader::kEffects, Source::kLoose, Fault::kRead, {kResultNoData}},
        WalkCase{Loader::kEffects, Source::kLoose, Fault::kShortRead, {0, kResultNoData}},
        WalkCase{Loader::kEffects, Source::kLoose, Fault::kMove, {kResultNoData}}),
        ::testing::Values(Span::kOnce, Span::kFromThenOn)),
    [](const auto& info) {
        std::ostringstream text;
        text << std::get<0>(info.param);
        return case_words(text.str()) + "_" + span_name(std::get<1>(info.param));
    });

// The whole program under each failing call of its start-up: either the
// prompt and status 0, or the font-missing message and status 1; the
// resource check after every run covers handles, vectors, key definitions
// and the allocator.
class ProgramFaultTest : public ProgramTest, public ::testing::WithParamInterface<std::tuple<Fault, Span>> {};

TEST_P(ProgramFaultTest, StartUpUnderEveryFailingCall) {
    const auto [fault, span] = GetParam();
    SCOPED_TRACE(std::string(fault_name(fault)) + ", " + span_name(span));
    expect_start_up_under_each_failing_call(fault, span);
}

INSTANTIATE_TEST_SUITE_P(StartUp, ProgramFaultTest,
                         ::testing::Combine(::testing::Values(Fault::kAllocate, Fault::kOpen, Fault::kRead,
                                                              Fault::kShortRead, Fault::kMove),
                                            ::testing::Values(Span::kOnce, Span::kFromThenOn)),
                         [](const auto& info) {
                             return case_words(fault_name(std::get<0>(info.param))) + "_" +
                                    span_name(std::get<1>(info.param));
                         });

}  // namespace
