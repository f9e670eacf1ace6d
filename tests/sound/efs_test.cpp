// The effect list loader and the shipped list.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "memory/segment.h"
#include "sound/sound.h"
#include "support/machine_fixture.h"
#include "support/case_name.h"

namespace {

using Values = std::vector<uint16_t>;

// A block takes its size in 16-byte paragraphs plus one for its header: 4096 / 16 + 1 = 257 for a
// voice.
constexpr uint16_t kVoiceBlock = 4096 / 16 + 1;
// 514 bytes are 257 words, room for 256 values and the closing 0. Rounded up that is 33
// paragraphs, and the header makes 34.
constexpr uint16_t kEffectBlock = (514 + 15) / 16 + 1;
constexpr uint16_t kDosReserve = 256;

// Gives count consecutive numbers without a closing 0, so the caller has to add one if the effect
// is to count.
std::string numbers(int from, int count, const char* separator = "\r\n") {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(from + i) + separator;
    return text;
}

class EfsTest : public MachineTest {
protected:
    // Each call replaces LIST.EFS, while the effects already loaded stay in the driver. Calling it
    // twice therefore tests appending.
    ResultCode load(const std::string& bytes) {
        write_host_file("LIST.EFS", bytes);
        return effect_load("LIST.EFS");
    }
    // The values of record n up to its first 0.
    Values stored(int16_t record) {
        Values out;
        FarAddress at = effect_buffer(record);
        // 257 words are the whole buffer, so the loop stays inside it even if no 0 is found. In
        // that case 257 values come back and the comparison fails.
        for (int i = 0; i < 257; ++i) {
            uint16_t v = far_read16(far_address(at.segment, static_cast<uint16_t>(2 * i)));
            if (v == 0) break;
            out.push_back(v);
        }
        return out;
    }
    // Records count from 0 here, while effect_play counts from 1: record 3 is played as effect 4.
    std::vector<Values> loaded() {
        std::vector<Values> out;
        for (int16_t i = 0; i < sound_effect_count(); ++i) out.push_back(stored(i));
        return out;
    }
    std::vector<uint8_t> all_effect_buffers() {
        std::vector<uint8_t> bytes;
        // Reads all 16 records whether loaded or not, so a stray write past the current count is
        // seen too. Each record needs a buffer, which means after a sound_init that succeeded.
        for (int16_t i = 0; i < 16; ++i) {
            std::vector<uint8_t> b(514);
            far_copy_in(b.data(), effect_buffer(i), 514);
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        return bytes;
    }
    // The first 1024 bytes of memory are the 256 interrupt vectors of 4 bytes each, which is where
    // a write through segment 0 would land.
    std::vector<uint8_t> vector_table() { return std::vector<uint8_t>(machine().ram(), machine().ram() + 1024); }
};

struct ListCase {
    const char* name;
    std::string bytes;
    ResultCode result;
    std::vector<Values> effects;
};

class ListTest : public EfsTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListTest, ScanRulesGiveTheEffects) {
    const ListCase& c = GetParam();
    ASSERT_EQ(sound_init(0), 0);
    // Compared after the load to show that the temporary block for the file is given back, in the
    // refused cases as well as the good ones.
    uint16_t temp_top = segment_state().temp_top;
    EXPECT_EQ(load(c.bytes), c.result);
    EXPECT_EQ(loaded(), c.effects);
    for (size_t i = 0; i < c.effects.size(); ++i) {
        // The closing 0 right behind the values, and the cursor on it.
        FarAddress behind = far_address(effect_buffer(static_cast<int16_t>(i)).segment,
                                        static_cast<uint16_t>(2 * c.effects[i].size()));
        EXPECT_EQ(far_read16(behind), 0);
    }
    EXPECT_EQ(dos().open_file_count(), 0);
    EXPECT_EQ(segment_state().temp_top, temp_top);
}

std::string three_hundred() {
    std::string text;
    for (int i = 1; i <= 300; ++i) text += std::to_string(i) + "\r\n";
    return text + "0\r\n";
}
// Both ends are included. The upper end must stay below 65535, because a 16-bit i would wrap to 0
// there and the loop would not end.
Values range(uint16_t from, uint16_t to) {
    Values v;
    for (uint16_t i = from; i <= to; ++i) v.push_back(i);
    return v;
}

// A list of `length` bytes: a cue well inside the first 64 KiB, and one
// whose separator behind its closing 0 is the list's last byte.
std::string long_list(size_t length) {
    // The first cue sits at offset 20000 and blanks fill the space up to the last six bytes. At
    // 65535 bytes the final blank falls outside the block, so "880 0" has no separator behind its
    // 0 and the second effect stays unclosed. The length must be at least 20012 to hold both cues.
    std::string text(20000, ' ');
    text += "440 0 ";
    const std::string tail = "880 0 ";
    text.resize(length - tail.size(), ' ');
    return text + tail;
}

// A number counts once a separator follows it, so "440 0" at the very end gives -11 and "440
// 0\r\n" gives one effect. Values keep their low 16 bits: 70000 - 65536 = 4464, and 65536 becomes
// 0 and closes an effect. Some literals are split after \xff or \x1a because the digit behind
// would otherwise be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Lists, ListTest,
    ::testing::Values(
        ListCase{"ValueBlankZeroLineEnd", "440 0\r\n", 0, {{440}}},
        ListCase{"ZeroRunsIntoTheEnd", "440 0", -11, {}},
        ListCase{"NoClosingZero", "440\r\n", -11, {}},
        ListCase{"LoneZero", "0 ", 0, {{}}},
        ListCase{"TwoHundredFiftySixthValueCloses", three_hundred(), 0, {range(1, 256), range(257, 300)}},
        ListCase{"SemicolonBehindANumberIsItsSeparator", "1000;2000\r\n0\r\n", 0, {{1000, 2000}}},
        ListCase{"SemicolonAfterABlankOpensAComment", "1000 ;2000\r\n0\r\n", 0, {{1000}}},
        ListCase{"CommentOnTheLastLineWithoutLineFeed", "440\r\n0\r\n; the end", 0, {{440}}},
        ListCase{"ValuesWrapAt16Bits", "70000\r\n0\r\n", 0, {{4464}}},
        ListCase{"65536IsReadAsZeroAndCloses", "100\r\n65536\r\n200\r\n0\r\n", 0, {{100}, {200}}},
        ListCase{"FFByteEndsTheList", "440\r\n0\r\n\xff\r\n880\r\n0\r\n", 0, {{440}}},
        ListCase{"FFByteInsideANumberDropsIt", "440\r\n0\r\n88\xff" "0\r\n0\r\n", 0, {{440}}},
        ListCase{"SignsAndOtherBytesSeparate", "-5\t+6,x7\x1a" "0\x1a", 0, {{5, 6, 7}}},
        ListCase{"Empty", "", -11, {}},
        ListCase{"CommentsOnly", "; nothing\r\n; here\r\n", -11, {}},
        // The block holds at most 65,534 bytes and the end mark: a longer list keeps its first part.
        ListCase{"Of65534BytesLoadsWhole", long_list(65534), 0, {{440}, {880}}},
        ListCase{"Of65535BytesLosesItsLastByte", long_list(65535), 0, {{440}}},
        ListCase{"Of64KiBKeepsItsFirstPart", long_list(65536), 0, {{440}}},
        ListCase{"Of70000BytesKeepsItsFirstPart", long_list(70000), 0, {{440}}},
        ListCase{"Of128KiBKeepsItsFirstPart", long_list(131072), 0, {{440}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EfsTest, SixteenEffectsAtMostAndTheRestIgnored) {
    ASSERT_EQ(sound_init(0), 0);
    std::string text;
    for (int i = 1; i <= 20; ++i) text += std::to_string(100 * i) + "\r\n0\r\n";
    EXPECT_EQ(load(text), 0);
    ASSERT_EQ(sound_effect_count(), 16);
    // Record 15 is the sixteenth effect, 16 * 100 = 1600. The four effects behind it are dropped,
    // yet the load still returns 0.
    EXPECT_EQ(stored(15), Values{1600});

    // Full: nothing is stored, and the call adds no effect.
    std::vector<uint8_t> before = all_effect_buffers();
    // The same code as for a list without a closed effect: -11 means that this call added none,
    // whatever the reason.
    EXPECT_EQ(load("5000\r\n0\r\n"), -11);
    EXPECT_EQ(sound_effect_count(), 16);
    EXPECT_EQ(all_effect_buffers(), before);
    EXPECT_EQ(dos().open_file_count(), 0);
}

TEST_F(EfsTest, SecondLoadAppendsAndAnUnclosedEffectDoesNotCount) {
    ASSERT_EQ(sound_init(0), 0);
    ASSERT_EQ(load("440\r\n0\r\n880\r\n0\r\n"), 0);
    // 1000 is closed and counts. 2000 and 3000 have no 0 behind them, so the call succeeds with
    // the count at 3, and record 3 stays free for the next load.
    ASSERT_EQ(load("1000\r\n0\r\n2000\r\n3000\r\n"), 0);
    EXPECT_EQ(loaded(), (std::vector<Values>{{440}, {880}, {1000}}));
    ASSERT_EQ(load("1500\r\n0\r\n"), 0);  // begins the unclosed record again
    EXPECT_EQ(loaded(), (std::vector<Values>{{440}, {880}, {1000}, {1500}}));
    // The fourth effect is the record that was begun twice, so this shows that the count and the
    // numbers accepted by effect_play agree.
    ASSERT_EQ(effect_play(4), 0);
}

TEST_F(EfsTest, FailuresChangeNothingAndCloseTheFile) {
    ASSERT_EQ(sound_init(0), 0);
    make_drive_c();
    // MS-DOS error 2, file not found, with its sign turned.
    EXPECT_EQ(effect_load("MISSING.EFS"), -2);
    EXPECT_EQ(sound_effect_count(), 0);

    // A failed read scans nothing; a short one what it got.
    std::string list = "440\r\n0\r\n" + numbers(500, 20) + "0\r\n";
    dos().inject_fault(msdos::Dos::Fault::kRead, 1);
    uint16_t temp_top = segment_state().temp_top;
    EXPECT_EQ(load(list), -11);
    EXPECT_EQ(segment_state().temp_top, temp_top);
    EXPECT_EQ(dos().open_file_count(), 0);
    // The fault is set by its place in the running count of calls, so one more than the calls so
    // far picks the next read.
    dos().inject_fault(msdos::Dos::Fault::kShortRead, dos().fault_calls[msdos::Dos::Fault::kShortRead] + 1);
    EXPECT_EQ(load(list), 0);
    // The whole list would also give a second effect, 500 to 519. The short read ends before the
    // closing 0 of that one, so the first effect alone counts.
    EXPECT_EQ(loaded(), (std::vector<Values>{{440}}));
    EXPECT_EQ(dos().open_file_count(), 0);
}

TEST_F(EfsTest, NoRoomForTheBlockGivesMinus8) {
    // Exactly the room for the driver's own buffers: 3 * 257 + 16 * 34 = 1315 paragraphs beside
    // the reserve. sound_init succeeds and leaves nothing for the file's block.
    dos().set_free_paragraphs(static_cast<uint16_t>(kDosReserve + 3 * kVoiceBlock + 16 * kEffectBlock));
    ASSERT_EQ(sound_init(0), 0);  // the arena is now full
    EXPECT_EQ(load("440\r\n0\r\n"), -8);
    EXPECT_EQ(sound_effect_count(), 0);
    EXPECT_EQ(dos().open_file_count(), 0);
}

// sound_init ran out of memory at effect record `first_without`; the loader
// never writes through the records left without a buffer (segment 0 would be
// the interrupt vectors).
class NoBufferTest : public EfsTest, public ::testing::WithParamInterface<int> {};

TEST_P(NoBufferTest, LoadStopsAtTheFirstRecordWithoutABuffer) {
    int first_without = GetParam();
    dos().set_free_paragraphs(
        static_cast<uint16_t>(kDosReserve + 3 * kVoiceBlock + first_without * kEffectBlock + 20));  // room for the list, not for a buffer
    ASSERT_EQ(sound_init(0), -8);
    ASSERT_EQ(effect_buffer(static_cast<int16_t>(first_without)).segment, 0);
    std::vector<uint8_t> vectors = vector_table();

    std::string text;
    for (int i = 1; i <= 5; ++i) text += std::to_string(100 * i) + "\r\n0\r\n";
    // With no buffer at all nothing can be stored, so the answer is -11. With one or three the
    // load keeps that many of the five effects and returns 0.
    EXPECT_EQ(load(text), first_without == 0 ? -11 : 0);
    EXPECT_EQ(sound_effect_count(), std::min(first_without, 5));
    EXPECT_EQ(vector_table(), vectors);
    EXPECT_EQ(dos().open_file_count(), 0);
    // Needed although sound_init failed, because the buffers it did get are still held.
    sound_finish();
}

INSTANTIATE_TEST_SUITE_P(Records, NoBufferTest, ::testing::Values(0, 1, 3),
                         [](const auto& info) { return "Record" + std::to_string(info.param); });

std::string shipped_list() {
    std::ifstream in(std::string(VELMOX_SOURCE_DIR) + "/data/velmox.efs", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(EfsTest, ShippedListHasTheStartAndTimeUpCues) {
    std::string bytes = shipped_list();
    // The exact size and the single 0x1a as last byte catch a file that was cut or changed by an
    // editor.
    ASSERT_EQ(bytes.size(), 1765u);
    EXPECT_EQ(bytes.back(), '\x1a');
    EXPECT_EQ(bytes.find('\x1a'), bytes.size() - 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
        }
    }

    // Three rounds of three tones, 49 values of pause, a single 1024 and 26 more rounds: 9 + 49 +
    // 1 + 78 = 137 values. The playback test relies on the pause being values 9 to 57, counted
    // from 0.
    Values start;
    for (int i = 0; i < 3; ++i) start.insert(start.end(), {1088, 1024, 992});
    start.insert(start.end(), 49, 30720);
    start.push_back(1024);
    for (int i = 0; i < 26; ++i) start.insert(start.end(), {1088, 1024, 992});
    Values time_up;
    // Eight repeats of 15 values make 120.
    for (int i = 0; i < 8; ++i) {
        time_up.insert(time_up.end(),
                       {1024, 1024, 1088, 1024, 1088, 1024, 1088, 1024, 1088, 4096, 3968, 4096, 3968, 4096, 3968});
    }
    ASSERT_EQ(start.size(), 137u);
    ASSERT_EQ(time_up.size(), 120u);

    ASSERT_EQ(sound_init(0), 0);
    EXPECT_EQ(load(bytes), 0);
    EXPECT_EQ(loaded(), (std::vector<Values>{start, time_up}));
}

}  // namespace
