// The sound driver: start and finish, the timer it takes over, the tempo and
// the 20-tick cycle of its handler, and the buffers it holds.
#include <algorithm>
#include <cstring>

#include "memory/segment.h"
#include "platform/pc98/beeper.h"
#include "sound/sound.h"
#include "support/machine_fixture.h"
#include "support/case_name.h"

namespace {

// Paragraphs a lasting block takes with its header.
constexpr uint16_t kVoiceBlock = 4096 / 16 + 1;
constexpr uint16_t kEffectBlock = (514 + 15) / 16 + 1;
// MS-DOS keeps this much back when the allocator takes its arena.
constexpr uint16_t kDosReserve = 256;

// The header is the paragraph right before the block, and its word at offset 4 is the owner tag.
uint16_t block_owner(uint16_t segment) { return far_read16(far_address(static_cast<uint16_t>(segment - 1), 4)); }
// The word at offset 2 is the segment where the block ends. With a header at 0x2000 and 0x2022 in
// that word, the result is 0x22 - 1 = 33 paragraphs, the header not counted.
uint16_t block_paragraphs(uint16_t segment) {
    uint16_t header = static_cast<uint16_t>(segment - 1);
    return static_cast<uint16_t>(far_read16(far_address(header, 2)) - header - 1);
}

class SoundDriverTest : public MachineTest, public ::testing::WithParamInterface<bool> {
protected:
    // The clock has to be chosen at power-up, so every test of this class begins on a machine
    // already running at its parameter's speed.
    void SetUp() override {
        pc98::PowerUpOptions options;
        options.fast_clock = GetParam();
        power_up(options);
    }
    bool fast() const { return GetParam(); }
    uint16_t tick_ticks() { return sound_timer_divisor(); }
};

TEST_P(SoundDriverTest, StartTakesTheTimerAtTempo120AndSets2kHz) {
    // Vector and mask are read before the start, since sound_init changes both and the saved
    // copies must equal the old values.
    FarAddress before = machine().vector(0x08);
    uint8_t mask_before = machine().pic().mask();
    ASSERT_EQ(sound_init(0), 0);

    EXPECT_EQ(sound_driver_running(), 1);
    EXPECT_EQ(sound_tempo(), 120);
    // The divisor is the numerator divided by the tempo: 239520 / 120 = 1996 and 294960 / 120 =
    // 2458, about 1 ms per tick on either clock.
    EXPECT_EQ(sound_timer_divisor(), fast() ? 1996 : 2458);
    EXPECT_EQ(sound_rate_numerator(), fast() ? 239520u : 294960u);
    EXPECT_TRUE(far_equal(machine().vector(0x08), handler_address(&sound_tick)));
    EXPECT_TRUE(far_equal(sound_saved_timer_vector(), before));
    EXPECT_EQ(sound_saved_interrupt_mask(), mask_before);
    // Bit 0 of the mask is the timer interrupt. Clearing it lets the ticks through, and the other
    // bits have to stay as they were.
    EXPECT_EQ(machine().pic().mask(), mask_before & ~1);
    EXPECT_EQ(machine().pit().count(0), fast() ? 1996u : 2458u);
    EXPECT_EQ(machine().pit().mode(0), 3);
    // 0x36 selects counter 0 and 0x76 counter 1 of the 8253, both in mode 3 with the low byte of
    // the count written first.
    EXPECT_EQ(writes_to(0x77), (std::vector<uint8_t>{0x36}));
    EXPECT_EQ(writes_to(0x3FDF), (std::vector<uint8_t>{0x76}));
    EXPECT_EQ(machine().pit().count(1), fast() ? 998u : 1229u);
    EXPECT_TRUE(writes_to(0x37).empty());  // the beeper is left as it was
    EXPECT_TRUE(writes_to(0x35).empty());
    EXPECT_TRUE(machine().interrupt_flag());
}

TEST_P(SoundDriverTest, TempoGivesTheDivisorAndReachesTheCounterWithinATick) {
    ASSERT_EQ(sound_init(0), 0);
    struct Row {
        int16_t tempo;
        uint16_t fast_divisor, slow_divisor;
    };
    // The tempo goes down, up and back to 120, so each row has to replace a different divisor.
    // 294960 / 30 = 9832 and 294960 / 240 = 1229.
    for (Row row : {Row{30, 7984, 9832}, Row{240, 998, 1229}, Row{120, 1996, 2458}}) {
        ASSERT_EQ(sound_set_tempo(row.tempo), 0);
        uint16_t divisor = fast() ? row.fast_divisor : row.slow_divisor;
        EXPECT_EQ(sound_timer_divisor(), divisor) << row.tempo;
        EXPECT_EQ(sound_tempo(), row.tempo);
        // The variables change at once, but the handler writes the count to the counter, so ticks
        // must pass before the counter is read. The longest period here, 9832 counts at 2457600
        // Hz, is about 4 ms.
        machine().advance_by_ms(20);  // two periods of the slowest tick
        EXPECT_EQ(machine().pit().count(0), divisor) << row.tempo;
    }
}

TEST_P(SoundDriverTest, TempoOutsideTheRangeIsRefusedAndChangesNothing) {
    ASSERT_EQ(sound_init(0), 0);
    // A tempo other than the starting 120, so that a refused call falling back to the default
    // would be noticed.
    ASSERT_EQ(sound_set_tempo(240), 0);
    // 29 and 241 are the nearest values outside the range of 30 to 240.
    for (int16_t t : {29, 241, 0, -1, -32768, 32767}) {
        EXPECT_EQ(sound_set_tempo(t), -13) << t;
        EXPECT_EQ(sound_tempo(), 240);
        EXPECT_EQ(sound_timer_divisor(), fast() ? 998 : 1229);
    }
}

TEST_P(SoundDriverTest, FinishPutsVectorAndMaskBackAndFreesEveryBuffer) {
    machine().pic().write_data(0x5D);  // some mask other than the power-on one
    FarAddress before = machine().vector(0x08);
    SegmentHandle other = seg_alloc(64);  // somebody else's block survives
    // Taken after the foreign block is allocated and before the driver starts, so equality at the
    // end means that the driver's blocks are gone and this one is not.
    SegmentState with_other = segment_state();
    ASSERT_EQ(sound_init(0), 0);
    // Lets the handler run for a while, so finish is tested on a driver that has been taking
    // interrupts.
    machine().advance_by_ms(50);
    sound_finish();

    EXPECT_EQ(sound_driver_running(), 0);
    EXPECT_TRUE(far_equal(machine().vector(0x08), before));
    EXPECT_EQ(machine().pic().mask(), 0x5D);
    EXPECT_EQ(machine().pit().count(0), fast() ? 1996u : 2458u);  // counter 0 keeps the driver's count
    EXPECT_EQ(segment_state(), with_other);
    EXPECT_EQ(far_read16(far_address(static_cast<uint16_t>(other - 1), 0)), 1);  // still in use
    // The segments must be cleared as well as freed, because a segment left behind would let a
    // second finish free the block again.
    for (int16_t i = 0; i < 3; ++i) EXPECT_EQ(voice_buffer(i).segment, 0);
    for (int16_t i = 0; i < 16; ++i) EXPECT_EQ(effect_buffer(i).segment, 0);
}

INSTANTIATE_TEST_SUITE_P(BothClocks, SoundDriverTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Clock1996800" : "Clock2457600"; });

using SoundTest = MachineTest;

// A size of 0 or below gives the standard 4096 bytes, 256 paragraphs. 100 bytes round up to 7
// paragraphs, as (100 + 15) / 16 = 7.
struct SizeCase {
    int16_t asked;
    uint16_t voice_paragraphs;
};

class VoiceSizeTest : public MachineTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(VoiceSizeTest, BuffersHaveTheirSizesAndOwnerTags) {
    ASSERT_EQ(sound_init(GetParam().asked), 0);
    for (int16_t i = 0; i < 3; ++i) {
        FarAddress b = voice_buffer(i);
        ASSERT_NE(b.segment, 0);
        EXPECT_EQ(b.offset, 0);
        EXPECT_EQ(block_paragraphs(b.segment), GetParam().voice_paragraphs);
        // Voice buffers carry owner tag 8 and effect buffers 9, so the two kinds can be told apart
        // in the heap.
        EXPECT_EQ(block_owner(b.segment), 8);
    }
    for (int16_t i = 0; i < 16; ++i) {
        FarAddress b = effect_buffer(i);
        ASSERT_NE(b.segment, 0);
        EXPECT_EQ(b.offset, 0);
        EXPECT_EQ(block_paragraphs(b.segment), 33);  // 514 bytes
        EXPECT_EQ(block_owner(b.segment), 9);
    }
}

// The number goes through case_number because -5 has a minus sign, which a test name must not
// contain.
INSTANTIATE_TEST_SUITE_P(Sizes, VoiceSizeTest,
                         ::testing::Values(SizeCase{0, 256}, SizeCase{-5, 256}, SizeCase{100, 7}),
                         [](const auto& info) { return "Asked" + case_number(info.param.asked); });

TEST_F(SoundTest, VoiceBuffersAreZeroed) {
    ASSERT_EQ(sound_init(0), 0);
    FarAddress voices[3] = {voice_buffer(0), voice_buffer(1), voice_buffer(2)};
    sound_finish();
    for (FarAddress v : voices) {
        // The blocks have been freed, so this dirties memory that the next start will get. Without
        // it the zeros could simply be left from power-up. A byte every 97 and the very last one
        // are enough to catch a clear that stops short.
        for (uint16_t o = 0; o < 4096; o += 97) far_write8(far_address(v.segment, o), 0xA5);
        far_write8(far_address(v.segment, 4095), 0xA5);
    }
    ASSERT_EQ(sound_init(0), 0);
    for (int16_t i = 0; i < 3; ++i) {
        ASSERT_EQ(voice_buffer(i).segment, voices[i].segment);  // the same blocks come back
        std::vector<uint8_t> bytes(4096);
        far_copy_in(bytes.data(), voice_buffer(i), 4096);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 4096) << i;
    }
}

TEST_F(SoundTest, SecondStartAllocatesNothingAndLeavesTheTimer) {
    ASSERT_EQ(sound_init(0), 0);
    SegmentState after_first = segment_state();
    size_t writes = machine().port_log.size();
    FarAddress saved = sound_saved_timer_vector();
    machine().advance_by_ms(7);
    // Read after the 7 ms and right before the second start. No time passes until it is compared,
    // so a difference would mean that the second start reset the cycle.
    uint16_t ticks = sound_tick_count();

    // Asks for another size on purpose: the running driver keeps its buffers of 4096 bytes and
    // still returns 0.
    EXPECT_EQ(sound_init(100), 0);
    EXPECT_EQ(segment_state(), after_first);
    EXPECT_EQ(sound_music_buffer_size(), 4096);
    EXPECT_EQ(sound_tick_count(), ticks);
    EXPECT_TRUE(far_equal(sound_saved_timer_vector(), saved));  // not our own handler
    for (size_t i = writes; i < machine().port_log.size(); ++i) {
        uint16_t port = machine().port_log[i].port;
        // Only the handler's reload and end of interrupt (each with its pause), on the ticks passed.
        EXPECT_TRUE(port == 0x71 || port == 0x00 || port == 0x5F) << std::hex << port;
    }
}

TEST_F(SoundTest, FinishWithoutStartTouchesNoPortAndNoVector) {
    // The whole vector table is compared, so a restore from a saved vector that was never filled
    // in would be seen.
    std::vector<uint8_t> vectors(machine().ram(), machine().ram() + 1024);
    SegmentState before = segment_state();
    sound_finish();
    EXPECT_TRUE(machine().port_log.empty());
    EXPECT_TRUE(std::equal(vectors.begin(), vectors.end(), machine().ram()));
    EXPECT_EQ(segment_state(), before);
}

// The n-th of the 19 allocations (3 voices, then 16 effects) finds no memory.
class FailedStartTest : public MachineTest, public ::testing::WithParamInterface<int> {};

TEST_P(FailedStartTest, KeepsWhatItGotUntilFinishFreesExactlyThat) {
    int failing = GetParam();
    uint16_t arena = 0;
    // Adds up the blocks before the failing one. For the fifth allocation that is 3 * 257 + 34 =
    // 805 paragraphs, which leaves nothing for the next buffer.
    for (int i = 1; i < failing; ++i) arena = static_cast<uint16_t>(arena + (i <= 3 ? kVoiceBlock : kEffectBlock));
    dos().set_free_paragraphs(static_cast<uint16_t>(kDosReserve + arena));
    std::vector<uint8_t> vectors(machine().ram(), machine().ram() + 1024);

    EXPECT_EQ(sound_init(0), -8);
    EXPECT_EQ(sound_driver_running(), 0);
    EXPECT_EQ(sound_effects_enabled(), 0);
    int held = 0;
    for (int16_t i = 0; i < 3; ++i) held += voice_buffer(i).segment != 0;
    for (int16_t i = 0; i < 16; ++i) held += effect_buffer(i).segment != 0;
    // Buffers obtained before the failure stay in their records, and finish depends on that to
    // find and free them.
    EXPECT_EQ(held, failing - 1);
    // An empty log and an unchanged vector table show that the timer is taken over after the
    // memory is secured, so a failed start leaves the machine alone.
    EXPECT_TRUE(machine().port_log.empty());
    EXPECT_TRUE(std::equal(vectors.begin(), vectors.end(), machine().ram()));

    sound_finish();
    EXPECT_TRUE(machine().port_log.empty());
    SegmentState s = segment_state();
    EXPECT_EQ(s.heap_bottom, s.arena_end);  // every block back, and nothing freed twice
    for (int16_t i = 0; i < 3; ++i) EXPECT_EQ(voice_buffer(i).segment, 0);
    for (int16_t i = 0; i < 16; ++i) EXPECT_EQ(effect_buffer(i).segment, 0);
}

// Range leaves out its upper end, so this runs 1 to 19, one case for each allocation.
INSTANTIATE_TEST_SUITE_P(EachAllocation, FailedStartTest, ::testing::Range(1, 20),
                         [](const auto& info) { return "Allocation" + std::to_string(info.param); });

TEST_F(SoundTest, RetryAfterAFailedStartLosesNoMemory) {
    // The arena fits the driver's 19 blocks exactly, 1315 paragraphs. The blocker takes 16 and a
    // header, so 1298 remain: three voices and 15 effects fit, and the last effect does not.
    dos().set_free_paragraphs(static_cast<uint16_t>(kDosReserve + 3 * kVoiceBlock + 16 * kEffectBlock));
    SegmentHandle blocker = seg_alloc(16 * 16);  // takes the room of the last effect buffers
    ASSERT_NE(blocker, 0);
    EXPECT_EQ(sound_init(0), -8);
    seg_free(blocker);
    EXPECT_EQ(sound_init(0), 0);  // would fail if the first attempt's buffers were still held twice
    sound_finish();
    SegmentState s = segment_state();
    EXPECT_EQ(s.heap_bottom, s.arena_end);
}

// Counts MS-DOS calls made while the handler runs.
int dos_calls = 0;
// The previous vector is kept at file level because the handler is a plain function without any
// context passed to it.
FarAddress dos_before{};
void counting_dos(Registers& r) {
    ++dos_calls;
    // Passing the call on keeps MS-DOS working as before, so counting does not change what is
    // measured.
    interrupt_chain(dos_before, r);
}

TEST_F(SoundTest, HandlerEndsEveryInterruptItselfAndNeverCallsDos) {
    ASSERT_EQ(sound_init(0), 0);
    dos_before = machine().vector(0x21);
    machine().set_vector(0x21, handler_address(&counting_dos));
    dos_calls = 0;
    // The counter runs from power-up, so the test works with the difference.
    uint32_t eoi_before = machine().pic().end_of_interrupt_count;
    uint16_t divisor = sound_timer_divisor();
    uint64_t start = machine().now();
    // Half a period past the thousandth tick keeps the end well between two interrupts. The bounds
    // of 1000 and 1001 then hold wherever inside a period the test began.
    machine().advance_to(start + uint64_t{divisor} * 1000 + divisor / 2);

    // The old handler would send an end of interrupt of its own.
    EXPECT_GE(machine().pic().end_of_interrupt_count - eoi_before, 1000u);
    EXPECT_LE(machine().pic().end_of_interrupt_count - eoi_before, 1001u);
    // Zero means that no interrupt is still marked as being served. One without its end of
    // interrupt would stay in service and hold back the later ticks.
    EXPECT_EQ(machine().pic().in_service(), 0);
    EXPECT_EQ(dos_calls, 0);
    // The count is the place in the cycle, 0 to 19, and not a total, so it stays below 20 after a
    // thousand ticks.
    EXPECT_LT(sound_tick_count(), 20);
}

}  // namespace
