// The file-call interception on the machine's INT 21h vector: members of the
// built image served by name, the calls on a member's handle, everything
// else passed on to MS-DOS untouched.
#include "attached/file.h"
#include "support/archive_fixture.h"

namespace {

using pack::Bytes;

// Registers not named here, DS among them, go in as zero, and the returned struct holds what the
// call left, carry included. A call that takes a pointer needs its own setup, as read_handle does
// for DS:DX.
Registers dos_call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers r{};
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    interrupt_call(0x21, r);
    return r;
}

// The access byte goes into AL beside function 3Dh: its low three bits ask for reading or writing,
// bits 4 to 6 set the sharing mode. The length is one more than strlen so that the terminating
// zero goes along.
Registers dos_open(const char* name, uint8_t access) {
    Registers r{};
    r.ax = static_cast<uint16_t>(0x3D00 | access);
    interrupt_call_with_text(0x21, r, name, static_cast<uint16_t>(std::strlen(name) + 1));
    return r;
}

// Function 42h returns a position with the high half in DX and the low half in AX: 1765 comes back
// as DX 0, AX 06E5h.
uint32_t dx_ax(const Registers& r) { return (uint32_t{r.dx} << 16) | r.ax; }

// A negative offset travels as its two's complement: -1 becomes FFFFFFFFh, so CX and DX are both
// FFFFh.
Registers dos_move(uint16_t handle, uint8_t method, int32_t offset) {
    uint32_t raw = static_cast<uint32_t>(offset);
    return dos_call(static_cast<uint16_t>(0x4200 | method), handle, static_cast<uint16_t>(raw >> 16),
                    static_cast<uint16_t>(raw));
}

FarAddress current_file_vector() { return pc98::machine().vector(0x21); }

class InterceptionTest : public AttachedTest {
protected:
    void SetUp() override {
        AttachedTest::SetUp();
        // The log stands under the interception: it sees what gets past it.
        install_call_log();
        // Taken after the log is installed and before the interception goes on, so this is the
        // value that turning the interception off has to put back.
        dos_vector_ = current_file_vector();
        image_ = shipped_image();
        attached_files_on(image_.c_str());
        seen_calls.clear();
    }

    // Reads through MS-DOS 3Fh into a block of the arena, `chunk` bytes at a time.
    Bytes read_handle(uint16_t handle, size_t limit = SIZE_MAX, uint16_t chunk = 5120) {
        uint16_t segment = 0;
        EXPECT_EQ(temp_alloc(chunk, &segment), 0);
        Bytes out;
        std::vector<uint8_t> part(chunk);
        while (out.size() < limit) {
            uint16_t want = static_cast<uint16_t>(std::min<size_t>(chunk, limit - out.size()));
            Registers r{};
            r.ax = 0x3F00;
            r.bx = handle;
            r.cx = want;
            r.ds = segment;
            r.dx = 0;
            interrupt_call(0x21, r);
            EXPECT_FALSE(r.carry());
            // The failed expectation above does not leave the function, and after a refused call
            // AX holds an error code instead of a byte count, so the loop has to end here.
            if (r.carry()) break;
            far_copy_in(part.data(), far_address(segment, 0), r.ax);
            out.insert(out.end(), part.begin(), part.begin() + r.ax);
            // A short count means the end. When the length is a multiple of the chunk this takes
            // one read more: the font's 51200 bytes after its header are ten full reads of 5120
            // and then one of 0.
            if (r.ax < want) break;
        }
        temp_release(segment);
        return out;
    }

    uint16_t open_member(const char* name) {
        Registers r = dos_open(name, 0);
        EXPECT_FALSE(r.carry()) << name;
        // An open passed on to the disk can succeed too; comparing the handle with the
        // interception's own is what tells the two apart.
        EXPECT_EQ(r.ax, interception_state().member_handle) << name << " is served from the image";
        return r.ax;
    }

    FarAddress dos_vector_{};
    std::string image_;
};

