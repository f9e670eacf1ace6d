// The file wrappers: MS-DOS open, close, read and move-pointer through
// INT 21h, with the carry flag turned into a result code.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "attached/file.h"
#include "platform/transfer_area.h"
#include "support/machine_fixture.h"

namespace {

// The contents are 300 bytes with the values i * 7 + 1 modulo 256. Neighbouring bytes differ and
// the pattern repeats only after 256 bytes, so a read from a slightly wrong position shows up in
// the values.
class FileTest : public MachineTest {
protected:
    void SetUp() override {
        // The base class sets the machine up first; the file is then written to the host side of
        // its drive.
        MachineTest::SetUp();
        for (int i = 0; i < 300; ++i) contents_.push_back(static_cast<char>(i * 7 + 1));
        write_host_file("DATA.BIN", contents_);
    }
    std::string contents_;
};

// A hook on INT 21h that records every call and passes it on.
std::vector<Registers> hooked_calls;
// The hook is entered as a plain interrupt handler and has no test object to reach, so what it
// records lives in globals. The test must set previous_dos before the hook is installed, or the
// chain would have nowhere to go.
std::string hooked_name;
FarAddress previous_dos{};
void recording_hook(Registers& r) {
    // Recorded before the call is passed on, so the registers hold the request; afterwards AX
    // would hold the result.
    hooked_calls.push_back(r);
    if (r.ah() == 0x3D) {
        hooked_name.clear();
        // DS:DX points to the name, which ends at a 0 byte. It is copied while the call is
        // running, because that memory may be used for something else later.
        for (uint16_t i = 0; uint8_t c = far_read8(far_address(r.ds, static_cast<uint16_t>(r.dx + i))); ++i) {
            hooked_name.push_back(static_cast<char>(c));
        }
    }
    interrupt_chain(previous_dos, r);
}

TEST_F(FileTest, EveryCallGoesThroughInt21SoAHookSeesIt) {
    Registers r{};
    // Function 35h returns the current vector in ES:BX, and 25h below sets a new one from DS:DX.
    // The old one is kept for the hook to chain to.
    r.ax = 0x3521;
    interrupt_call(0x21, r);
    previous_dos = far_address(r.es, r.bx);
    const FarAddress hook = handler_address(&recording_hook);
    r = Registers{};
    r.ax = 0x2521;
    r.ds = hook.segment;
    r.dx = hook.offset;
    interrupt_call(0x21, r);
    hooked_calls.clear();

    const ResultCode handle = file_open_read("DATA.BIN");
    ASSERT_GE(handle, 0);
    EXPECT_EQ(file_read(handle, transfer_area(), 4), 4);
    EXPECT_EQ(file_seek(handle, 0, 2), 300);
    EXPECT_EQ(file_close(handle), 0);

    // An ASSERT, because the lines below index all four records. It also shows that the wrappers
    // make one INT 21h call each and no extra ones.
    ASSERT_EQ(hooked_calls.size(), 4u);
    EXPECT_EQ(hooked_calls[0].ax, 0x3D00);  // read only, compatibility sharing
    EXPECT_EQ(hooked_name, "DATA.BIN");
    EXPECT_EQ(hooked_calls[1].ah(), 0x3F);
    EXPECT_EQ(hooked_calls[1].bx, handle);
    EXPECT_EQ(hooked_calls[1].cx, 4);
    // The method travels in AL: 42h with 2 is a move counted from the end of the file.
    EXPECT_EQ(hooked_calls[2].ax, 0x4202);
    EXPECT_EQ(hooked_calls[3].ah(), 0x3E);
    EXPECT_EQ(hooked_calls[3].bx, handle);
}

// --- open --------------------------------------------------------------------

struct OpenFailure {
    const char* name;
    // A function and not a finished name, because the parameters are built before the fixture has
    // a machine on which to make folders or use up handles.
    std::function<std::string(FileTest&)> prepare;  // returns the name to open
};

class OpenFailureTest : public FileTest, public ::testing::WithParamInterface<OpenFailure> {
public:
    // Public, so that the lambdas in the parameter list, which stand outside the class, can call
    // it.
    void make_folder(const std::string& name) { std::filesystem::create_directory(make_drive_c() + "/" + name); }
};

TEST_P(OpenFailureTest, AnyFailedOpenIsCannotOpen) {
    const std::string name = GetParam().prepare(*this);
    // Counted after prepare, since one of the cases leaves many files open on purpose. The failed
    // open must not add another.
    const int open_before = dos().open_file_count();
    EXPECT_EQ(file_open_read(name.c_str()), kResultCannotOpen);
    EXPECT_EQ(dos().open_file_count(), open_before);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, OpenFailureTest,
    ::testing::Values(
        OpenFailure{"FileNotFound", [](FileTest&) { return std::string("NOFILE.BIN"); }},
        OpenFailure{"PathNotFound", [](FileTest&) { return std::string("NODIR\\DATA.BIN"); }},
        OpenFailure{"AFolder",
                    [](FileTest& t) {
                        // The cast is valid because prepare is called from OpenFailureTest alone,
                        // with its own object.
                        static_cast<OpenFailureTest&>(t).make_folder("SUB");
                        return std::string("SUB");
                    }},
        OpenFailure{"NoHandleLeft",
                    [](FileTest&) {
                        // Keeps opening until the handles run out and closes none of them; the
                        // file exists, so the lack of a handle is the one reason left for the
                        // failure.
                        while (file_open_read("DATA.BIN") >= 0) {
                        }
                        return std::string("DATA.BIN");
                    }},
        OpenFailure{"NameLongerThanTheTransferArea",
                    [](FileTest&) { return std::string(kTransferAreaBytes + 10, 'A'); }}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

// --- read --------------------------------------------------------------------

TEST_F(FileTest, ReadFillsFarMemoryAndCountsDownToZeroAtTheEnd) {
    const ResultCode handle = file_open_read("DATA.BIN");
    ASSERT_GE(handle, 0);
    const FarAddress at = far_address(0x3000, 0x0010);
    // EEh marks bytes that no read has touched. The byte at index 200 of the file is 79h, so a
    // read that ran one byte too far would be noticed.
    for (uint16_t i = 0; i < 300; ++i) far_write8(far_address(0x3000, static_cast<uint16_t>(0x10 + i)), 0xEE);

    EXPECT_EQ(file_read(handle, at, 200), 200);
    for (uint16_t i = 0; i < 200; ++i) {
        ASSERT_EQ(far_read8(far_address(0x3000, static_cast<uint16_t>(0x10 + i))), static_cast<uint8_t>(contents_[i])) << i;
    }
    EXPECT_EQ(far_read8(far_address(0x3000, 0x10 + 200)), 0xEE);  // nothing past the count

    // 300 - 200 = 100. A short count is no error, and neither is 0 at the end of the file, so
    // callers have to compare the result with what they asked for. The data again starts at the
    // given address.
    EXPECT_EQ(file_read(handle, at, 200), 100);  // the rest
    EXPECT_EQ(far_read8(at), static_cast<uint8_t>(contents_[200]));
    EXPECT_EQ(file_read(handle, at, 200), 0);
    EXPECT_EQ(file_read(handle, at, 0), 0);
    EXPECT_EQ(file_close(handle), 0);
}

TEST_F(FileTest, ReadFailuresAreTheNegatedErrorNumber) {
    const ResultCode handle = file_open_read("DATA.BIN");
    ASSERT_GE(handle, 0);
    // The next read fails although the handle is good. The handle stays open after that and still
    // closes normally; the last read then fails because it has been closed.
    dos().inject_fault(msdos::Dos::Fault::kRead, 1);
    EXPECT_EQ(file_read(handle, transfer_area(), 10), -msdos::kAccessDenied);
    EXPECT_EQ(file_close(handle), 0);
    EXPECT_EQ(file_read(handle, transfer_area(), 10), -msdos::kInvalidHandle);
}

// --- seek --------------------------------------------------------------------

struct SeekCase {
    const char* name;
    int32_t offset;
    uint8_t method;
    // The position expected from the start of the file, whichever method was used to get there.
    int32_t position;
};

class SeekTest : public FileTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, ReturnsTheNewPositionAsThirtyTwoBits) {
    const SeekCase& c = GetParam();
    const ResultCode handle = file_open_read("DATA.BIN");
    ASSERT_GE(handle, 0);
    // Moves the pointer to 10 first, so that the three methods give different results: 5 from the
    // current position is 15 and -4 is 6, while -2 from the end is 298.
    ASSERT_EQ(file_read(handle, transfer_area(), 10), 10);
    EXPECT_EQ(file_seek(handle, c.offset, c.method), c.position);
    // A read behind the move proves that the pointer really moved and was not just reported.
    // Positions at or past the end have no byte to compare; 12345h is accepted all the same, and
    // needs both result words: 1 and 2345h.
    if (c.position < 300) {
        uint8_t byte = 0;
        ASSERT_EQ(file_read(handle, transfer_area(), 1), 1);
        far_copy_in(&byte, transfer_area(), 1);
        EXPECT_EQ(byte, static_cast<uint8_t>(contents_[static_cast<size_t>(c.position)]));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, SeekTest,
    ::testing::Values(SeekCase{"EndIsTheLength", 0, 2, 300}, SeekCase{"FromTheStart", 3, 0, 3},
                      SeekCase{"FromTheCurrentPosition", 5, 1, 15}, SeekCase{"BackFromTheCurrent", -4, 1, 6},
                      SeekCase{"BackFromTheEnd", -2, 2, 298},
                      SeekCase{"PastSixtyFourKilobytes", 0x12345, 0, 0x12345}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

TEST_F(FileTest, SeekFailuresAreTheNegatedErrorNumber) {
    const ResultCode handle = file_open_read("DATA.BIN");
    ASSERT_GE(handle, 0);
    // Method 3 does not exist, handle 19 was never opened, and the third failure is injected into
    // a valid call. All come back as negative 32-bit values, so a caller can tell them from a
    // position by the sign.
    EXPECT_EQ(file_seek(handle, 0, 3), -int32_t{msdos::kInvalidFunction});
    EXPECT_EQ(file_seek(19, 0, 0), -int32_t{msdos::kInvalidHandle});
    dos().inject_fault(msdos::Dos::Fault::kMove, 1);
    EXPECT_EQ(file_seek(handle, 0, 2), -int32_t{msdos::kInvalidFunction});
}

// --- close -------------------------------------------------------------------

TEST_F(FileTest, CloseFreesTheHandleOnceAndRefusesOneNotOpen) {
    const ResultCode handle = file_open_read("DATA.BIN");
    ASSERT_GE(handle, 0);
    ASSERT_EQ(dos().open_file_count(), 1);
    EXPECT_EQ(file_close(handle), 0);
    EXPECT_EQ(dos().open_file_count(), 0);
    // Close reports one fixed code here, unlike read and seek, which pass on the negated error
    // number. The negative result of a failed open is refused in the same way, as -1 shows.
    EXPECT_EQ(file_close(handle), kResultBadData);
    EXPECT_EQ(file_close(19), kResultBadData);
    EXPECT_EQ(file_close(-1), kResultBadData);
}

}  // namespace
