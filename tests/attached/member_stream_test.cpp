// Member streams: the buffered reader under them, the run-length rule, the
// descrambling, rewind and skip, and archives cut short.
#include "support/archive_fixture.h"

#include <sstream>

namespace {

using pack::Bytes;

// A header written byte by byte, so that the stored bytes can be any test's.
Bytes raw_member(uint8_t method, uint8_t flags, const Bytes& stored, uint32_t unpacked, uint32_t stored_size) {
    // The method is stored with its complement, and the two sizes go in low byte first: 100
    // becomes 64 00 00 00. The stored size is a parameter of its own, apart from stored.size(), so
    // a header can promise more bytes than the archive holds.
    Bytes out(kMemberHeaderBytes, 0);
    out[kHeaderMethod] = method;
    out[kHeaderMethodCheck] = static_cast<uint8_t>(~method);
    out[kHeaderFlags] = flags;
    // Copies the letter alone; the zero fill of the header ends the name.
    std::memcpy(&out[kHeaderName], "T", 1);
    for (int i = 0; i < 4; ++i) {
        out[kHeaderStoredSize + i] = static_cast<uint8_t>(stored_size >> (8 * i));
        out[kHeaderUnpackedSize + i] = static_cast<uint8_t>(unpacked >> (8 * i));
    }
    out.insert(out.end(), stored.begin(), stored.end());
    return out;
}

class MemberStreamTest : public AttachedTest {
protected:
    // States the true stored size; use open_raw_sized for an archive that is cut short.
    SegmentHandle open_raw(uint8_t method, uint8_t flags, const Bytes& stored, uint32_t unpacked) {
        return open_raw_sized(method, flags, stored, unpacked, static_cast<uint32_t>(stored.size()));
    }
    SegmentHandle open_raw_sized(uint8_t method, uint8_t flags, const Bytes& stored, uint32_t unpacked,
                                 uint32_t stored_size) {
        // Every raw member goes to the same file, so a later open_raw replaces the contents. A
        // stream that must still read the earlier bytes has to be finished first, unless the bytes
        // are the same.
        put_file("T.ARC", raw_member(method, flags, stored, unpacked, stored_size));
        SegmentHandle s = archive_member_open("T", "C:\\T.ARC");
        // A failed open is reported here, but the function still returns 0; the calling test has
        // to stop on that before it uses the stream.
        EXPECT_NE(s, 0) << "status " << archive_status;
        return s;
    }
    SegmentHandle open_shipped(const char* name) {
        std::string image = shipped_image();
        SegmentHandle s = archive_member_open(name, image.c_str());
        EXPECT_NE(s, 0) << name << ", status " << archive_status;
        return s;
    }
};

// Bytes as they lie in the archive and as the reader hands them out. Two equal bytes in a row are
// followed by a count of further copies.
struct RleCase {
    const char* what;
    Bytes stored;
    Bytes delivered;
};

Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }
// Takes the left side by value, so appending to it leaves the caller's bytes unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RunLengthTest : public MemberStreamTest, public ::testing::WithParamInterface<RleCase> {};

TEST_P(RunLengthTest, DeliversTheRunsAndCountsOnlyDataInPosition) {
    const RleCase& c = GetParam();
    for (bool scrambled : {false, true}) {
        // A copy, because scrambling changes the bytes in place and the second pass must start
        // from the plain ones.
        Bytes stored = c.stored;
        if (scrambled) {
            for (uint8_t& b : stored) b = pack::scramble(b, archive_key);  // count bytes too
        }
        SegmentHandle s = open_raw(kMethodRunLength, scrambled ? kMemberFlagScrambled : 0, stored,
                                   static_cast<uint32_t>(c.delivered.size()));
        ASSERT_NE(s, 0);
        EXPECT_EQ(read_member(s), c.delivered) << c.what << (scrambled ? ", scrambled" : "");
        MemberStreamFields f = member_stream_fields(s);
        // Position counts bytes delivered and raw_taken counts bytes used up, count bytes
        // included. For 41 41 03 42 that is 6 delivered and 4 taken.
        EXPECT_EQ(f.position, c.delivered.size()) << c.what;
        EXPECT_EQ(f.raw_taken, c.stored.size()) << c.what;
        EXPECT_EQ(read_member(s), Bytes{}) << "the end stays the end";
        member_close(s);
        EXPECT_TRUE(nothing_held());
    }
}