TEST_F(InterceptionTest, FontOpenedForReadingIsServedDecompressedFromTheImage) {
    uint16_t h = open_member("VELMOX.BFT");
    EXPECT_NE(interception_state().open_member, 0);
    Bytes header = read_handle(h, 32, 32);
    // Goes on from position 32, where the header read stopped, so the joined bytes equal the font
    // only if the position carries over from call to call.
    Bytes rest = read_handle(h);
    header.insert(header.end(), rest.begin(), rest.end());
    EXPECT_EQ(header.size(), 51232u);
    EXPECT_EQ(header, shipped_font());
    EXPECT_EQ(dos_call(0x3F00, h, 100, 0).ax, 0) << "0 at the end of the member";

    Registers closed = dos_call(0x3E00, h);
    EXPECT_FALSE(closed.carry());
    // With no member open, open_member is 0 and member_handle is FFFFh.
    EXPECT_EQ(interception_state().open_member, 0);
    EXPECT_EQ(interception_state().member_handle, 0xFFFF);
    EXPECT_TRUE(nothing_held());
}

TEST_F(InterceptionTest, OpenWithWriteAccessGoesToTheDisk) {
    // Access 2 asks for reading and writing. The image has this name but the disk does not yet, so
    // file-not-found shows that the member was not offered.
    Registers missing = dos_open("VELMOX.BFT", 2);
    EXPECT_TRUE(missing.carry());
    EXPECT_EQ(missing.ax, msdos::kFileNotFound);

    put_file("VELMOX.BFT", {'l', 'o', 'o', 's', 'e'});
    Registers loose = dos_open("VELMOX.BFT", 2);
    ASSERT_FALSE(loose.carry());
    EXPECT_EQ(interception_state().open_member, 0);
    EXPECT_EQ(read_handle(loose.ax), (Bytes{'l', 'o', 'o', 's', 'e'}));

    // Sharing bits do not matter, the access bits do.
    Registers shared = dos_open("VELMOX.EFS", 0x40);
    // 40h sets a sharing mode and leaves the access bits at 0, a plain read, so the member is
    // served. The loose file is still open at this point; it came from MS-DOS and does not block
    // the member.
    EXPECT_FALSE(shared.carry());
    EXPECT_EQ(shared.ax, interception_state().member_handle);
}

TEST_F(InterceptionTest, EffectListSizeFromAMoveToTheEndThenTheWholeListFromTheStart) {
    uint16_t h = open_member("VELMOX.EFS");
    // Moving 0 bytes from the end returns the size without reading. It also leaves the position at
    // the end, so the move back to 0 has to come before the read.
    Registers end = dos_move(h, 2, 0);
    EXPECT_FALSE(end.carry());
    EXPECT_EQ(dx_ax(end), 1765u);
    Registers start = dos_move(h, 0, 0);
    EXPECT_FALSE(start.carry());
    EXPECT_EQ(dx_ax(start), 0u);
    EXPECT_EQ(read_handle(h, 1765), shipped_effects());

    // The loader's own wrappers see the same.
    EXPECT_EQ(file_seek(static_cast<int16_t>(h), 0, 2), 1765);
    EXPECT_EQ(file_seek(static_cast<int16_t>(h), 0, 0), 0);
    EXPECT_EQ(file_close(static_cast<int16_t>(h)), 0);
}

TEST_F(InterceptionTest, MovesFollowTheMethodsAndRefuseNegativeOffsets) {
    // Method 0 counts from the start and 1 from the current position; 2, 3 and 7Fh count from the
    // end, while 80h and FFh act like 0, as if the byte were signed. A target past the end stops
    // at the size: 10 + 5000 gives 1765. A negative offset is refused even where the target would
    // be valid, as with method 1 and -1 from position 10.
    struct Case {
        uint8_t method;
        int32_t offset;
        bool refused;
        uint32_t position;  // after the move, starting from 10
    } cases[] = {
        {0, 5, false, 5},         {1, 5, false, 15},         {2, 0, false, 1765},
        {2, 100, false, 1765},    {3, 7, false, 1765},       {0x7F, 0, false, 1765},
        {0x80, 20, false, 20},    {0xFF, 1, false, 1},       {1, 5000, false, 1765},
        {2, -1, true, 10},        {1, -1, true, 10},         {0, -1, true, 10},
        {0, INT32_MIN, true, 10}, {0xFF, -5, true, 10},
    };
    uint16_t h = open_member("VELMOX.EFS");
    Bytes effects = shipped_effects();
    for (const Case& c : cases) {
        // Puts the position back to 10 so that no case depends on the one before it.
        ASSERT_EQ(dx_ax(dos_move(h, 0, 10)), 10u);
        Registers r = dos_move(h, c.method, c.offset);
        EXPECT_EQ(r.carry(), c.refused) << "method " << int(c.method) << " offset " << c.offset;
        if (c.refused) {
            EXPECT_EQ(r.ax, msdos::kInvalidFunction);
        } else {
            EXPECT_EQ(dx_ax(r), c.position) << "method " << int(c.method) << " offset " << c.offset;
        }
        // Method 1 with offset 0 reports the position without changing it; after a refused move it
        // must still be 10.
        EXPECT_EQ(dx_ax(dos_move(h, 1, 0)), c.position) << "method " << int(c.method) << " offset " << c.offset;
        // At position 1765 there is no byte left, and indexing effects there would run past its
        // end.
        if (c.position < effects.size()) {
            EXPECT_EQ(read_handle(h, 1), Bytes{effects[c.position]});
        }
    }
}

