// The packer: the image the build ships, the run-length coding it writes,
// archives of random members read back through the program's own member
// streams, and the velmox-pack command.
#include <algorithm>
#include <cstdio>
#include <random>

#include "support/archive_fixture.h"

namespace {

using pack::Bytes;
using pack::Member;
using pack::Method;

uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | (uint32_t{le16(b, at + 2)} << 16); }

class PackerTest : public AttachedTest {};

// The layout is read here with the offsets and sizes of the format's table
// written out as numbers, never with the constants the reader and the packer
// share: a wrong constant would otherwise pass on both sides.
//   MZ header: 2 bytes in the last page, 4 pages, 6 relocations, 8 header paragraphs.
//   Member header (32 bytes): 0 method, 1 its complement, 2 flags, 3 name (13
//   bytes, NUL-filled), 16 stored size, 20 unpacked size, 24 time, 26 date, 28 reserved.
uint32_t image_end_from_table(const Bytes& image) {
    uint16_t last_page_bytes = le16(image, 2), pages = le16(image, 4);
    return last_page_bytes == 0 ? pages * 512u : (pages - 1u) * 512u + last_page_bytes;
}

TEST_F(PackerTest, ShippedImageIsAnMsDosProgramWithBothMembersBehindIt) {
    Bytes image = host_bytes(VELMOX_BINARY_DIR "/VELMOX.EXE");
    ASSERT_GT(image.size(), 64u);
    ASSERT_EQ(image[0], 'M');
    ASSERT_EQ(image[1], 'Z');
    uint32_t image_end = image_end_from_table(image);
    EXPECT_EQ(image::archive_start(image), image_end);
    uint32_t header_bytes = le16(image, 8) * 16u;
    EXPECT_EQ(le16(image, 6), 0) << "no relocations";
    EXPECT_LE(header_bytes, image_end);

    // The program is the real-mode build, byte for byte, up to where its header ends it.
    Bytes program = host_bytes(VELMOX_BINARY_DIR "/realmode/velmox16.exe");
    ASSERT_EQ(image_end, program.size());
    EXPECT_TRUE(std::equal(program.begin(), program.end(), image.begin()));
    // Everything it needs beyond the load image is asked for and no more, the
    // stack lies within the segment, and the code starts at its entry.
    uint16_t extra_paragraphs = le16(image, 0x0A);
    EXPECT_GT(extra_paragraphs, 0);
    EXPECT_EQ(le16(image, 0x0C), extra_paragraphs) << "maximum allocation bounded by the minimum";
    uint32_t segment_bytes = image_end - header_bytes + extra_paragraphs * 16u;
    EXPECT_LE(segment_bytes, 0x10000u);
    EXPECT_EQ(le16(image, 0x0E), 0) << "SS: the program's own segment";
    EXPECT_GT(le16(image, 0x10), image_end - header_bytes);
    EXPECT_LE(le16(image, 0x10), segment_bytes);
    EXPECT_EQ(le16(image, 0x16), 0) << "CS: the program's own segment";
    EXPECT_LT(le16(image, 0x14), image_end - header_bytes);

    struct Expected {
        const char* name;
        uint8_t method;
        Bytes contents;
    } expected[] = {
        {"velmox.bft", 1, shipped_font()},
        {"velmox.efs", 0, shipped_effects()},
    };
    size_t at = image_end;
    for (const Expected& e : expected) {
        ASSERT_LE(at + 32, image.size());
        EXPECT_EQ(image[at + 0], e.method) << e.name;
        EXPECT_EQ(image[at + 1], static_cast<uint8_t>(~e.method)) << e.name;
        EXPECT_EQ(image[at + 2], 0) << e.name;
        Bytes name_field(image.begin() + at + 3, image.begin() + at + 3 + 13);
        Bytes want_name(13, 0);
        std::memcpy(want_name.data(), e.name, std::strlen(e.name));
        EXPECT_EQ(name_field, want_name) << "NUL-filled";
        EXPECT_EQ(le32(image, at + 20), e.contents.size()) << e.name;
        EXPECT_EQ(le16(image, at + 24), 0xB24C) << "22:18:24";
        EXPECT_EQ(le16(image, at + 26), 0x208E) << "14 April 1996";
        EXPECT_EQ(le32(image, at + 28), 0u);
        at += 32 + le32(image, at + 16);
    }
    EXPECT_EQ(at, image.size()) << "the archive ends exactly at the end of the file";
}

