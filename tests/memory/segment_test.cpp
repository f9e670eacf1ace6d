// The segment allocator over an arena that really comes from the simulated
// MS-DOS: headers are read back from machine memory.
#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

#include "memory/segment.h"
#include "support/machine_fixture.h"
#include "support/case_name.h"

namespace {

// Exercises an arena shared from both ends: temporary requests stack upward from arena_start
// without headers, while lasting blocks form a chain from heap_bottom up to arena_end, each led by
// a header of one paragraph (16 bytes). A handle is the segment just after its header, so handle -
// 1 finds the header. The tests compare snapshots from segment_state() with headers read by
// header_at(), and allocator_consistent() walks the whole chain. The amount of free DOS memory has
// to be set before the first request, because that request takes the arena and fixes its size.
struct Header {
    uint16_t in_use, next, owner;
};

// Reads the three header words at offsets 0, 2 and 4. The argument is the header's own segment,
// not a handle: for handle h, pass h - 1.
Header header_at(uint16_t segment) {
    return Header{far_read16(far_address(segment, 0)), far_read16(far_address(segment, 2)),
                  far_read16(far_address(segment, 4))};
}

// Checks the chain and the bounds against everything the allocator promises.
::testing::AssertionResult allocator_consistent() {
    const SegmentState s = segment_state();
    std::ostringstream why;
    // Equality is legal at each step: temp_top meets arena_start with no temporary block,
    // heap_bottom when the middle is used up, and heap_bottom meets arena_end when the chain is
    // empty.
    if (!(s.arena_start <= s.temp_top && s.temp_top <= s.heap_bottom && s.heap_bottom <= s.arena_end)) {
        why << "bounds out of order: start " << s.arena_start << " temp_top " << s.temp_top << " heap_bottom "
            << s.heap_bottom << " end " << s.arena_end;
        return ::testing::AssertionFailure() << why.str();
    }
    // An empty chain has no header to read, hence the first condition. Otherwise the lowest block
    // must be in use, since a free block at the bottom belongs to the middle and heap_bottom
    // should have moved above it.
    if (s.heap_bottom != s.arena_end && header_at(s.heap_bottom).in_use != 1) {
        return ::testing::AssertionFailure() << "block at heap_bottom is not in use";
    }
    // Zero stands for "no free block", the same convention as first_free, so the two compare
    // directly after the walk.
    uint16_t lowest_free = 0;
    bool previous_free = false;
    // Each header's next is the segment of the following header; the topmost block's next is
    // arena_end, which ends the walk.
    for (uint16_t h = s.heap_bottom; h != s.arena_end;) {
        const Header hd = header_at(h);
        if (hd.in_use > 1) return ::testing::AssertionFailure() << "in_use " << hd.in_use << " at " << h;
        // Also what makes the walk finish: next has to rise at each step and may not jump past
        // arena_end, or the loop could circle or miss its end.
        if (hd.next <= h || hd.next > s.arena_end) {
            return ::testing::AssertionFailure() << "chain not ascending at " << h << " (next " << hd.next << ")";
        }
        const bool is_free = hd.in_use == 0;
        // Freeing has to merge neighbours, so two free blocks in a row mean a join was missed.
        if (is_free && previous_free) return ::testing::AssertionFailure() << "two neighbouring free blocks at " << h;
        // The walk runs upward, so the first free block met is the lowest one.
        if (is_free && lowest_free == 0) lowest_free = h;
        previous_free = is_free;
        h = hd.next;
    }
    if (s.first_free != lowest_free) {
        return ::testing::AssertionFailure() << "first_free " << s.first_free << ", lowest free block " << lowest_free;
    }
    return ::testing::AssertionSuccess();
}

// Tests that choose the amount of free DOS memory must do so before calling arena(), which takes
// the arena if it is not there yet.
class SegmentTest : public MachineTest {
protected:
    // Takes the arena through a temporary request of nothing.
    SegmentState arena() {
        // A zero-byte request succeeds and takes the arena but leaves temp_top at arena_start, so
        // the returned state is that of an empty arena.
        uint16_t segment = 0;
        EXPECT_EQ(temp_alloc(0, &segment), 0);
        return segment_state();
    }
};

// --- the arena ---------------------------------------------------------------

struct ArenaCase {
    // Paragraphs that MS-DOS has free before the first request.
    uint16_t dos_free;
    // Expected arena size. Above 256 free paragraphs, 256 stay with DOS: 300 gives 44 and 257
    // gives 1. At 256 or fewer the arena takes them all.
    uint16_t arena_paragraphs;
};

class ArenaSizeTest : public SegmentTest, public ::testing::WithParamInterface<ArenaCase> {};

TEST_P(ArenaSizeTest, LeavesTheReserveToDosWhenThereIsMoreThanIt) {
    dos().set_free_paragraphs(GetParam().dos_free);
    EXPECT_EQ(segment_state().arena_start, 0);  // nothing taken before the first request
    const SegmentState s = arena();
    EXPECT_NE(s.arena_start, 0);
    EXPECT_EQ(s.arena_end - s.arena_start, GetParam().arena_paragraphs);
    EXPECT_EQ(s.temp_top, s.arena_start);
    EXPECT_EQ(s.heap_bottom, s.arena_end);
    EXPECT_EQ(s.first_free, 0);
    // The arena is a block that MS-DOS gave out: it can be given back.
    Registers r{};
    // INT 21h function 49h frees the block whose segment is in ES; carry set on return would mean
    // that DOS does not accept arena_start as the start of a block.
    r.set_ah(0x49);
    r.es = s.arena_start;
    interrupt_call(0x21, r);
    EXPECT_FALSE(r.carry());
}

INSTANTIATE_TEST_SUITE_P(DosFree, ArenaSizeTest,
                         ::testing::Values(ArenaCase{300, 44}, ArenaCase{200, 200}, ArenaCase{256, 256},
                                           ArenaCase{257, 1}, ArenaCase{5000, 4744}),
                         [](const auto& info) { return "DosFree" + std::to_string(info.param.dos_free); });

TEST_F(SegmentTest, ArenaIsTakenOnceAndKept) {
    const SegmentState first = arena();
    ASSERT_NE(seg_alloc(100), 0);
    EXPECT_EQ(segment_state().arena_start, first.arena_start);
    EXPECT_EQ(segment_state().arena_end, first.arena_end);
    EXPECT_EQ(dos().fault_calls[msdos::Dos::Fault::kAllocate], 2);  // the size query and the one allocation
}

TEST_F(SegmentTest, NoMemoryFromDosFailsAndTheNextRequestTriesAgain) {
    // The size query is MS-DOS's first allocation call, the real request its second.
    dos().inject_fault(msdos::Dos::Fault::kAllocate, 2);
    // Set before a request that fails, to show that failure clears the tag just as success does.
    owner_tag = kOwnerVoiceBuffer;
    EXPECT_EQ(seg_alloc(64), 0);
    EXPECT_EQ(owner_tag, 0);
    EXPECT_EQ(segment_state().arena_start, 0);
    EXPECT_EQ(segment_state().arena_end, 0);

    const SegmentHandle h = seg_alloc(64);
    EXPECT_NE(h, 0);
    // 64 bytes are 4 paragraphs; with the header the block takes 5, so the header is at arena_end
    // - 5 and the handle one above it.
    EXPECT_EQ(h, segment_state().arena_end - 4);
}

TEST_F(SegmentTest, TempAllocWithoutDosMemoryReportsNoMemory) {
    dos().inject_fault(msdos::Dos::Fault::kAllocate, 2);
    // An arbitrary marker: a failed request must leave the caller's variable as it was.
    uint16_t segment = 0x1234;
    EXPECT_EQ(temp_alloc(16, &segment), kResultNoMemory);
    EXPECT_EQ(segment, 0x1234);
    EXPECT_EQ(segment_state().arena_start, 0);
    EXPECT_EQ(temp_alloc(16, &segment), 0);
    EXPECT_EQ(segment, segment_state().arena_start);
}

// --- lasting blocks ----------------------------------------------------------

TEST_F(SegmentTest, FirstBlocksComeFromTheTopWithTheirHeaders) {
    const SegmentState s = arena();
    owner_tag = kOwnerPatterns;
    const SegmentHandle a = seg_alloc(16);
    const SegmentHandle b = seg_alloc(16);
    // One paragraph of data plus one of header: the first block's header is at arena_end - 2, the
    // second's at arena_end - 4.
    EXPECT_EQ(a, s.arena_end - 1);
    EXPECT_EQ(b, s.arena_end - 3);
    const Header ha = header_at(a - 1), hb = header_at(b - 1);
    EXPECT_EQ(ha.in_use, 1);
    EXPECT_EQ(ha.next, s.arena_end);
    EXPECT_EQ(ha.owner, kOwnerPatterns);
    EXPECT_EQ(hb.in_use, 1);
    EXPECT_EQ(hb.next, a - 1);
    EXPECT_EQ(hb.owner, 0);  // the tag applies to one allocation only
    EXPECT_EQ(segment_state().heap_bottom, b - 1);
    EXPECT_TRUE(allocator_consistent());
}

struct RoundingCase {
    uint16_t bytes;
    uint16_t paragraphs;
};

class RoundingTest : public SegmentTest, public ::testing::WithParamInterface<RoundingCase> {};

TEST_P(RoundingTest, BytesAreRoundedUpToParagraphsWithoutOverflow) {
    const SegmentState s = arena();
    const SegmentHandle h = seg_alloc(GetParam().bytes);
    ASSERT_NE(h, 0);
    // The extra paragraph is the header. The sizes from 65521 up are the critical ones: adding 15
    // before dividing by 16 would wrap in 16 bits and give 0 instead of 4096.
    EXPECT_EQ(s.arena_end - segment_state().heap_bottom, GetParam().paragraphs + 1);
    EXPECT_EQ(h, segment_state().heap_bottom + 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundingTest,
                         ::testing::Values(RoundingCase{1, 1}, RoundingCase{16, 1}, RoundingCase{17, 2},
                                           RoundingCase{9216, 576}, RoundingCase{65520, 4095},
                                           RoundingCase{65521, 4096}, RoundingCase{65535, 4096}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.bytes); });

TEST_F(SegmentTest, ZeroSizedRequestsFail) {
    // The arena is taken first, so that the comparison at the end sees only what the failed
    // requests changed.
    const SegmentState before = arena();
    owner_tag = kOwnerMemberStream;
    EXPECT_EQ(seg_alloc(0), 0);
    EXPECT_EQ(owner_tag, 0);
    owner_tag = kOwnerMemberStream;
    EXPECT_EQ(seg_alloc_paragraphs(0), 0);
    EXPECT_EQ(owner_tag, 0);
    EXPECT_TRUE(segment_state() == before);
}

TEST_F(SegmentTest, WholeArenaRequestFailsAndOneLessFillsIt) {
    dos().set_free_paragraphs(1000);
    const SegmentState s = arena();
    // With 1000 paragraphs free the arena has 744. A request for 744 needs 745 with its header and
    // fails; 743 fits exactly.
    const uint16_t room = static_cast<uint16_t>(s.arena_end - s.temp_top);
    EXPECT_EQ(seg_alloc_paragraphs(room), 0);
    // Adding the header to 0xFFFF wraps to 0 in 16 bits, which must not pass for a request that
    // fits.
    EXPECT_EQ(seg_alloc_paragraphs(0xFFFF), 0);
    EXPECT_TRUE(segment_state() == s);

    const SegmentHandle h = seg_alloc_paragraphs(static_cast<uint16_t>(room - 1));
    // The block's header lies on arena_start itself, so nothing is left between temp_top and
    // heap_bottom.
    EXPECT_EQ(h, s.arena_start + 1);
    EXPECT_EQ(segment_state().heap_bottom, segment_state().temp_top);
    uint16_t segment = 0;
    EXPECT_EQ(temp_alloc(1, &segment), kResultNoMemory);
    // A request of nothing needs no room, so it succeeds even in a full arena.
    EXPECT_EQ(temp_alloc(0, &segment), 0);
    EXPECT_EQ(seg_alloc(1), 0);
    EXPECT_TRUE(allocator_consistent());
}

TEST_F(SegmentTest, RequestBelowTheTemporaryAreaFails) {
    dos().set_free_paragraphs(1000);
    const SegmentState s = arena();
    uint16_t segment = 0;
    ASSERT_EQ(temp_alloc(100 * 16, &segment), 0);
    // The temporary block holds 100 of the 744 paragraphs, leaving 644: a request for 644 lacks
    // room for its header, 643 brings heap_bottom down exactly to temp_top.
    const uint16_t room = static_cast<uint16_t>(s.arena_end - s.arena_start - 100);
    const SegmentState before = segment_state();
    EXPECT_EQ(seg_alloc_paragraphs(room), 0);
    EXPECT_TRUE(segment_state() == before);
    EXPECT_NE(seg_alloc_paragraphs(static_cast<uint16_t>(room - 1)), 0);
    EXPECT_EQ(segment_state().heap_bottom, segment_state().temp_top);
}

TEST_F(SegmentTest, OwnerTagIsBackToZeroAfterEveryAllocation) {
    dos().set_free_paragraphs(600);
    const SegmentState s = arena();
    const uint16_t room = static_cast<uint16_t>(s.arena_end - s.temp_top);
    struct Request {
        uint16_t paragraphs;
        bool succeeds;
    };
    // The arena has 344 paragraphs. The successful requests use 11 and 6 with their headers,
    // leaving 327, so the last one, 334 plus a header, cannot fit.
    const Request requests[] = {{10, true}, {0, false}, {room, false}, {5, true}, {static_cast<uint16_t>(room - 10), false}};
    for (const Request& r : requests) {
        owner_tag = kOwnerEffectBuffer;
        const SegmentHandle h = seg_alloc_paragraphs(r.paragraphs);
        EXPECT_EQ(h != 0, r.succeeds) << r.paragraphs;
        EXPECT_EQ(owner_tag, 0) << r.paragraphs;
        if (h != 0) {
            EXPECT_EQ(header_at(h - 1).owner, kOwnerEffectBuffer);
        }
    }
}

// --- freeing and merging -----------------------------------------------------

class ChainTest : public SegmentTest {
protected:
    // Five blocks of 10 paragraphs in a small arena; block[0] is the topmost,
    // block[4] at heap_bottom.
    void SetUp() override {
        SegmentTest::SetUp();
        dos().set_free_paragraphs(1000);
        // Taken before any block exists, so s describes the empty chain and can be compared with
        // the state after everything is freed.
        s = arena();
        for (SegmentHandle& b : block) {
            // Each block spans 11 paragraphs with its header, so the headers lie at arena_end -
            // 11, - 22, - 33, - 44 and - 55.
            b = seg_alloc_paragraphs(10);
            ASSERT_NE(b, 0);
        }
    }
    static uint16_t header(SegmentHandle h) { return static_cast<uint16_t>(h - 1); }
    SegmentState s{};
    SegmentHandle block[5]{};
};

TEST_F(ChainTest, FreeingBetweenTwoFreeBlocksLeavesOneBlockSpanningAllThree) {
    seg_free(block[1]);
    seg_free(block[3]);
    // first_free names the lowest free block, not the one freed first or last.
    EXPECT_EQ(segment_state().first_free, header(block[3]));
    EXPECT_TRUE(allocator_consistent());

    seg_free(block[2]);
    EXPECT_TRUE(allocator_consistent());
    EXPECT_EQ(segment_state().first_free, header(block[3]));
    // The lowest header of the three survives and now spans to block[0]; the two headers above it
    // have become usable space.
    EXPECT_EQ(header_at(header(block[3])).next, header(block[0]));
    EXPECT_EQ(header_at(header(block[4])).next, header(block[3]));

    // The joined block is one free block of 32 usable paragraphs.
    EXPECT_EQ(seg_alloc_paragraphs(32), block[3]);
    EXPECT_EQ(segment_state().first_free, 0);
    EXPECT_TRUE(allocator_consistent());
}

TEST_F(ChainTest, FreeingJoinsWithTheFreeBlockBelowOrAbove) {
    seg_free(block[2]);
    seg_free(block[1]);  // the free one lies below it
    // The lower block's header stays and takes over the next of the block just freed, so
    // first_free does not move.
    EXPECT_EQ(header_at(header(block[2])).next, header(block[0]));
    EXPECT_EQ(segment_state().first_free, header(block[2]));
    EXPECT_TRUE(allocator_consistent());

    seg_free(block[3]);  // the free one lies above it
    // Here the block just freed is the lower one: its header absorbs the free block above, and
    // first_free moves down to it.
    EXPECT_EQ(header_at(header(block[3])).next, header(block[0]));
    EXPECT_EQ(segment_state().first_free, header(block[3]));
    EXPECT_TRUE(allocator_consistent());
}

TEST_F(ChainTest, FreeingTheTopmostBlockJoinsWithTheFreeBlockBelow) {
    seg_free(block[1]);
    seg_free(block[0]);
    // The join reaches the end of the arena, so the surviving header must carry the end-of-chain
    // value.
    EXPECT_EQ(header_at(header(block[1])).next, s.arena_end);
    EXPECT_EQ(segment_state().first_free, header(block[1]));
    EXPECT_TRUE(allocator_consistent());
}

TEST_F(ChainTest, FreeingTheLowestBlockGivesItAndTheFreeBlockAboveToTheMiddle) {
    seg_free(block[3]);
    const SegmentState before = segment_state();
    uint16_t segment = 0;
    // One paragraph more than the gap. block[3] is free, but block[4] below it is in use, so its
    // space is still closed to temporary requests.
    EXPECT_EQ(temp_alloc(static_cast<uint16_t>((before.heap_bottom - before.temp_top + 1) * 16), &segment),
              kResultNoMemory);

    seg_free(block[4]);
    // The two lowest blocks leave the chain together, which also removes the only free block and
    // so resets first_free to 0.
    EXPECT_EQ(segment_state().heap_bottom, header(block[2]));
    EXPECT_EQ(segment_state().first_free, 0);
    EXPECT_TRUE(allocator_consistent());
    // Everything up to block[2]'s header now serves temporary requests.
    const uint16_t gap = static_cast<uint16_t>(header(block[2]) - segment_state().temp_top);
    EXPECT_EQ(temp_alloc(static_cast<uint16_t>(gap * 16), &segment), 0);
    EXPECT_EQ(segment_state().temp_top, segment_state().heap_bottom);
}

TEST_F(ChainTest, FreeingTheLowestBlockFindsFirstFreeAgainHigherUp) {
    seg_free(block[1]);
    seg_free(block[3]);
    // This removes block[3], which first_free named, from the chain along with block[4]. The
    // search for a new lowest free block has to pass block[2], in use, to reach block[1].
    seg_free(block[4]);
    EXPECT_EQ(segment_state().heap_bottom, header(block[2]));
    EXPECT_EQ(segment_state().first_free, header(block[1]));
    EXPECT_TRUE(allocator_consistent());
}

TEST_F(ChainTest, FreeingEverythingEmptiesTheChain) {
    // Freed from the top down, each block joins the free one above it, until the last, at
    // heap_bottom, returns the whole chain to the middle.
    for (SegmentHandle b : block) seg_free(b);
    EXPECT_TRUE(segment_state() == s);
}

TEST_F(ChainTest, HandlesThatAreNotBlocksInUseAreIgnored) {
    seg_free(block[2]);
    const SegmentState before = segment_state();
    seg_free(block[2]);                      // already free
    seg_free(0);                             // no block
    // This value equals heap_bottom; taken as a handle, its header would be one paragraph below
    // the chain.
    seg_free(header(block[4]));              // below the chain
    seg_free(static_cast<SegmentHandle>(s.arena_start + 1));  // in the temporary area
    EXPECT_TRUE(segment_state() == before);
    // The second free of block[2] must not have changed its link or joined it with a block in use.
    EXPECT_EQ(header_at(header(block[2])).next, header(block[1]));
    EXPECT_TRUE(allocator_consistent());

    seg_free(block[4]);
    seg_free(block[4]);  // now below the chain
    EXPECT_EQ(segment_state().heap_bottom, header(block[3]));
    EXPECT_TRUE(allocator_consistent());
}

TEST_F(ChainTest, FirstFitStartsAtTheLowestFreeBlockAndFallsBackToTheBottom) {
    seg_free(block[1]);
    seg_free(block[3]);
    // An exact fit in the lowest free block uses it up, so first_free has to advance to the next
    // free one.
    EXPECT_EQ(seg_alloc_paragraphs(10), block[3]);
    EXPECT_EQ(segment_state().first_free, header(block[1]));
    // No free block holds 11 paragraphs, so the block is placed below the chain: 12 paragraphs
    // with its header, putting the handle 11 below the old heap_bottom.
    EXPECT_EQ(seg_alloc_paragraphs(11), header(block[4]) - 11);  // too big for block[1]
    EXPECT_EQ(segment_state().first_free, header(block[1]));
    EXPECT_EQ(seg_alloc_paragraphs(10), block[1]);
    EXPECT_EQ(segment_state().first_free, 0);
    EXPECT_TRUE(allocator_consistent());
}

// A free block of 10 usable paragraphs (11 with its header) meets smaller requests.
struct FitCase {
    uint16_t request;
    // A request for 9 uses 10 of the 11 paragraphs; the one left could hold a header but no data,
    // so it stays with the block. A request for 8 leaves 2, enough for a free block of one usable
    // paragraph.
    bool taken_whole;
};

class FitTest : public ChainTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitTest, ABlockOneParagraphTooBigIsTakenWholeTwoOrMoreAreSplit) {
    seg_free(block[2]);
    const uint16_t h = header(block[2]);
    const uint16_t request = GetParam().request;
    // The request gets the low end of the free block, so the handle is the same whether or not the
    // block is split.
    EXPECT_EQ(seg_alloc_paragraphs(request), block[2]);
    if (GetParam().taken_whole) {
        EXPECT_EQ(header_at(h).next, header(block[1]));
        EXPECT_EQ(segment_state().first_free, 0);
    } else {
        // Header of the remainder: for a request of 8 it is h + 9, leaving 2 paragraphs up to
        // block[1]'s header.
        const uint16_t rest = static_cast<uint16_t>(h + request + 1);
        EXPECT_EQ(header_at(h).next, rest);
        EXPECT_EQ(header_at(rest).in_use, 0);
        EXPECT_EQ(header_at(rest).next, header(block[1]));
        EXPECT_EQ(segment_state().first_free, rest);
    }
    // The request was met inside the chain, so its lower end must not move.
    EXPECT_EQ(segment_state().heap_bottom, header(block[4]));
    EXPECT_TRUE(allocator_consistent());
}