// In 41 41 03 42 the pair gives two and the count three more, so five 41h and then 42h. The last
// byte is remembered across a run: 41 41 FF gives 2 + 255 = 257, the next 41 pairs with it and
// takes 00 as its count, 258 in all. Likewise 07 07 07 gives 9, and 07 00 one more. A pair at the
// very end has no count and is delivered as it stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunLengthTest,
    ::testing::Values(RleCase{"pair and count 3", {0x41, 0x41, 0x03, 0x42}, repeat(0x41, 5) + Bytes{0x42}},
                      RleCase{"pair and count 0", {0x41, 0x41, 0x00}, repeat(0x41, 2)},
                      RleCase{"zero bytes at the start", {0x00, 0x00, 0x05}, repeat(0x00, 7)},
                      RleCase{"run after a run", {0x41, 0x41, 0xFF, 0x41, 0x00}, repeat(0x41, 258)},
                      RleCase{"pair at the very end", {0x41, 0x42, 0x42}, Bytes{0x41, 0x42, 0x42}},
                      RleCase{"count equal to the byte", {0x07, 0x07, 0x07, 0x07, 0x00}, repeat(0x07, 10)},
                      RleCase{"different bytes", {0x01, 0x02, 0x01}, Bytes{0x01, 0x02, 0x01}}),
    [](const ::testing::TestParamInfo<RleCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(MemberStreamTest, ShippedFontReadsAsTheWholeFontAndStopsThere) {
    SegmentHandle s = open_shipped("VELMOX.BFT");
    ASSERT_NE(s, 0);
    // Installed after the open, so the counts below cover the reading of the data and not the
    // search for the member.
    install_call_log();
    // The font reader's own pattern: the 32-byte header, then glyph by glyph.
    Bytes got = read_member(s, 32, 32);
    while (true) {
        Bytes glyph = read_member(s, 5120, 5120);
        got.insert(got.end(), glyph.begin(), glyph.end());
        // 51232 - 32 = 51200 is exactly ten glyph reads of 5120, so the loop ends on an eleventh
        // that returns nothing.
        if (glyph.size() < 5120) break;
    }
    EXPECT_EQ(got.size(), 51232u);
    EXPECT_EQ(got, shipped_font());
    MemberStreamFields f = member_stream_fields(s);
    EXPECT_EQ(f.position, f.unpacked_size);
    EXPECT_EQ(f.raw_taken, f.stored_size);
    // One MS-DOS read per 512 stored bytes, not one per byte or per request.
    EXPECT_GE(calls_of(0x3F), f.stored_size / 512);
    EXPECT_LE(calls_of(0x3F), f.stored_size / 512 + 1);
    // The log holds nothing but reads: going through a member from front to back needs no move of
    // the file position.
    EXPECT_EQ(calls_of(0x3F), seen_calls.size());
    member_close(s);
    EXPECT_TRUE(nothing_held());
}

// Everything a stream keeps, as one comparable line.
std::string stream_state(SegmentHandle s) {
    MemberStreamFields f = member_stream_fields(s);
    // The member's fields give the handle of the buffered file beneath it. Its left and next_index
    // show a refill made too early or too late even when the bytes delivered agree.
    BufferedFileFields b = buffered_fields(f.file);
    std::ostringstream out;
    out << "position " << f.position << " raw_taken " << f.raw_taken << " run_left " << f.run_left << " last_byte "
        << f.last_byte << " left " << b.left << " next_index " << b.next_index;
    return out.str();
}

// member_read hands out whole stretches of the buffer at once; byte by byte,
// the member's own reader must give the same bytes and leave the same fields,
// with pairs and runs across the 512-byte refills and the end of the member.
TEST_F(MemberStreamTest, ReadsInStretchesMatchTheByteReaderFieldForField) {
    Bytes stored;
    uint32_t x = 12345;
    for (int i = 0; i < 1800; ++i) {
        // A fixed start value makes the same bytes on every run, so a failure can be repeated. The
        // byte is taken from the upper half, because the low bits of such a generator repeat after
        // a short cycle.
        x = x * 1103515245u + 12345u;
        stored.push_back(static_cast<uint8_t>((x >> 16) % 3));  // pairs everywhere, counts 0..2
    }
    stored[510] = stored[511] = 7;  // a pair whose count byte is the first of the next refill
    stored[1022] = 9;
    stored[1023] = 9;
    stored[1024] = 0;
    for (uint8_t method : {kMethodStored, kMethodRunLength}) {
        // 511 and 513 lie on either side of the buffer's 512 bytes, so the ends of the requests
        // drift across the refills; 5120 takes in several refills at once.
        for (uint16_t chunk : {1, 3, 7, 64, 511, 513, 5120}) {
            SegmentHandle bulk = open_raw(method, 0, stored, 0);
            // A second stream on the file that open_raw has just written. The two advance
            // separately, one in bulk and one byte by byte.
            SegmentHandle byte = archive_member_open("T", "C:\\T.ARC");
            ASSERT_NE(bulk, 0);
            ASSERT_NE(byte, 0);
            std::vector<uint8_t> part(chunk);
            for (int round = 0;; ++round) {
                uint16_t got = member_read(bulk, transfer_area(), chunk);
                // Shrinks part to what was delivered, so a short last stretch is compared without
                // leftover bytes behind it.
                part.assign(got, 0);
                far_copy_in(part.data(), transfer_area(), got);
                Bytes want;
                while (want.size() < chunk) {
                    int16_t c = method == kMethodStored ? read_stored(byte) : read_rle(byte);
                    if (c < 0) break;
                    want.push_back(static_cast<uint8_t>(c));
                }
                ASSERT_EQ(Bytes(part.begin(), part.end()), want) << "method " << int{method} << ", chunk " << chunk
                                                                 << ", round " << round;
                // Compared after every request and not just at the end, so a request that stops
                // inside a run must also leave the same run_left and last_byte.
                ASSERT_EQ(stream_state(bulk), stream_state(byte)) << "method " << int{method} << ", chunk " << chunk
                                                                  << ", round " << round;
                // Stops after both comparisons, so the two streams have also agreed on the empty
                // read at the end.
                if (got == 0) break;
            }
            member_close(bulk);
            member_close(byte);
        }
    }
    EXPECT_TRUE(nothing_held());
}

TEST_F(MemberStreamTest, ShippedEffectListGivesItsSizeThenNothing) {
    SegmentHandle s = open_shipped("VELMOX.EFS");
    ASSERT_NE(s, 0);
    // Asking for more than the member holds returns what is there, 1765 of 2000, and the next read
    // returns 0.
    EXPECT_EQ(member_read(s, transfer_area(), 2000), 1765);
    Bytes got(1765);
    far_copy_in(got.data(), transfer_area(), 1765);
    EXPECT_EQ(got, shipped_effects());
    EXPECT_EQ(member_read(s, transfer_area(), 2000), 0);
    member_close(s);
}

TEST_F(MemberStreamTest, RewindGivesTheSameBytesAndPositionAgain) {
    SegmentHandle s = open_shipped("VELMOX.BFT");
    ASSERT_NE(s, 0);
    Bytes first = read_member(s, 100);
    MemberStreamFields before = member_stream_fields(s);
    EXPECT_EQ(member_rewind(s), 0);
    EXPECT_EQ(member_stream_fields(s).position, 0u);
    EXPECT_EQ(read_member(s, 100), first);
    MemberStreamFields after = member_stream_fields(s);
    EXPECT_EQ(after.position, before.position);
    // raw_taken matches as well, so the rewind sets the count of stored bytes back instead of
    // adding the second pass to the first.
    EXPECT_EQ(after.raw_taken, before.raw_taken);
    member_close(s);

    // Rewound inside a run, the rest of the run is not delivered first.
    s = open_raw(kMethodRunLength, 0, {0x41, 0x41, 0x03, 0x42}, 6);
    ASSERT_NE(s, 0);
    // The pair and one of its three further copies, which leaves two copies of the run undelivered
    // when the rewind comes.
    EXPECT_EQ(read_member(s, 3), repeat(0x41, 3));
    member_rewind(s);
    EXPECT_EQ(read_member(s), repeat(0x41, 5) + Bytes{0x42});
    member_close(s);
}

TEST_F(MemberStreamTest, SkipStopsAtTheEndAndReturnsThePosition) {
    SegmentHandle s = open_shipped("VELMOX.BFT");
    ASSERT_NE(s, 0);
    // The result is the position in unpacked bytes, not the distance moved. After the skip to 1000
    // and a read of 4, a skip of 1000000 returns the size, 51232.
    EXPECT_EQ(member_skip(s, 1000), 1000u);
    Bytes font = shipped_font();
    EXPECT_EQ(read_member(s, 4), Bytes(font.begin() + 1000, font.begin() + 1004));
    EXPECT_EQ(member_skip(s, 1000000), 51232u);
    EXPECT_EQ(member_read(s, transfer_area(), 10), 0);
    member_close(s);
}

// A skip over stored bytes passes the buffered ones at once: the fields and
// what follows must be as after taking the same bytes one at a time.
TEST_F(MemberStreamTest, SkipOverStoredBytesLeavesTheFieldsAsReadingByteByByte) {
    Bytes stored;
    // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each block by one, so byte 0 is 0
    // and byte 256 is 1, and an error of a whole block shows.
    for (int i = 0; i < 1300; ++i) stored.push_back(static_cast<uint8_t>(i * 7 + i / 256));
    for (uint8_t flags : {uint8_t{0}, kMemberFlagScrambled}) {
        for (uint32_t count : {0u, 1u, 503u, 504u, 505u, 1100u, 1300u, 5000u}) {
            SegmentHandle skipped = open_raw(kMethodStored, flags, stored, 1300);
            ASSERT_NE(skipped, 0);
            // Skipping 3 first makes the main skip start inside the data. For a count of 1300 the
            // target 1303 is past the end, and the result stays at 1300.
            const uint32_t position = member_skip(skipped, 3);
            EXPECT_EQ(member_skip(skipped, count), std::min<uint32_t>(position + count, 1300));
            // The fields are taken before the rest is read, since that read changes them. The
            // stream is closed before open_raw writes the file again for the second one.
            const MemberStreamFields a = member_stream_fields(skipped);
            const BufferedFileFields af = buffered_fields(a.file);
            const Bytes rest_a = read_member(skipped);
            member_close(skipped);

            SegmentHandle taken = open_raw(kMethodStored, flags, stored, 1300);
            ASSERT_NE(taken, 0);
            // The call in the condition does the reading: 3 + count bytes are taken one at a time,
            // or fewer when the reader returns a negative value at the end.
            for (uint32_t i = 0; i < 3 + count && (flags ? read_descrambled(taken) : read_stored(taken)) >= 0; ++i) {
            }
            const MemberStreamFields b = member_stream_fields(taken);
            const BufferedFileFields bf = buffered_fields(b.file);
            EXPECT_EQ(a.position, b.position) << count;
            EXPECT_EQ(a.raw_taken, b.raw_taken) << count;
            EXPECT_EQ(af.left, bf.left) << count;
            EXPECT_EQ(af.next_index, bf.next_index) << count;
            EXPECT_EQ(rest_a, read_member(taken)) << count;
            member_close(taken);
        }
    }
}

TEST_F(MemberStreamTest, ScrambledStoredBytesReadXoredWithTheKeyAndHalvesExchanged) {
    uint8_t key = archive_key;
    // The XOR comes first and the exchange of halves second: key ^ F0h turns into F0h and then
    // 0Fh, key ^ 12h into 12h and then 21h. Building the bytes from the key makes the expected
    // result independent of its value.
    SegmentHandle s = open_raw(kMethodStored, kMemberFlagScrambled,
                               {key, static_cast<uint8_t>(key ^ 0xF0), static_cast<uint8_t>(key ^ 0x12)}, 3);
    ASSERT_NE(s, 0);
    EXPECT_EQ(member_stream_fields(s).key, key);
    EXPECT_EQ(read_member(s), (Bytes{0x00, 0x0F, 0x21}));
    member_close(s);
}

TEST_F(MemberStreamTest, ArchiveEndingEarlyStopsTheStreamWithPositionAtTheBytesDelivered) {
    // The header promises 100 stored and 1000 unpacked bytes, and the file ends sooner. 10 20 20
    // 04 gives 1 + 2 + 4 = 7 bytes; without the count byte the pair still gives its two, 3 in all.
    struct Case {
        uint8_t method;
        Bytes stored;
        size_t delivered;
    } cases[] = {
        {kMethodStored, repeat(0x33, 40), 40},
        {kMethodRunLength, {0x10, 0x20, 0x20, 0x04}, 7},
        {kMethodRunLength, {0x10, 0x20, 0x20}, 3},
    };
    for (const Case& c : cases) {
        SegmentHandle s = open_raw_sized(c.method, 0, c.stored, 1000, 100);
        ASSERT_NE(s, 0);
        EXPECT_EQ(read_member(s).size(), c.delivered);
        EXPECT_EQ(member_stream_fields(s).position, c.delivered);
        // At the end of a cut archive a skip moves nothing and returns the position already
        // reached.
        EXPECT_EQ(member_skip(s, 50), c.delivered);
        EXPECT_EQ(member_stream_fields(s).raw_taken, c.stored.size());
        member_close(s);
    }
}

class BufferedFileTest : public MemberStreamTest {
protected:
    void SetUp() override {
        MemberStreamTest::SetUp();
        for (int i = 0; i < 2000; ++i) contents_.push_back(static_cast<uint8_t>(i * 7 + i / 256));
        put_file("DATA.BIN", contents_);
        file_ = buffered_open("C:\\DATA.BIN");
        ASSERT_NE(file_, 0);
        uint8_t first[10];
        // Fills the buffer with bytes 0 to 511 and uses ten, so the tests start at position 10
        // with 502 bytes left. The log is installed after this read and starts without it.
        ASSERT_EQ(buffered_read(file_, first, 10), 10);
        EXPECT_EQ(Bytes(first, first + 10), Bytes(contents_.begin(), contents_.begin() + 10));
        install_call_log();
    }
    void TearDown() override {
        // SetUp may have stopped before the open succeeded; file_ is then still 0 and there is
        // nothing to close.
        if (file_ != 0) buffered_close(file_);
        EXPECT_TRUE(nothing_held());
    }
    Bytes contents_;
    SegmentHandle file_ = 0;
};

TEST_F(BufferedFileTest, SkipInsideTheBufferMakesNoMsDosCall) {
    EXPECT_EQ(buffered_skip(file_, 100), 0);
    EXPECT_TRUE(seen_calls.empty());
    EXPECT_EQ(buffered_getc(file_), contents_[110]);
    // 10 read, 100 skipped and 1 read make 111 bytes used of the 512.
    EXPECT_EQ(buffered_fields(file_).left, 512 - 111);
}

TEST_F(BufferedFileTest, SkipPastTheBufferIsOneMoveOfTheRest) {
    EXPECT_EQ(buffered_skip(file_, 600), 0);
    ASSERT_EQ(seen_calls.size(), 1u);
    EXPECT_EQ(seen_calls[0].ah, 0x42);
    EXPECT_EQ(seen_calls[0].al, 1);
    // The buffer covers 502 of the 600 bytes, leaving 98. MS-DOS already stands at 512, the end of
    // the buffer, so a relative move (method 1) by 98 arrives at 610.
    EXPECT_EQ((uint32_t{seen_calls[0].cx} << 16) | seen_calls[0].dx, 98u);
    EXPECT_EQ(buffered_fields(file_).left, 0);
    EXPECT_EQ(buffered_getc(file_), contents_[610]);
}

TEST_F(BufferedFileTest, RefusedMovesReportFailureAndEmptyTheBuffer) {
    dos().inject_fault(msdos::Dos::Fault::kMove, 1);
    EXPECT_EQ(buffered_skip(file_, 600), -1);
    // Left at 0 after a failure, the buffer cannot hand out bytes from the old place; the next
    // successful seek starts afresh.
    EXPECT_EQ(buffered_fields(file_).left, 0);
    dos().inject_fault(msdos::Dos::Fault::kMove, 1);
    EXPECT_EQ(buffered_seek(file_, 0, 0), -1);
    EXPECT_EQ(buffered_fields(file_).left, 0);
    EXPECT_EQ(buffered_seek(file_, 1500, 0), 0);
    EXPECT_EQ(buffered_getc(file_), contents_[1500]);
}

TEST_F(BufferedFileTest, FailedRefillIsTheEndAndTheNextCallReadsAgain) {
    EXPECT_EQ(buffered_seek(file_, 512, 0), 0);
    dos().inject_fault(msdos::Dos::Fault::kRead, 1);
    EXPECT_EQ(buffered_getc(file_), -1);
    // The -1 from a failed refill is not remembered and uses up no byte: the same position is read
    // again and gives byte 512.
    EXPECT_EQ(buffered_getc(file_), contents_[512]);
    // From 513 this goes to 2513, past the 2000 bytes of the file. The move itself succeeds, and
    // the end shows at the next read.
    EXPECT_EQ(buffered_skip(file_, 2000), 0);
    EXPECT_EQ(buffered_getc(file_), -1) << "the end of the file";
    uint8_t none[4];
    EXPECT_EQ(buffered_read(file_, none, 4), 0);
    EXPECT_EQ(buffered_read(file_, none, -1), 0);
}

TEST_F(MemberStreamTest, BufferedOpenOfAMissingFileFreesItsBlock) {
    // Cleared first, so the status checked below must come from this open.
    archive_status = 0;
    EXPECT_EQ(buffered_open("C:\\ABSENT.BIN"), 0);
    EXPECT_EQ(archive_status, kArchiveCannotOpen);
    EXPECT_TRUE(nothing_held());
}

}  // namespace