// One run-length member written byte by byte from the format's table: the
// packer must write exactly these bytes, and the reader must find and decode them.
const Bytes kTableMember = {
    0x01, 0xFE, 0x00,                                              // run-length, its complement, no flags
    'N', 'O', 'T', 'E', '.', 'T', 'X', 'T', 0, 0, 0, 0, 0,         // the name, 13 bytes NUL-filled
    0x05, 0x00, 0x00, 0x00,                                        // 5 stored bytes
    0x07, 0x00, 0x00, 0x00,                                        // 7 bytes when read
    0x4C, 0xB2, 0x8E, 0x20,                                        // 22:18:24, 14 April 1996
    0x00, 0x00, 0x00, 0x00,                                        // reserved
    'a', 'a', 0x03, 'b', 'c',                                      // "aa" and 3 more, then "bc"
};

TEST_F(PackerTest, MemberMatchesTheFormatTableOnBothSides) {
    Member m;
    m.name = "NOTE.TXT";
    m.method = Method::kRunLength;
    const std::string text = "aaaaabc";
    m.contents.assign(text.begin(), text.end());
    EXPECT_EQ(pack::encode_member(m, archive_key), kTableMember);

    Bytes file = kTableMember;
    const Bytes second = {0x00, 0xFF, 0x00, 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 'z'};
    file.insert(file.end(), second.begin(), second.end());
    put_file("TABLE.ARC", file);
    SegmentHandle s = archive_member_open("note.txt", "C:\\TABLE.ARC");
    ASSERT_NE(s, 0) << "status " << archive_status;
    MemberStreamFields f = member_stream_fields(s);
    EXPECT_EQ(f.data_offset, 32u);
    EXPECT_EQ(f.stored_size, 5u);
    EXPECT_EQ(f.unpacked_size, 7u);
    EXPECT_EQ(read_member(s), m.contents);
    member_close(s);
    s = archive_member_open("B", "C:\\TABLE.ARC");
    ASSERT_NE(s, 0) << "the second member stands 37 bytes in: status " << archive_status;
    EXPECT_EQ(member_stream_fields(s).data_offset, 32u + 5 + 32);
    EXPECT_EQ(read_member(s), Bytes{'z'});
    member_close(s);
    EXPECT_TRUE(nothing_held());
}

TEST_F(PackerTest, RunsAreWrittenAsTheByteThenGroupsOfUpTo256) {
    struct Case {
        size_t run;
        Bytes stored;
    } cases[] = {
        {1, {0x41}},
        {2, {0x41, 0x41, 0x00}},
        {5, {0x41, 0x41, 0x03}},
        {256, {0x41, 0x41, 0xFE}},
        {257, {0x41, 0x41, 0xFF}},
        {258, {0x41, 0x41, 0xFF, 0x41, 0x00}},
        {514, {0x41, 0x41, 0xFF, 0x41, 0xFF, 0x41, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pack::rle_encode(Bytes(c.run, 0x41)), c.stored) << c.run;
        EXPECT_EQ(image::rle_decode(c.stored), Bytes(c.run, 0x41)) << c.run;
    }
    // A byte after a run stands for itself; the same byte again starts a count.
    EXPECT_EQ(pack::rle_encode({1, 1, 2, 1}), (Bytes{1, 1, 0, 2, 1}));
}

// Contents that stress the coding: long runs, runs around the group size,
// bytes equal to the key, a run to the very end.
Bytes awkward_contents(std::mt19937& random, uint8_t key) {
    Bytes out;
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 5);
    const size_t runs[] = {255, 256, 257, 512, 513, 3000};
    for (int part = 0; part < 40; ++part) {
        uint8_t b = static_cast<uint8_t>(byte(random));
        switch (kind(random)) {
            case 0:
                out.insert(out.end(), runs[static_cast<size_t>(byte(random)) % 6], b);
                break;
            case 1:
                out.insert(out.end(), static_cast<size_t>(byte(random)) % 5 + 2, key);
                break;
            case 2:
                out.push_back(key);
                out.push_back(static_cast<uint8_t>(key ^ 0xF0));
                break;
            default:
                for (int i = byte(random) % 50; i > 0; --i) out.push_back(static_cast<uint8_t>(byte(random)));
        }
    }
    out.insert(out.end(), 257, static_cast<uint8_t>(byte(random)));
    return out;
}

TEST_F(PackerTest, RandomMembersReadBackIdenticalThroughTheMemberStreams) {
    std::mt19937 random(1996);
    std::vector<Member> members;
    int n = 0;
    for (Method method : {Method::kStored, Method::kRunLength}) {
        for (bool scrambled : {false, true}) {
            for (bool complemented : {false, true}) {
                Member m;
                m.name = "M" + std::to_string(++n) + ".DAT";
                m.method = method;
                m.scrambled = scrambled;
                m.complemented_name = complemented;
                m.contents = awkward_contents(random, archive_key);
                members.push_back(m);
            }
        }
    }
    put_file("RANDOM.EXE", pack::build_image(members, archive_key));
    for (const Member& m : members) {
        SegmentHandle s = archive_member_open(m.name.c_str(), "C:\\RANDOM.EXE");
        ASSERT_NE(s, 0) << m.name << ", status " << archive_status;
        EXPECT_EQ(read_member(s), m.contents) << m.name;
        MemberStreamFields f = member_stream_fields(s);
        EXPECT_EQ(f.position, m.contents.size()) << m.name;
        EXPECT_EQ(f.unpacked_size, m.contents.size()) << m.name;
        member_close(s);
    }
    EXPECT_TRUE(nothing_held());
}