INSTANTIATE_TEST_SUITE_P(Leftover, FitTest,
                         ::testing::Values(FitCase{10, true}, FitCase{9, true}, FitCase{8, false},
                                           FitCase{1, false}),
                         [](const auto& info) { return "Request" + std::to_string(info.param.request); });

// --- temporary blocks --------------------------------------------------------

TEST_F(SegmentTest, TemporaryBlocksStackFromTheBottom) {
    const SegmentState s = arena();
    uint16_t a = 0, b = 0;
    // 33 bytes round up to 3 paragraphs, and with no header the next temporary block starts
    // directly at arena_start + 3.
    ASSERT_EQ(temp_alloc(33, &a), 0);
    ASSERT_EQ(temp_alloc(16, &b), 0);
    EXPECT_EQ(a, s.arena_start);
    EXPECT_EQ(b, s.arena_start + 3);
    EXPECT_EQ(segment_state().temp_top, s.arena_start + 4);

    // Releasing sets temp_top back to the given segment, so blocks are released newest first or
    // all at once through an older one.
    temp_release(b);
    EXPECT_EQ(segment_state().temp_top, b);
    temp_release(a);
    EXPECT_EQ(segment_state().temp_top, s.arena_start);

    ASSERT_EQ(temp_alloc(33, &a), 0);
    ASSERT_EQ(temp_alloc(16, &b), 0);
    temp_release(a);  // the first one alone releases both
    EXPECT_EQ(segment_state().temp_top, s.arena_start);
    EXPECT_TRUE(segment_state() == s);
}