TEST_F(InterceptionTest, CallsAReadOnlyMemberCannotServeAreRefusedAndLeaveItAsItWas) {
    uint16_t h = open_member("VELMOX.EFS");
    Bytes effects = shipped_effects();
    EXPECT_EQ(read_handle(h, 3), Bytes(effects.begin(), effects.begin() + 3));
    struct Case {
        const char* what;
        // The handle is in BX except for 46h, which takes a second one in CX. "Force duplicate
        // onto" has standard output in BX and the member in CX, so a check of BX alone would let
        // it through.
        uint16_t ax, bx, cx;
    } cases[] = {
        {"write", 0x4000, h, 1},
        {"duplicate", 0x4500, h, 0},
        {"force duplicate from", 0x4600, h, 1},
        {"force duplicate onto", 0x4600, 1, h},
        {"file time", 0x5700, h, 0},
        {"lock", 0x5C00, h, 0},
        {"IOCTL 00h", 0x4400, h, 0},
        {"IOCTL 01h", 0x4401, h, 0},
        {"IOCTL 02h", 0x4402, h, 0},
        {"IOCTL 03h", 0x4403, h, 0},
        {"IOCTL 06h", 0x4406, h, 0},
        {"IOCTL 07h", 0x4407, h, 0},
        {"IOCTL 0Ah", 0x440A, h, 0},
        {"IOCTL 0Ch", 0x440C, h, 0},
    };
    // The open and the read above left their own entries; the check for an empty log needs them
    // gone.
    seen_calls.clear();
    for (const Case& c : cases) {
        Registers r = dos_call(c.ax, c.bx, c.cx, 0);
        EXPECT_TRUE(r.carry()) << c.what;
        EXPECT_EQ(r.ax, msdos::kInvalidFunction) << c.what;
    }
    EXPECT_TRUE(seen_calls.empty()) << "none of them reached MS-DOS";
    EXPECT_EQ(dos().open_file_count(), 1);
    // The read before the refused calls stopped at 3, so getting bytes 3 to 5 here shows that none
    // of them moved the position.
    EXPECT_EQ(read_handle(h, 3), Bytes(effects.begin() + 3, effects.begin() + 6));

    // IOCTL 08h takes a drive in BL, not a handle: MS-DOS answers it.
    Registers removable = dos_call(0x4408, h);
    EXPECT_FALSE(removable.carry());
    // A size of one also covers the read just above: its three bytes were delivered without a call
    // that the log saw.
    ASSERT_EQ(seen_calls.size(), 1u);
    EXPECT_EQ(seen_calls[0].ah, 0x44);
    EXPECT_EQ(seen_calls[0].al, 0x08);
}

TEST_F(InterceptionTest, CallsOnOtherHandlesArePassedOn) {
    open_member("VELMOX.EFS");
    seen_calls.clear();
    Registers dup = dos_call(0x4500, 1);  // standard output
    EXPECT_FALSE(dup.carry());
    EXPECT_EQ(dos_call(0x3E00, dup.ax).carry(), false);
    EXPECT_TRUE(dos_call(0x3E00, 17).carry()) << "MS-DOS's own answer for a handle that is not open";
    EXPECT_EQ(dos_call(0x3E00, 17).ax, msdos::kInvalidHandle);
    EXPECT_EQ(calls_of(0x45), 1u);
    // One close for the duplicate and two for handle 17, which is closed twice to look at carry
    // and at AX.
    EXPECT_EQ(calls_of(0x3E), 3u);
}

