// Finding members of the appended archive: names, where the archive starts
// behind an MS-DOS image, the walk over the headers and its failures.
#include "support/archive_fixture.h"
#include "support/case_name.h"

namespace {

using pack::Bytes;
using pack::Member;
using pack::Method;

// Method::kStored is the default, so the text lies in the archive byte for byte and a test can
// count offsets from its length. complemented_name is left for the caller to set.
Member member(const std::string& name, const std::string& text, Method method = Method::kStored) {
    Member m;
    m.name = name;
    m.method = method;
    m.contents.assign(text.begin(), text.end());
    return m;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An MS-DOS header that gives the image's end through its page counts, padded to that end.
Bytes mz_image(uint16_t pages, uint16_t last_page_bytes, uint32_t end) {
    // end must be at least 6, since the six header bytes are written without a check. The caller
    // also has to make it agree with the page counts: 39 pages with 279 bytes in the last one is
    // 38 * 512 + 279 = 19735.
    Bytes out(end, 0x90);
    out[0] = 'M';
    out[1] = 'Z';
    out[2] = static_cast<uint8_t>(last_page_bytes);
    out[3] = static_cast<uint8_t>(last_page_bytes >> 8);
    out[4] = static_cast<uint8_t>(pages);
    out[5] = static_cast<uint8_t>(pages >> 8);
    return out;
}

// The first part is taken by value, so the caller's copy keeps its bytes and can be joined again,
// as the tests that build a good and a bad file from the same members do.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Both helpers end with nothing_held(), so a file or block left over from one open shows at that
// open and not in a later case of the same loop.
class ArchiveTest : public AttachedTest {
protected:
    // Opens `name`, expecting a failure with `status` that leaves nothing behind.
    void expect_failure(const char* name, const char* path, uint16_t status) {
        // Cleared first, so that a status left by an earlier failure cannot pass for the one
        // expected here.
        archive_status = 0;
        EXPECT_EQ(archive_member_open(name, path), 0) << name << " in " << path;
        EXPECT_EQ(archive_status, status) << name << " in " << path;
        EXPECT_TRUE(nothing_held());
    }
    // Opens `name`, expecting its contents, and closes it again.
    void expect_member(const char* name, const char* path, const Bytes& contents) {
        SegmentHandle s = archive_member_open(name, path);
        // A failed ASSERT leaves this helper but not the test that called it; a caller's loop goes
        // on with its next case.
        ASSERT_NE(s, 0) << name << " in " << path << ", status " << archive_status;
        EXPECT_EQ(read_member(s), contents);
        // The stream has to be closed before the check below, because an open member keeps its
        // file open.
        member_close(s);
        EXPECT_TRUE(nothing_held());
    }
};

// The expected sizes and readers belong to the members of the shipped image and change when that
// image is rebuilt with other data. The three spellings of the first name must lead to the same
// member.
TEST_F(ArchiveTest, ShippedImageOpensEachMemberUnderItsNameInAnyCase) {
    std::string image = shipped_image();
    struct Case {
        const char* name;
        uint32_t unpacked;
        ByteReader reader;
    } cases[] = {
        {"VELMOX.BFT", 51232, ByteReader::kRunLength},
        {"velmox.bft", 51232, ByteReader::kRunLength},
        {"VeLmOx.bFt", 51232, ByteReader::kRunLength},
        {"VELMOX.EFS", 1765, ByteReader::kStored},
    };
    for (const Case& c : cases) {
        SegmentHandle s = archive_member_open(c.name, image.c_str());
        ASSERT_NE(s, 0) << c.name << ", status " << archive_status;
        MemberStreamFields f = member_stream_fields(s);
        EXPECT_EQ(f.unpacked_size, c.unpacked) << c.name;
        EXPECT_EQ(f.next_byte, c.reader) << c.name;
        // Opening a member consumes none of its unpacked bytes, so the position is still 0
        // although the header has been read.
        EXPECT_EQ(f.position, 0u) << c.name;
        EXPECT_EQ(dos().open_file_count(), 1);
        member_close(s);
        EXPECT_TRUE(nothing_held());
    }
}

TEST_F(ArchiveTest, NameWithDriveOrDirectoryOrUnknownNameIsNotFound) {
    std::string image = shipped_image();
    // The image itself opens, so the status is that of a walk that found no match. VELMOX.BF and
    // VELMOX.BFT. are one character shorter and longer than a real member name, which rules out
    // matching by prefix. A drive or directory is compared as part of the name and not stripped.
    for (const char* name : {"A:VELMOX.BFT", "\\VELMOX.BFT", "A:\\VELMOX.EFS", "VELMOX.BF", "VELMOX.BFT.", "NOSUCH.BIN", ""}) {
        expect_failure(name, image.c_str(), kArchiveNoSuchMember);
    }
}

TEST_F(ArchiveTest, NameComparisonFoldsOnlyAsciiLowerCaseLetters) {
    // The unequal single characters lie 20h apart: 7Bh and 5Bh, 60h and 40h, E0h and C0h. A fold
    // that cleared that bit in any byte would call them equal. ABC and ABCD are compared in both
    // orders, because the comparison has to notice the end of either name.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"velmox.bft", "VELMOX.BFT", true},
        {"\x82\x61", "\x82\x41", true},  // a letter after a lead byte is folded too
        {"{", "[", false},               // 7Bh is beside the letters, not one
        {"`", "@", false},
        {"\xE0", "\xC0", false},
        {"ABC", "ABCD", false},
        {"ABCD", "ABC", false},
        {"", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(archive_name_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

// The same two files under names that do or do not end in ".exe": an image
// (program then archive) and an archive alone.
struct PathCase {
    const char* dos_name;
    // The treatment expected from the name alone; both kinds of file are written under the same
    // name whatever this says.
    bool executable;
};

class ArchivePathTest : public ArchiveTest, public ::testing::WithParamInterface<PathCase> {};

// Two files times two kinds of name give four outcomes. The failures matter as much as the
// successes: they show that the suffix decides where reading starts, not a look at the contents.
TEST_P(ArchivePathTest, OnlyAnExeSuffixMakesTheArchiveStartBehindTheImage) {
    const PathCase& c = GetParam();
    std::vector<Member> members = {member("DATA.BIN", "payload")};
    std::string path = std::string("C:\\") + c.dos_name;

    put_file(c.dos_name, pack::build_image(members, archive_key));
    if (c.executable) {
        expect_member("DATA.BIN", path.c_str(), text_bytes("payload"));
    } else {
        // Read from offset 0, the MZ header is a header whose check fails.
        expect_failure("DATA.BIN", path.c_str(), kArchiveDamaged);
    }

    // Replaces the image under the same name. With an .exe suffix the open now looks for an MZ
    // header at offset 0 and finds the archive's first header instead.
    put_file(c.dos_name, pack::build_archive(members, archive_key));
    if (c.executable) {
        expect_failure("DATA.BIN", path.c_str(), kArchiveNoM);
    } else {
        expect_member("DATA.BIN", path.c_str(), text_bytes("payload"));
    }
}

// PROG.EXE.BAK has .EXE inside the name but not at its end, so it counts as a bare archive. The
// names go through case_name because gtest accepts only letters, digits and underscores in the
// name of a case.
INSTANTIATE_TEST_SUITE_P(Suffixes, ArchivePathTest,
                         ::testing::Values(PathCase{"PROG.EXE", true}, PathCase{"prog.exe", true},
                                           PathCase{"Prog.Exe", true}, PathCase{"PROG.EXE.BAK", false},
                                           PathCase{"PROG.COM", false}, PathCase{"PROG", false}),
                         [](const auto& info) { return case_name(info.param.dos_name); });

// The page count includes the last page, and 0 bytes in the last page means a full one: 39 * 512 =
// 19968. In the case of 6 bytes the image is no more than the header fields themselves.
TEST_F(ArchiveTest, ArchiveStartsWhereTheHeaderPagesSayTheImageEnds) {
    struct Case {
        uint16_t pages, last_page_bytes;
        uint32_t image_end;
    } cases[] = {
        {39, 0, 19968},    // last page full
        {39, 279, 19735},  // 38 full pages and 279 bytes
        {1, 6, 6},
    };
    for (const Case& c : cases) {
        Bytes file = concat(mz_image(c.pages, c.last_page_bytes, c.image_end),
                            pack::build_archive({member("A.BIN", "first"), member("B.BIN", "second")}, archive_key));
        put_file("PAGES.EXE", file);
        SegmentHandle s = archive_member_open("B.BIN", "C:\\PAGES.EXE");
        ASSERT_NE(s, 0) << c.pages << " pages, status " << archive_status;
        // The second member's data lies behind its own 32-byte header, the first header and the 5
        // bytes of "first". For the image of 19735 bytes that is 19735 + 69 = 19804, so the offset
        // counts from the start of the file and not of the archive.
        EXPECT_EQ(member_stream_fields(s).data_offset, c.image_end + 32 + 5 + 32);
        EXPECT_EQ(read_member(s), text_bytes("second"));
        member_close(s);
    }
}

// Five bytes are one too few for the header fields, and 31 bytes behind the image are one too few
// for a member header. The short tail counts as the end of the archive, not as damage.
TEST_F(ArchiveTest, BrokenExecutableHeadersAndMissingArchivesFailWithTheirStatus) {
    struct Case {
        Bytes file;
        uint16_t status;
    } cases[] = {
        {{}, kArchiveShortImage},
        {{'M', 'Z', 6, 0, 1}, kArchiveShortImage},
        {{'X', 'Z', 6, 0, 1, 0}, kArchiveNoM},
        {{'M', 'X', 6, 0, 1, 0}, kArchiveNoZ},
        {pack::stub_program(), kArchiveNoSuchMember},  // nothing behind the image
        {concat(pack::stub_program(), Bytes(31, 0)), kArchiveNoSuchMember},
    };
    for (const Case& c : cases) {
        put_file("BROKEN.EXE", c.file);
        expect_failure("A.BIN", "C:\\BROKEN.EXE", c.status);
    }
    // This name was never written, so the open of the file itself fails, before there is a header
    // to judge.
    expect_failure("A.BIN", "C:\\ABSENT.EXE", kArchiveCannotOpen);
}

TEST_F(ArchiveTest, NoMemoryForTheStreamOrItsReaderGivesStatus3AndFreesWhatWasTaken) {
    put_file("A.ARC", pack::build_archive({member("A.BIN", "x")}, archive_key));

    // Room for the stream's block but not for the reader's 512-byte buffer.
    dos().set_free_paragraphs(256 + 8);
    expect_failure("A.BIN", "C:\\A.ARC", kArchiveNoMemory);
    // Without this check the test would also pass if the first allocation had failed, and the
    // release of the stream block after a later failure would go untested.
    EXPECT_NE(segment_state().arena_start, 0) << "the arena was taken, so the stream block was";

    // The first half took the arena, and this half has to meet the very first allocation with no
    // memory at all, so the machine is started again.
    power_up();
    make_drive_c();
    dos().set_free_paragraphs(0);
    expect_failure("A.BIN", "C:\\A.ARC", kArchiveNoMemory);
}

// A member with a plain name stands in front, so one walk has to compare both forms. The second
// half calls archive_find_member directly, since archive_member_open does not hand out the header
// it found.
TEST_F(ArchiveTest, ComplementedNameIsFoundAndDecodedInTheHeader) {
    Member m = member("VELMOX.BFT", "glyphs");
    m.complemented_name = true;
    put_file("C.ARC", pack::build_archive({member("OTHER.BIN", "x"), m}, archive_key));
    expect_member("velmox.bft", "C:\\C.ARC", text_bytes("glyphs"));

    // The tag is set before seg_alloc, and the reader is tied to the stream block before the
    // search, which reads through it. The block and the reader are made by hand here, so they are
    // also released by hand at the end.
    owner_tag = kOwnerMemberStream;
    SegmentHandle s = seg_alloc(kMemberStreamBytes);
    SegmentHandle f = buffered_open("C:\\C.ARC");
    ASSERT_NE(f, 0);
    member_stream_set_file(s, f);
    uint8_t header[kMemberHeaderBytes];
    ASSERT_EQ(archive_find_member("VELMOX.BFT", "C:\\C.ARC", s, header), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(header + kHeaderName), "VELMOX.BFT");
    EXPECT_EQ(header[kHeaderStoredSize], 6) << "the sizes behind the name are not inverted";
    EXPECT_EQ(buffered_getc(f), 'g') << "the reader stands at the member's first data byte";
    buffered_close(f);
    seg_free(s);
}

TEST_F(ArchiveTest, NameFillingAllThirteenBytesEndsAtTheField) {
    for (bool complemented : {false, true}) {
        // The short name is a placeholder that the loop below overwrites in the finished archive.
        // All 13 bytes are then letters and no 0 ends the name inside the field. Changing them
        // leaves the check byte valid, since that covers the method.
        Member m = member("X", "12345");
        m.complemented_name = complemented;
        Bytes file = pack::build_archive({m}, archive_key);
        const char name[] = "ABCDEFGHIJKLM";
        for (int i = 0; i < 13; ++i) {
            // The field is patched in the form the member was built with; a complemented A, for
            // instance, is stored as BEh.
            file[kHeaderName + i] = complemented ? static_cast<uint8_t>(~name[i]) : static_cast<uint8_t>(name[i]);
        }
        put_file("FULL.ARC", file);
        expect_member(name, "C:\\FULL.ARC", text_bytes("12345"));
        // The size field's first byte (5) is not part of the name.
        expect_failure("ABCDEFGHIJKLM\x05", "C:\\FULL.ARC", kArchiveNoSuchMember);
    }
}

TEST_F(ArchiveTest, BadCheckByteStopsTheWalkBeforeALaterMatch) {
    Bytes first = pack::encode_member(member("A.BIN", "aaaa"), archive_key);
    Bytes wanted = pack::encode_member(member("WANTED.BIN", "found"), archive_key);
    put_file("GOOD.ARC", concat(first, wanted));
    // The intact archive is opened first, so the failure below can come from nothing but the one
    // changed byte.
    expect_member("WANTED.BIN", "C:\\GOOD.ARC", text_bytes("found"));

    // The complement of method 0 is FFh. The walk cannot trust the size in a header that fails
    // this check, so it reports damage instead of going on to the next member.
    first[kHeaderMethodCheck] = 0xFE;  // not the complement of method 0
    put_file("BAD.ARC", concat(first, wanted));
    expect_failure("WANTED.BIN", "C:\\BAD.ARC", kArchiveDamaged);
}

// The headers and data take 32 + 4 + 32 + 5 = 73 bytes. The first case stores 73 - 32 + 1 = 42,
// which puts the next header at offset 74. The last two sizes are -32 and -1 when read as signed,
// and a walk that moved back by them could go round for ever.
TEST_F(ArchiveTest, StoredSizeBeyondTheFileOrOfTwoGibibytesEndsTheWalk) {
    Bytes first = pack::encode_member(member("A.BIN", "aaaa"), archive_key);
    Bytes wanted = pack::encode_member(member("WANTED.BIN", "found"), archive_key);
    const Bytes file = concat(first, wanted);
    struct Case {
        uint32_t stored_size;
        const char* what;
    } cases[] = {
        {static_cast<uint32_t>(file.size() - 32 + 1), "one byte past the end"},
        {0x00100000, "a mebibyte past the end"},
        {0x7FFFFFFF, "the longest forward move"},
        {0x80000000, "2^31"},
        {0xFFFFFFE0, "back onto its own header as a signed move"},
        {0xFFFFFFFF, "back one byte as a signed move"},
    };
    install_call_log();
    for (const Case& c : cases) {
        Bytes bad = file;
        // The size is stored low byte first. Each case starts from the intact file, so just these
        // four bytes differ.
        for (int i = 0; i < 4; ++i) bad[kHeaderStoredSize + i] = static_cast<uint8_t>(c.stored_size >> (8 * i));
        put_file("HUGE.ARC", bad);
        // Should the walk go round, every read from the 20th on fails and ends it.
        dos().inject_fault(msdos::Dos::Fault::kRead, 20, msdos::Dos::FaultSpan::kFromThenOn);
        // Cleared after the file is written, so the counts below cover this one open.
        seen_calls.clear();
        expect_failure("WANTED.BIN", "C:\\HUGE.ARC", kArchiveNoSuchMember);
        EXPECT_LE(calls_of(0x3F), 2u) << c.what << ": the walk read headers again";
        // A count MS-DOS would take as a backward move is never passed on.
        EXPECT_EQ(calls_of(0x42), c.stored_size > 0x7FFFFFFF ? 0u : 1u) << c.what;
    }
}

TEST_F(ArchiveTest, MethodTwoIsRefusedWhenFoundAndPassedOverOtherwise) {
    Member odd = member("ODD.BIN", "zz");
    // The cast makes a method number for which there is no reader. The header is otherwise valid,
    // so the status is about the method and not about damage, and it matters only when this member
    // is the one wanted.
    odd.method = static_cast<Method>(2);
    put_file("M2.ARC", pack::build_archive({odd, member("NEXT.BIN", "next")}, archive_key));
    expect_failure("ODD.BIN", "C:\\M2.ARC", kArchiveBadMethod);
    expect_member("NEXT.BIN", "C:\\M2.ARC", text_bytes("next"));
}

TEST_F(ArchiveTest, WalkPassesOverOtherMembersDataWithoutReadingIt) {
    Member big;
    big.name = "BIG.BIN";
    big.contents.assign(10000, 0x55);
    put_file("BIG.ARC", pack::build_archive({big, member("SMALL.BIN", "s")}, archive_key));
    install_call_log();

    // Opened here and not through expect_member, because the calls have to be counted before
    // read_member can add reads of its own.
    SegmentHandle s = archive_member_open("SMALL.BIN", "C:\\BIG.ARC");
    ASSERT_NE(s, 0);
    // One read of 512 (header and 480 data bytes), one move over the other
    // 9,520, one read at the next header.
    EXPECT_EQ(calls_of(0x3F), 2u);
    ASSERT_EQ(calls_of(0x42), 1u);
    for (const SeenCall& c : seen_calls) {
        if (c.ah != 0x42) continue;
        // AL = 1 moves from the current position, which after the first read is 512. Header and
        // data of the big member end at 32 + 10000 = 10032, and 10032 - 512 = 9520. CX holds the
        // high word of the distance and DX the low word.
        EXPECT_EQ(c.al, 1);
        EXPECT_EQ((uint32_t{c.cx} << 16) | c.dx, 9520u);
    }
    EXPECT_EQ(read_member(s), text_bytes("s"));
    member_close(s);
}

}  // namespace