TEST_F(SegmentTest, TemporaryRequestDoesNotReachIntoTheChain) {
    dos().set_free_paragraphs(800);
    arena();
    const SegmentHandle top = seg_alloc_paragraphs(100);
    const SegmentHandle middle = seg_alloc_paragraphs(100);
    const SegmentHandle bottom = seg_alloc_paragraphs(100);
    ASSERT_NE(top, 0);
    ASSERT_NE(bottom, 0);
    seg_free(middle);  // free, but inside the chain
    const SegmentState before = segment_state();
    // The arena has 544 paragraphs and the three blocks take 303, so the gap is 241. One byte over
    // 241 * 16 rounds up to 242 paragraphs and fails.
    const uint16_t gap = static_cast<uint16_t>(before.heap_bottom - before.temp_top);
    uint16_t segment = 0;
    EXPECT_EQ(temp_alloc(static_cast<uint16_t>(gap * 16 + 1), &segment), kResultNoMemory);
    EXPECT_TRUE(segment_state() == before);
    // The largest request rounds to 4096 paragraphs and must fail without the rounding wrapping to
    // a small number.
    EXPECT_EQ(temp_alloc(0xFFFF, &segment), kResultNoMemory);
    EXPECT_TRUE(segment_state() == before);
    EXPECT_EQ(temp_alloc(static_cast<uint16_t>(gap * 16), &segment), 0);
    EXPECT_EQ(segment, before.temp_top);
    EXPECT_EQ(segment_state().temp_top, before.heap_bottom);
    // The temporary area now touches the chain: no lasting block can go below it.
    EXPECT_EQ(seg_alloc_paragraphs(101), 0);
    EXPECT_EQ(seg_alloc_paragraphs(100), middle);
}