TEST_F(InterceptionTest, SecondOpenWhileAMemberIsOpenGoesToTheDisk) {
    uint16_t h = open_member("VELMOX.BFT");
    Registers other = dos_open("VELMOX.EFS", 0);
    EXPECT_TRUE(other.carry());
    EXPECT_EQ(other.ax, msdos::kFileNotFound);
    // Even the name already open is not served a second time: one member is open at a time, and a
    // further open goes to the disk.
    Registers same = dos_open("VELMOX.BFT", 0);
    EXPECT_TRUE(same.carry());

    put_file("VELMOX.EFS", {'d', 'i', 's', 'k'});
    other = dos_open("VELMOX.EFS", 0);
    ASSERT_FALSE(other.carry());
    EXPECT_NE(other.ax, h);
    EXPECT_EQ(read_handle(other.ax), (Bytes{'d', 'i', 's', 'k'}));
    EXPECT_EQ(interception_state().member_handle, h);
}

TEST_F(InterceptionTest, AfterTheCloseTheSameNameOpensAgainFromTheStart) {
    uint16_t h = open_member("VELMOX.BFT");
    Bytes first = read_handle(h, 40);
    EXPECT_FALSE(dos_call(0x3E00, h).carry());
    uint16_t again = open_member("VELMOX.BFT");
    EXPECT_EQ(read_handle(again, 40), first);
    // One open file, not two: closing the member the first time also closed the image file under
    // it.
    EXPECT_EQ(dos().open_file_count(), 1);
}

TEST_F(InterceptionTest, OffClosesAnOpenMemberAndASecondOffDoesNothing) {
    open_member("VELMOX.BFT");
    EXPECT_EQ(dos().open_file_count(), 1);
    attached_files_off();
    EXPECT_TRUE(far_equal(current_file_vector(), dos_vector_));
    // A null saved vector is the state after turning off. The second call below must leave the
    // vector alone and make no MS-DOS call.
    EXPECT_TRUE(far_is_null(interception_state().saved_file_vector));
    EXPECT_EQ(interception_state().open_member, 0);
    EXPECT_TRUE(nothing_held());

    seen_calls.clear();
    attached_files_off();
    EXPECT_TRUE(far_equal(current_file_vector(), dos_vector_));
    EXPECT_TRUE(seen_calls.empty());

    // Off, a member name goes to the disk.
    EXPECT_TRUE(dos_open("VELMOX.BFT", 0).carry());
}

TEST_F(InterceptionTest, NameNotInTheArchiveReachesMsDosUnchanged) {
    put_file("NOTES.TXT", {'n'});

    Registers found = dos_open("notes.txt", 0x20);
    ASSERT_FALSE(found.carry());
    EXPECT_EQ(read_handle(found.ax), Bytes{'n'});
    Registers missing = dos_open("ABSENT.TXT", 0);
    EXPECT_TRUE(missing.carry());
    EXPECT_EQ(missing.ax, msdos::kFileNotFound);
    // The status is left by the lookup in the image, which fails before the open is passed on to
    // MS-DOS.
    EXPECT_EQ(archive_status, kArchiveNoSuchMember);

    std::vector<std::string> opened;
    for (const SeenCall& c : seen_calls) {
        if (c.ah != 0x3D) continue;
        opened.push_back(c.name);
        if (c.name == image_) {
            EXPECT_EQ(c.hook_depth, 1) << "the lookup's own open, from inside the dispatcher";
        } else {
            EXPECT_EQ(c.hook_depth, 0) << c.name << " was passed on after the dispatcher was done";
            EXPECT_EQ(c.al, c.name == "notes.txt" ? 0x20 : 0x00);
        }
    }
    // The image is opened once for each name asked for, before that name goes on to MS-DOS. The
    // name arrives in its own lower case and with its sharing bits, 20h.
    EXPECT_EQ(opened, (std::vector<std::string>{image_, "notes.txt", image_, "ABSENT.TXT"}));
}