TEST_F(PackerTest, NamesThatCannotBeStoredAreRefused) {
    for (const char* name : {"", "TOOLONGNAME.X", "A\xFF"}) {
        Member m;
        m.name = name;
        m.complemented_name = true;
        EXPECT_THROW(pack::encode_member(m, archive_key), pack::PackError) << name;
    }
}

// velmox-pack as the build and a user run it.
class PackCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmox-pack-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs the command; its standard output in *out.
    int run(const std::string& arguments, std::string* out = nullptr) {
        std::string command = std::string(VELMOX_PACK) + " " + arguments + " 2>" + dir_ + "/stderr";
        FILE* p = popen(command.c_str(), "r");
        std::string text;
        char buf[256];
        while (size_t got = fread(buf, 1, sizeof buf, p)) text.append(buf, got);
        int status = pclose(p);
        if (out) *out = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void write(const std::string& name, const Bytes& bytes) {
        std::ofstream out(dir_ + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes read(const std::string& name) {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string dir_;
};

TEST_F(PackCommandTest, ListShowsTheShippedMembers) {
    std::string out;
    ASSERT_EQ(run(std::string("list ") + VELMOX_BINARY_DIR "/VELMOX.EXE", &out), 0);
    EXPECT_NE(out.find("velmox.bft"), std::string::npos) << out;
    EXPECT_NE(out.find("51232"), std::string::npos) << out;
    EXPECT_NE(out.find("velmox.efs"), std::string::npos) << out;
    EXPECT_NE(out.find("22:18:24 1996-04-14"), std::string::npos) << out;
}

TEST_F(PackCommandTest, BuildThenExtractGivesBackEveryMember) {
    Bytes font;
    {
        std::ifstream in(VELMOX_BINARY_DIR "/velmox.bft", std::ios::binary);
        font.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(font.size(), 51232u);
    Bytes text = {'a', 'b', 'b', 'b', 'c'};
    write("font.bin", font);
    write("text.bin", text);
    ASSERT_EQ(run("build " + dir_ + "/OUT.EXE rle+scrambled:FONT.BFT=" + dir_ + "/font.bin" +
                  " stored+complemented:TEXT.TXT=" + dir_ + "/text.bin"),
              0);
    std::string out;
    ASSERT_EQ(run("list " + dir_ + "/OUT.EXE", &out), 0);
    EXPECT_NE(out.find("TEXT.TXT"), std::string::npos) << "the complemented name is shown decoded: " << out;

    std::filesystem::create_directory(dir_ + "/x");
    ASSERT_EQ(run("extract " + dir_ + "/OUT.EXE -d " + dir_ + "/x"), 0);
    EXPECT_EQ(read("x/FONT.BFT"), font);
    EXPECT_EQ(read("x/TEXT.TXT"), text);

    EXPECT_NE(run("extract " + dir_ + "/OUT.EXE -d " + dir_ + "/x NOSUCH.BIN"), 0);
}

TEST_F(PackCommandTest, BadMembersFailWithoutWritingAnImage) {
    write("a.bin", {1, 2, 3});
    EXPECT_EQ(run("build " + dir_ + "/BAD.EXE stored:THIRTEENCHARS=" + dir_ + "/a.bin"), 1);
    EXPECT_EQ(run("build " + dir_ + "/BAD.EXE zip:A.BIN=" + dir_ + "/a.bin"), 1);
    EXPECT_EQ(run("build " + dir_ + "/BAD.EXE stored:A.BIN=" + dir_ + "/absent.bin"), 1);
    // A program longer than its header says: the archive would not be found behind it.
    Bytes program = pack::stub_program();
    program.push_back(0);
    write("long.exe", program);
    EXPECT_EQ(run("build --program " + dir_ + "/long.exe " + dir_ + "/BAD.EXE stored:A.BIN=" + dir_ + "/a.bin"), 1);
    write("text.exe", {'h', 'i'});
    EXPECT_EQ(run("build --program " + dir_ + "/text.exe " + dir_ + "/BAD.EXE stored:A.BIN=" + dir_ + "/a.bin"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/BAD.EXE"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/BAD.EXE.partial"));
    EXPECT_NE(read("stderr").size(), 0u);
}

}  // namespace