// --- a long random run -------------------------------------------------------

TEST_F(SegmentTest, RandomAllocationsAndFreesKeepTheChainSound) {
    // An arena of 3000 paragraphs, small enough against blocks of up to 200 that requests also run
    // into a full arena.
    dos().set_free_paragraphs(3000 + 256);
    const SegmentState empty = arena();
    // Values are reduced with % rather than a standard distribution, whose results may differ
    // between libraries, so a failing step can be repeated.
    std::mt19937 random(20240517u);  // the engine's output is fixed by the standard
    struct Live {
        SegmentHandle handle;
        uint16_t paragraphs;
        uint8_t stamp;
    };
    std::vector<Live> live;
    // Segments of the temporary blocks still held, oldest first, in the order in which they are
    // stacked.
    std::vector<uint16_t> temps;
    uint8_t next_stamp = 1;

    for (int step = 0; step < 4000; ++step) {
        // Of 100 rolls, 50 allocate, 40 free, 5 take a temporary block and 5 release one or all of
        // them.
        const uint32_t roll = random() % 100;
        if (roll < 50) {
            const uint16_t paragraphs = static_cast<uint16_t>(1 + random() % 200);
            owner_tag = static_cast<uint16_t>(random() % 10);
            const SegmentHandle h = seg_alloc_paragraphs(paragraphs);
            // Checked before looking at the result, because the tag must be cleared on failure
            // too.
            ASSERT_EQ(owner_tag, 0);
            if (h != 0) {
                // Stamp the first and last byte: a later overlap shows as a changed stamp.
                const uint8_t stamp = next_stamp++;
                far_write8(far_address(h, 0), stamp);
                // The block's last byte is offset 15 of its last paragraph: for h = 0x2000 and 3
                // paragraphs, 0x2002:000F.
                far_write8(far_address(static_cast<uint16_t>(h + paragraphs - 1), 15), stamp);
                live.push_back(Live{h, paragraphs, stamp});
            }
        } else if (roll < 90) {
            if (!live.empty()) {
                const size_t i = random() % live.size();
                seg_free(live[i].handle);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
            }
        } else if (roll < 95) {
            uint16_t segment = 0;
            const uint16_t bytes = static_cast<uint16_t>(random() % 4000);
            const SegmentState before = segment_state();
            if (temp_alloc(bytes, &segment) == 0) {
                ASSERT_EQ(segment, before.temp_top);
                temps.push_back(segment);
            } else {
                // A refused temporary request must leave all bounds as they were; the arena
                // already exists, so not even that can change.
                ASSERT_TRUE(segment_state() == before);
            }
        } else if (!temps.empty()) {
            // Release the newest or, now and then, the whole stack from its first block.
            const size_t keep = random() % 4 == 0 ? 0 : temps.size() - 1;
            temp_release(temps[keep]);
            temps.resize(keep);
        }

        ASSERT_TRUE(allocator_consistent()) << "after step " << step;
        for (const Live& b : live) {
            ASSERT_EQ(header_at(b.handle - 1).in_use, 1) << "step " << step;
            // next - handle is the usable size. It may be one more than requested, because a
            // single leftover paragraph is not split off.
            ASSERT_GE(header_at(b.handle - 1).next - b.handle, b.paragraphs) << "step " << step;
            ASSERT_EQ(far_read8(far_address(b.handle, 0)), b.stamp) << "step " << step;
            ASSERT_EQ(far_read8(far_address(static_cast<uint16_t>(b.handle + b.paragraphs - 1), 15)), b.stamp)
                << "step " << step;
        }
    }

    for (const Live& b : live) seg_free(b.handle);
    // Releasing the oldest temporary block releases the rest, so with the chain also emptied the
    // state must equal the starting one.
    if (!temps.empty()) temp_release(temps.front());
    EXPECT_TRUE(segment_state() == empty);
}

}  // namespace