TEST_F(InterceptionTest, PassedOnCallsCarryTheCallersFlags) {
    Registers r{};
    r.ax = 0x3000;
    r.flags = kFlagZero | kFlagCarry;
    interrupt_call(0x21, r);
    EXPECT_EQ(r.al(), 5) << "answered by MS-DOS";
    ASSERT_EQ(seen_calls.size(), 1u);
    // Zero and carry are set by the caller, so seeing both in the log shows that the dispatcher's
    // own work did not change the flags MS-DOS receives.
    EXPECT_EQ(seen_calls[0].flags & (kFlagZero | kFlagCarry), kFlagZero | kFlagCarry);
    EXPECT_FALSE(seen_calls[0].interrupts_on) << "jumped on with interrupts disabled";
}

TEST_F(InterceptionTest, InterceptionsOwnCallsNeverReenterTheDispatcher) {
    uint16_t h = open_member("VELMOX.BFT");
    read_handle(h, 2000);
    dos_move(h, 0, 0);
    dos_call(0x3E00, h);
    ASSERT_FALSE(seen_calls.empty());
    for (const SeenCall& c : seen_calls) {
        // Depth 0 would be a call passed on after the dispatcher was done, and 2 one that had
        // entered it again.
        EXPECT_EQ(c.hook_depth, 1) << "call " << std::hex << int(c.ah) << " came from one activation";
    }
    EXPECT_EQ(calls_of(0x3D), 1u);
    EXPECT_EQ(calls_of(0x3E), 1u);
    EXPECT_EQ(interception_state().hook_depth, 0);
}

// Runs as a program under the simulated MS-DOS and leaves through function 4Ch with status 1,
// without closing the member or turning the interception off. The return of 0 would show up as a
// wrong status.
int exit_with_a_member_open(int, char** argv) {
    attached_files_on(argv[0]);
    file_open_read("VELMOX.EFS");
    Registers r{};
    r.ax = 0x4C01;
    interrupt_call(0x21, r);
    return 0;
}

TEST_F(InterceptionTest, TerminateWhileOnPutsTheVectorBack) {
    // SetUp has already turned the interception on; the program has to find it off and turn it on
    // itself.
    attached_files_off();
    EXPECT_EQ(dos().run(&exit_with_a_member_open, image_, {}), 1);
    EXPECT_TRUE(far_equal(current_file_vector(), dos_vector_));
    EXPECT_EQ(dos().open_file_count(), 0) << "MS-DOS closed the member's file";
    // The terminate call does not come back through the dispatcher, so its depth has to be back at
    // 0 by other means, or the next start-up would begin with a wrong count.
    EXPECT_EQ(interception_state().hook_depth, 0);

    // The next start-up can turn it on again.
    attached_files_on(image_.c_str());
    EXPECT_FALSE(far_equal(current_file_vector(), dos_vector_));
    open_member("VELMOX.EFS");
}

TEST_F(InterceptionTest, PathLongerThan127CharactersLeavesOpensToTheDisk) {
    attached_files_off();
    // 3 + 120 + 11 = 134 characters, over the limit of 127. Turning on with such a path leaves the
    // vector as it was.
    std::string long_path = "A:\\" + std::string(120, 'D') + "\\VELMOX.EXE";
    attached_files_on(long_path.c_str());
    EXPECT_TRUE(far_equal(current_file_vector(), dos_vector_));
    EXPECT_TRUE(dos_open("VELMOX.BFT", 0).carry());

    attached_files_on(image_.c_str());
    // A refused path must also end service from the one before it, or the member would still come
    // from the earlier image.
    attached_files_on(long_path.c_str());
    EXPECT_TRUE(dos_open("VELMOX.BFT", 0).carry()) << "not served from the earlier path";
    EXPECT_EQ(interception_state().open_member, 0);

    std::string longest = "A:\\" + std::string(113, 'D') + "\\VELMOX.EXE";  // 127 characters
    ASSERT_EQ(longest.size(), 127u);
    attached_files_on(longest.c_str());
    EXPECT_STREQ(interception_state().attached_path, longest.c_str());
}

}  // namespace
