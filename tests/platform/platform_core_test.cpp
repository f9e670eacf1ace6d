// The machine's core: vectors and handlers, INT 21h at register level, the
// interrupt path from the timer to the CPU, MS-DOS memory, files and exit.
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "support/machine_fixture.h"
#include "support/case_name.h"

namespace {

using CoreTest = MachineTest;

// Counts entries into counting_dispatcher. It is a global because a handler receives nothing but
// the registers, so the test must reset it itself.
int seen_calls = 0;
FarAddress chained_to{};
// Counts the call and hands the same registers on to the handler in chained_to, whose answer
// therefore reaches the caller unchanged. chained_to must be filled before this is put in the
// vector.
void counting_dispatcher(Registers& r) {
    ++seen_calls;
    interrupt_chain(chained_to, r);
}

TEST_F(CoreTest, HookedInt21SeesTheCallAndCanChain) {
    Registers r{};
    // AH=35h asks for a vector and AL names it. The answer comes in ES:BX, and it has to be
    // fetched before the hook goes in, or the chain would lead back to the hook.
    r.ax = 0x3521;
    interrupt_call(0x21, r);
    chained_to = far_address(r.es, r.bx);
    seen_calls = 0;

    // Asking twice for the same function must give the same address, because the vector read back
    // below is compared with it.
    FarAddress mine = handler_address(&counting_dispatcher);
    EXPECT_TRUE(far_equal(mine, handler_address(&counting_dispatcher)));
    r = Registers{};
    // AH=25h sets the vector in AL from DS:DX.
    r.ax = 0x2521;
    r.ds = mine.segment;
    r.dx = mine.offset;
    interrupt_call(0x21, r);
    EXPECT_EQ(seen_calls, 0);  // the set-vector call itself went to the old handler

    // This get-vector call already runs through the hook. It counts as the first call, and ES:BX
    // must come back through the chain naming the hook itself.
    r = Registers{};
    r.ax = 0x3521;
    interrupt_call(0x21, r);
    EXPECT_EQ(seen_calls, 1);
    EXPECT_TRUE(far_equal(far_address(r.es, r.bx), mine));

    r = Registers{};
    // AH=30h asks for the version, with the major number in AL. The dispatcher sets no register,
    // so a 5 can come only from the handler behind it.
    r.ax = 0x3000;
    interrupt_call(0x21, r);
    EXPECT_EQ(seen_calls, 2);
    EXPECT_EQ(r.al(), 5);  // answered by MS-DOS behind the chain
}

TEST_F(CoreTest, UnknownFunctionAnswersCarryAndInvalidFunction) {
    Registers r{};
    r.ax = 0xEE00;
    interrupt_call(0x21, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, msdos::kInvalidFunction);
}

int ticks_taken = 0;
// Starts at the value the test does not expect, until tick_handler stores the flag it saw.
bool interrupts_were_on_inside = true;
// Samples the interrupt flag while the handler runs, then writes the end of interrupt (20h) to the
// controller at port 00h. Without that write IRQ 0 stays in service and no further tick arrives.
void tick_handler(Registers&) {
    ++ticks_taken;
    interrupts_were_on_inside = pc98::machine().interrupt_flag();
    port_out(0x00, 0x20);
}

// Programs counter 0 like a driver at about 1 kHz and unmasks IRQ 0.
void start_1khz_timer(uint16_t count) {
    // The handler goes into vector 08h, where IRQ 0 arrives, before the line is unmasked at the
    // end, so no tick can reach the old handler.
    Registers r{};
    FarAddress h = handler_address(&tick_handler);
    r.ax = 0x2508;
    r.ds = h.segment;
    r.dx = h.offset;
    interrupt_call(0x21, r);
    // Control word 36h selects counter 0, low byte then high byte, mode 3. The two count writes
    // must follow in that order: 2458 is 099Ah, so 9Ah goes first and then 09h.
    port_out(0x77, 0x36);
    port_out(0x71, static_cast<uint8_t>(count));
    port_out(0x71, static_cast<uint8_t>(count >> 8));
    // Clears bit 0 of the interrupt mask and leaves the other lines as they were.
    port_out(0x02, static_cast<uint8_t>(port_in(0x02) & ~1));
}

// The time base advances in counts of the timer, so ten periods of 2458 must give exactly ten
// ticks. The flag is off inside the handler and on again once it has returned.
TEST_F(CoreTest, TimerInterruptArrivesAtItsRateWithInterruptsOffInside) {
    ticks_taken = 0;
    start_1khz_timer(2458);
    machine().advance_to(2458 * 10);
    EXPECT_EQ(ticks_taken, 10);
    EXPECT_FALSE(interrupts_were_on_inside);
    EXPECT_TRUE(machine().interrupt_flag());
}

// Five periods pass with the CPU's interrupt flag off. The controller keeps one request bit per
// line, so later ticks find it already set and a single interrupt is delivered when the flag comes
// back.
TEST_F(CoreTest, MaskedInterruptFlagHoldsTheRequestUntilRestore) {
    ticks_taken = 0;
    start_1khz_timer(2458);
    uint16_t previous = interrupts_disable();
    machine().advance_to(2458 * 5);
    EXPECT_EQ(ticks_taken, 0);
    interrupts_restore(previous);
    EXPECT_EQ(ticks_taken, 1);  // one latched request, the others were lost as on the machine
}

int nested_without_eoi = 0;
// Leaves out the end of interrupt on purpose, so that the controller goes on holding IRQ 0 in
// service.
void no_eoi_handler(Registers&) { ++nested_without_eoi; }

TEST_F(CoreTest, RequestStaysInServiceUntilEndOfInterrupt) {
    Registers r{};
    FarAddress h = handler_address(&no_eoi_handler);
    r.ax = 0x2508;
    r.ds = h.segment;
    r.dx = h.offset;
    interrupt_call(0x21, r);
    port_out(0x77, 0x36);
    // The bytes 9Ah and 09h make 099Ah, the same count of 2458 as in the tests above.
    port_out(0x71, 0x9A);
    port_out(0x71, 0x09);
    // Writes the whole mask: 7Ch is 01111100 in binary, which opens IRQ 0 and IRQ 1 among others
    // and keeps bits 2 to 6 closed.
    port_out(0x02, 0x7C);
    machine().advance_to(2458 * 10);
    EXPECT_EQ(nested_without_eoi, 1);
    // The end of interrupt, sent here from the main line, lets one more request through. That
    // second entry sends none either, so the count stops at 2.
    port_out(0x00, 0x20);
    machine().advance_to(2458 * 11);
    EXPECT_EQ(nested_without_eoi, 2);
}

// Accesses to the 8253 and the 8259 are counted when no pause came after the
// one before: a write to the wait port, or an interrupt taken in between.
TEST_F(CoreTest, TimerAndInterruptControllerAccessesWithoutAPauseAreCounted) {
    struct Step {
        uint16_t port;
        bool read;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // How many accesses must be counted. The first access after power-up has none before it,
        // so three beeper accesses in a row give 2.
        uint64_t without_recovery;
    };
    const Case cases[] = {
        {"two count bytes back to back", {{0x71, false}, {0x71, false}}, 1},
        {"a wait between", {{0x71, false}, {0x5F, false}, {0x71, false}, {0x5F, false}}, 0},
        {"from one chip to the other", {{0x02, true}, {0x77, false}}, 1},
        {"the beeper's counter too", {{0x3FDF, false}, {0x3FDB, false}, {0x3FDB, false}}, 2},
        {"another device between is no pause", {{0x71, false}, {0x37, false}, {0x71, false}}, 1},
        {"other devices need none", {{0x37, false}, {0x37, false}, {0xA8, false}}, 0},
    };
    for (const Case& c : cases) {
        // The count is compared as an absolute number, so each case needs a machine that has seen
        // no access yet.
        power_up();
        for (const Step& s : c.steps) {
            if (s.read) {
                port_in(s.port);
            } else {
                port_out(s.port, 0x36);
            }
        }
        EXPECT_EQ(machine().accesses_without_recovery(), c.without_recovery) << c.name;
        // Two cases qualify. In one of them port 37h is written in between, and the message must
        // still name the earlier timer access and not that other device.
        if (c.without_recovery == 1 && c.steps[0].port == 0x71) {
            EXPECT_EQ(machine().first_access_without_recovery(), "0071 after 0071") << c.name;
        }
    }

    // An interrupt's entry takes longer than the pause: the handler's end of
    // interrupt right after the main line's access is not counted.
    power_up();
    ticks_taken = 0;
    start_1khz_timer(2458);
    // Programming the timer makes accesses without a pause itself, so the count is taken
    // afterwards. The wait write keeps the next read of port 02h from being counted as well.
    port_out(0x5F, 0);
    uint64_t before = machine().accesses_without_recovery();
    port_in(0x02);
    machine().advance_to(2458 * 2);
    ASSERT_GT(ticks_taken, 0);
    EXPECT_EQ(machine().accesses_without_recovery(), before);
}

// Asking for FFFFh paragraphs must fail and report the largest free block in BX. Allocating 44 of
// 300 leaves 255, since one paragraph goes to the header of a memory block, and freeing must join
// the pieces to 300 again.
TEST_F(CoreTest, AllocateReportsLargestBlockAndFreesBack) {
    dos().set_free_paragraphs(300);
    Registers r{};
    r.ax = 0x4800;
    r.bx = 0xFFFF;
    interrupt_call(0x21, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, msdos::kNotEnoughMemory);
    EXPECT_EQ(r.bx, 300);

    r = Registers{};
    r.ax = 0x4800;
    r.bx = 44;
    interrupt_call(0x21, r);
    ASSERT_FALSE(r.carry());
    uint16_t block = r.ax;
    EXPECT_EQ(dos().largest_free_block(), 300 - 44 - 1);

    r = Registers{};
    r.ax = 0x4900;
    r.es = block;
    interrupt_call(0x21, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(dos().largest_free_block(), 300);
}

// One name to open with INT 21h function 3Dh. The error is compared only where ok is false.
struct OpenCase {
    const char* name;
    uint8_t access;
    bool ok;
    uint16_t error;
};

// GoogleTest finds this by its name when it prints a parameter. The cast is needed because a
// uint8_t would be printed as a character.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name << ", access " << static_cast<int>(c.access); }

class OpenTest : public MachineTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, NamesMatchWithoutRegardToCase) {
    // The host name is in mixed case while the cases ask in capitals or small letters, so an exact
    // match on the host's file system would miss it.
    write_host_file("Velmox.Bft", "BFNT\x1a");
    std::filesystem::create_directory(make_drive_c() + "/SubDir");
    const OpenCase& c = GetParam();
    Registers r{};
    r.ax = static_cast<uint16_t>(0x3D00 | c.access);
    // The length includes the terminating zero, which ends the name for MS-DOS.
    interrupt_call_with_text(0x21, r, c.name, static_cast<uint16_t>(strlen(c.name) + 1));
    EXPECT_EQ(!r.carry(), c.ok) << c.name;
    if (!c.ok) {
        EXPECT_EQ(r.ax, c.error) << c.name;
    }
}

// A missing file, a missing folder and a missing drive are told apart by their codes: the last two
// give path not found. The case with access 3 names a file that exists, so the mode alone is what
// gets refused.
INSTANTIATE_TEST_SUITE_P(Names, OpenTest,
                         ::testing::Values(OpenCase{"VELMOX.BFT", 0, true, 0}, OpenCase{"velmox.bft", 0, true, 0},
                                           OpenCase{"C:\\VELMOX.BFT", 0, true, 0},
                                           OpenCase{"\\VELMOX.BFT", 0, true, 0},
                                           OpenCase{"MISSING.BFT", 0, false, msdos::kFileNotFound},
                                           OpenCase{"NODIR\\VELMOX.BFT", 0, false, msdos::kPathNotFound},
                                           OpenCase{"SUBDIR", 0, false, msdos::kAccessDenied},
                                           OpenCase{"Q:\\VELMOX.BFT", 0, false, msdos::kPathNotFound},
                                           OpenCase{"VELMOX.BFT", 3, false, msdos::kInvalidAccess}),
                         [](const auto& info) {
                             // GoogleTest needs unique names, and VELMOX.BFT stands here with
                             // access 0 and with access 3, so the mode is part of the name.
                             return case_name(info.param.name) + "Access" + std::to_string(info.param.access);
                         });

// A FIFO, a device node or a socket of the host is no file on the disk: it
// is refused at once as a name that cannot be opened (a FIFO without a
// writer would otherwise hold open() for good), in every access mode.
TEST_F(CoreTest, OnlyRegularFilesOpenAndOthersAreRefusedWithoutBlocking) {
    std::string folder = make_drive_c();
    ASSERT_EQ(mkfifo((folder + "/VELMOX.BFT").c_str(), 0600), 0);
    // Links to the host's devices stand in for device nodes, which an ordinary user could not
    // create.
    std::filesystem::create_symlink("/dev/null", folder + "/NULL.BIN");
    std::filesystem::create_symlink("/dev/zero", folder + "/ZERO.BIN");
    write_host_file("REAL.BIN", "data");
    std::filesystem::create_symlink(folder + "/REAL.BIN", folder + "/LINK.BIN");
    for (uint8_t access : {0, 1, 2}) {
        for (const char* name : {"VELMOX.BFT", "NULL.BIN", "ZERO.BIN"}) {
            Registers r{};
            r.ax = static_cast<uint16_t>(0x3D00 | access);
            interrupt_call_with_text(0x21, r, name, static_cast<uint16_t>(strlen(name) + 1));
            EXPECT_TRUE(r.carry()) << name << " access " << int{access};
            EXPECT_EQ(r.ax, msdos::kFileNotFound) << name << " access " << int{access};
        }
    }
    // None of the nine refused opens may leave a handle behind.
    EXPECT_EQ(dos().open_file_count(), 0);
    Registers r{};
    r.ax = 0x3D00;
    interrupt_call_with_text(0x21, r, "LINK.BIN", 9);
    EXPECT_FALSE(r.carry()) << "a link to a regular file is that file";
}

// Follows one handle through its life: a read of 4 bytes, a move to the end, a read there, a
// close, and a second close that must fail.
TEST_F(CoreTest, ReadMoveAndCloseWithMsDosSemantics) {
    write_host_file("DATA.BIN", "0123456789");
    Registers r{};
    r.ax = 0x3D00;
    interrupt_call_with_text(0x21, r, "DATA.BIN", 9);
    ASSERT_FALSE(r.carry());
    uint16_t handle = r.ax;

    char buf[16] = {};
    r = Registers{};
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = 4;
    // The direction says that the call fills the buffer, so the data is brought back to buf
    // afterwards.
    interrupt_call_with_data(0x21, r, buf, 4, DataFlow::kFromCall);
    EXPECT_EQ(r.ax, 4);
    EXPECT_EQ(std::string(buf, 4), "0123");

    r = Registers{};
    // AL=2 moves relative to the end of the file. With an offset of zero in CX:DX the new position
    // is the file's size, returned in DX:AX.
    r.ax = 0x4202;
    r.bx = handle;
    interrupt_call(0x21, r);
    EXPECT_EQ(r.ax, 10);
    EXPECT_EQ(r.dx, 0);

    r = Registers{};
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = 4;
    interrupt_call_with_data(0x21, r, buf, 4, DataFlow::kFromCall);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.ax, 0);  // at the end: nothing, and no error

    r = Registers{};
    r.ax = 0x3E00;
    r.bx = handle;
    interrupt_call(0x21, r);
    EXPECT_FALSE(r.carry());
    // The first close gave the handle up, so the same number is now invalid.
    r = Registers{};
    r.ax = 0x3E00;
    r.bx = handle;
    interrupt_call(0x21, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, msdos::kInvalidHandle);
}

// Ends through function 4Ch with status 7. The return of 0 would show in the status if that call
// ever came back.
int exiting_program(int, char**) {
    Registers r{};
    r.ax = 0x2523;  // leaves a vector that 4Ch must take back
    r.ds = 0x1234;
    r.dx = 0x5678;
    interrupt_call(0x21, r);
    r = Registers{};
    r.ax = 0x4C07;
    interrupt_call(0x21, r);
    return 0;
}

TEST_F(CoreTest, TerminateEndsTheProcessRestoresVectorsAndGivesStatus) {
    // Vector 23h is one of those MS-DOS keeps in the program's prefix and restores when the
    // process ends.
    FarAddress before = machine().vector(0x23);
    int status = dos().run(&exiting_program, "A:\\VELMOX.EXE", {});
    EXPECT_EQ(status, 7);
    EXPECT_TRUE(far_equal(machine().vector(0x23), before));
}

// --- critical errors ---------------------------------------------------------

// The program's INT 24h handler: what it was asked, and the answers it gives in turn.
std::vector<Registers> critical_calls;
// Must hold at least one answer before critical_handler runs, since the index is worked out from
// its size.
std::vector<msdos::CriticalAnswer> critical_answers;
// Records the registers before AL is overwritten, so the test sees what was asked. The answer is
// the one at the call's position, and the last is repeated when the list runs out: with three
// answers, the third and a fourth call both get index 2.
void critical_handler(Registers& r) {
    critical_calls.push_back(r);
    size_t i = std::min(critical_calls.size(), critical_answers.size()) - 1;
    r.set_al(static_cast<uint8_t>(critical_answers[i]));
}

Registers call_result;
// Stays false when Abort ends the process inside the call, which is how the test tells that from a
// call that failed.
bool reached_after_the_call = false;
bool critical_write = false;

// Opens C:\DATA.BIN, hooks INT 24h, reads or writes 4 bytes.
int critical_program(int, char**) {
    Registers r{};
    // Opened for reading and writing, as either may follow, and before the fault is set, so that
    // the error meets the transfer and not the open.
    r.ax = 0x3D02;
    interrupt_call_with_text(0x21, r, "C:\\DATA.BIN", 12);
    uint16_t handle = r.ax;
    pc98::machine().set_vector(0x24, handler_address(&critical_handler));
    // With one answer the fault strikes once, so a Retry succeeds. With three it persists, and
    // each retry asks the handler again until Fail ends it.
    msdos::dos().inject_fault(msdos::Dos::Fault::kDiskError, 1,
                       critical_answers.size() > 2 ? msdos::Dos::FaultSpan::kFromThenOn : msdos::Dos::FaultSpan::kOnce);
    char buffer[4] = {'w', 'x', 'y', 'z'};
    r = Registers{};
    r.ax = critical_write ? 0x4000 : 0x3F00;
    r.bx = handle;
    r.cx = 4;
    interrupt_call_with_data(0x21, r, buffer, 4, critical_write ? DataFlow::kToCall : DataFlow::kFromCall);
    call_result = r;
    reached_after_the_call = true;
    return 0;
}

struct CriticalCase {
    const char* name;
    std::vector<msdos::CriticalAnswer> answers;
    bool write;
    size_t calls;          // of the handler
    bool process_ended;    // by the Abort, before the call returned
    uint16_t error;        // with carry, 0 for success (4 bytes moved)
    // Cases that leave this out get every answer allowed.
    uint8_t allowed = msdos::critical_allowed::kAll;  // by MS-DOS, besides Abort
};

TEST_F(CoreTest, ADiskErrorAsksInt24AndDoesWhatItAnswers) {
    using A = msdos::CriticalAnswer;
    const CriticalCase cases[] = {
        {"ignore", {A::kIgnore}, false, 1, false, 0},
        {"retry, then it works", {A::kRetry}, false, 1, false, 0},
        {"retry twice, then fail", {A::kRetry, A::kRetry, A::kFail}, false, 3, false, msdos::kFailOnInt24},
        {"fail", {A::kFail}, false, 1, false, msdos::kFailOnInt24},
        {"fail a write", {A::kFail}, true, 1, false, msdos::kFailOnInt24},
        {"abort", {A::kAbort}, false, 1, true, 0},
        // An answer MS-DOS does not allow: Ignore and Retry become Fail, Fail becomes Abort.
        {"ignore, not allowed", {A::kIgnore}, false, 1, false, msdos::kFailOnInt24,
         msdos::critical_allowed::kFail | msdos::critical_allowed::kRetry},
        {"retry, not allowed", {A::kRetry}, false, 1, false, msdos::kFailOnInt24,
         msdos::critical_allowed::kFail | msdos::critical_allowed::kIgnore},
        {"fail, not allowed", {A::kFail}, false, 1, true, 0,
         msdos::critical_allowed::kRetry | msdos::critical_allowed::kIgnore},
    };
    for (const CriticalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine for each case also clears the drive and the vectors, so the file and the
        // saved handler address come after it.
        power_up();
        dos().critical_answers_allowed = c.allowed;
        write_host_file("DATA.BIN", "0123456789");
        const FarAddress dos_handler = machine().vector(0x24);
        critical_calls.clear();
        critical_answers = c.answers;
        critical_write = c.write;
        reached_after_the_call = false;
        int status = dos().run(&critical_program, "C:\\TEST.EXE", {});
        EXPECT_EQ(status, 0);
        // Stops here on a wrong count, because the checks below read the first recorded call.
        ASSERT_EQ(critical_calls.size(), c.calls);
        // AH: the answers allowed, the data area, bit 0 a write; AL drive C; DI drive not ready.
        EXPECT_EQ(critical_calls[0].ah(), c.allowed | 0x06 | (c.write ? 1 : 0));
        EXPECT_EQ(critical_calls[0].al(), 2);
        EXPECT_EQ(critical_calls[0].di, 0x0002);
        // BP:SI: the driver's header, the last in the chain, a block device's (attribute bit 15 clear).
        uint32_t header = pc98::linear(FarAddress{critical_calls[0].si, critical_calls[0].bp});
        // A next pointer of FFFF:FFFF, offset word then segment word, marks the end of the driver
        // chain.
        EXPECT_EQ(machine().read16(header), 0xFFFF);
        EXPECT_EQ(machine().read16(header + 2), 0xFFFF);
        EXPECT_EQ(machine().read16(header + 4) & 0x8000, 0);
        EXPECT_EQ(reached_after_the_call, !c.process_ended);
        // critical_program leaves its file open, so the end of the process has to close it, after
        // an Abort too.
        EXPECT_EQ(dos().open_file_count(), 0);
        // The process's end puts MS-DOS's own handler back from the prefix.
        EXPECT_TRUE(far_equal(machine().vector(0x24), dos_handler));
        // After an Abort the call did not return, so call_result still holds what an earlier case
        // left there.
        if (c.process_ended) continue;
        EXPECT_EQ(call_result.carry(), c.error != 0);
        EXPECT_EQ(call_result.ax, c.error != 0 ? c.error : 4);
    }
}

// Without a handler of the program's, MS-DOS's own answers as its user would.
TEST_F(CoreTest, MsDosOwnCriticalErrorHandlerAnswersAsItsUserChose) {
    write_host_file("DATA.BIN", "0123456789");
    dos().own_critical_answer = msdos::CriticalAnswer::kFail;
    // No program has hooked INT 24h here, so the error raised by the open below goes to MS-DOS's
    // own handler, which counts it.
    dos().inject_fault(msdos::Dos::Fault::kDiskError, 1);
    Registers r{};
    r.ax = 0x3D00;
    interrupt_call_with_text(0x21, r, "DATA.BIN", 9);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, msdos::kFailOnInt24);
    EXPECT_EQ(dos().own_critical_errors, 1);
}

// Returns 3 if the program's path came as argv[0] with one argument after it, and 9 otherwise, so
// the status also checks the arguments.
int returning_program(int argc, char** argv) { return argc == 2 && std::string(argv[0]) == "A:\\VELMOX.EXE" ? 3 : 9; }

TEST_F(CoreTest, ReturnFromMainEndsThroughTerminate) {
    EXPECT_EQ(dos().run(&returning_program, "A:\\VELMOX.EXE", {"-n"}), 3);
}

// 2500 ms add two whole seconds to the calendar, and function 2Ch gives the rest as 50 hundredths
// in DL. DH is compared with 2 itself, so the clock must start on a full minute.
TEST_F(CoreTest, CalendarClockFollowsTheTimeBase) {
    int64_t start = machine().calendar_seconds();
    machine().advance_by_ms(2500);
    EXPECT_EQ(machine().calendar_seconds(), start + 2);
    Registers r{};
    r.ax = 0x2C00;
    interrupt_call(0x21, r);
    EXPECT_EQ(r.dh(), 2);
    EXPECT_EQ(r.dl(), 50);
}

}  // namespace

namespace {

FarAddress nested_previous{};
// The inner open goes through INT 21h and so enters this dispatcher again. The flag makes that
// second entry chain straight on instead of nesting without end.
bool nesting_busy = false;
void nesting_dispatcher(Registers& r) {
    if (r.ah() == 0x3D && !nesting_busy) {
        nesting_busy = true;
        // The hook's own call with a buffer of its own, as an interception makes.
        Registers inner{};
        inner.ax = 0x3D00;
        interrupt_call_with_text(0x21, inner, "OTHER.BIN", 10);
        if (!inner.carry()) {
            Registers close{};
            close.ax = 0x3E00;
            close.bx = inner.ax;
            interrupt_call(0x21, close);
        }
        nesting_busy = false;
    }
    // The outer call goes on only now, with its name still expected where its registers point,
    // after the inner call has passed a name of its own.
    interrupt_chain(nested_previous, r);
}

TEST_F(CoreTest, NestedCallWithABufferLeavesTheOuterCallersBufferAlone) {
    write_host_file("DATA.BIN", "x");
    write_host_file("OTHER.BIN", "y");
    nested_previous = machine().vector(0x21);
    machine().set_vector(0x21, handler_address(&nesting_dispatcher));
    Registers r{};
    r.ax = 0x3D00;
    interrupt_call_with_text(0x21, r, "DATA.BIN", 9);
    ASSERT_FALSE(r.carry()) << "the outer open saw the inner call's name";
    char got[2] = {};
    Registers read{};
    read.ax = 0x3F00;
    read.bx = r.ax;
    read.cx = 1;
    interrupt_call_with_data(0x21, read, got, 1, DataFlow::kFromCall);
    // The content decides: had the inner name replaced the outer one, the open would still succeed
    // but the byte read would be y.
    EXPECT_EQ(got[0], 'x');
}

}  // namespace

// --- far memory: plain memory in one step, devices and wraps the general way ---

namespace {

using FarMemoryTest = MachineTest;

// The mode goes first because writing it sets the tile counter back to plane 0. The four tile
// writes then fill planes 0 to 3 in turn.
void set_charger_tiles(uint8_t mode, std::array<uint8_t, 4> tiles) {
    port_out(0x7C, mode);
    for (uint8_t t : tiles) port_out(0x7E, t);
}

// 3000:FFFF is linear 3FFFFh. The high byte goes to 3000:0000, linear 30000h, and not on to
// 40000h.
TEST_F(FarMemoryTest, AWordAtTheSegmentsLastOffsetWrapsWithinTheSegment) {
    far_write16(far_address(0x3000, 0xFFFF), 0x1234);
    EXPECT_EQ(machine().ram()[0x3FFFF], 0x34);
    EXPECT_EQ(machine().ram()[0x30000], 0x12) << "the high byte at offset 0 of the same segment";
    EXPECT_EQ(machine().ram()[0x40000], 0x00);
    EXPECT_EQ(far_read16(far_address(0x3000, 0xFFFF)), 0x1234);
}

TEST_F(FarMemoryTest, AWordAcrossTheChargerWindowsEdgeGoesByteByByte) {
    set_charger_tiles(0x80, {0x11, 0x22, 0x44, 0x88});
    far_write16(far_address(0xA7FF, 0x000F), 0xABCD);  // linear A7FFFh and A8000h
    EXPECT_EQ(machine().ram()[0xA7FFF], 0xCD) << "the low byte is plain memory";
    // One write inside the window reaches all four planes. Each takes its own tile, and the ABh of
    // the word is stored nowhere.
    const uint32_t planes[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};
    const uint8_t tiles[4] = {0x11, 0x22, 0x44, 0x88};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(machine().ram()[planes[p]], tiles[p]) << "plane " << p;
    // With the charger off the window reads as plain memory again: 11h from plane 0 as the high
    // byte and CDh as the low one.
    port_out(0x7C, 0x00);
    EXPECT_EQ(far_read16(far_address(0xA7FF, 0x000F)), 0x11CD);
}

TEST_F(FarMemoryTest, BlockCopiesCrossTheWindowEdgeAndWrapWithinTheSegment) {
    std::array<uint8_t, 32> data;
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x40 + i);
    set_charger_tiles(0x80, {0xFF, 0x00, 0xFF, 0x00});
    // A7F0:00F0 is linear A7FF0h, so 16 bytes land in plain memory and the other 16 meet the
    // charger, where tiles replace the data.
    far_copy_out(far_address(0xA7F0, 0x00F0), data.data(), data.size());  // A7FF0h..A800Fh
    port_out(0x7C, 0x00);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(machine().ram()[0xA7FF0 + i], data[i]) << i;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(machine().ram()[0xA8000 + i], 0xFF) << "through the charger: tile of plane 0 at " << i;
        EXPECT_EQ(machine().ram()[0xB0000 + i], 0x00) << "tile of plane 1 at " << i;
    }

    uint64_t before = machine().activity();
    // Offset FFF0h leaves 16 bytes to the segment's end, so data[15] is the last before the wrap
    // and data[16] the first after it.
    far_copy_out(far_address(0x5000, 0xFFF0), data.data(), data.size());
    EXPECT_EQ(machine().activity(), before + data.size()) << "a copy counts as the program's writes";
    EXPECT_EQ(machine().ram()[0x5FFFF], data[15]);
    EXPECT_EQ(machine().ram()[0x50000], data[16]) << "offset FFFFh is followed by offset 0";
    std::array<uint8_t, 32> back{};
    far_copy_in(back.data(), far_address(0x5000, 0xFFF0), back.size());
    EXPECT_EQ(back, data);
}

TEST_F(FarMemoryTest, FillsCrossTheWindowEdgeAndWrapWithinTheSegment) {
    set_charger_tiles(0x80, {0x00, 0xFF, 0x00, 0xFF});
    far_fill(far_address(0xA7F0, 0x00F8), 0x3C, 16);  // A7FF8h..A8007h
    port_out(0x7C, 0x00);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(machine().ram()[0xA7FF8 + i], 0x3C) << i;
    EXPECT_EQ(machine().ram()[0xA7FF7], 0x00) << "nothing before the fill";
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(machine().ram()[0xA8000 + i], 0x00) << "through the charger: tile of plane 0 at " << i;
        EXPECT_EQ(machine().ram()[0xB0000 + i], 0xFF) << "tile of plane 1 at " << i;
    }
    // Looks at plane 1 because its tile is FFh. In plane 0 the tile is 00h, and a fill that ran on
    // would leave no trace.
    EXPECT_EQ(machine().ram()[0xB0008], 0x00) << "nothing past the fill";

    uint64_t before = machine().activity();
    // 16 bytes reach the segment's end and 584 follow from offset 0, so offset 583 is the last one
    // filled and 584 must still be zero.
    far_fill(far_address(0x5000, 0xFFF0), 0xA5, 600);  // past 256 bytes of one piece, after the wrap
    EXPECT_EQ(machine().activity(), before + 600) << "a fill counts as the program's writes";
    EXPECT_EQ(machine().ram()[0x5FFEF], 0x00);
    EXPECT_EQ(machine().ram()[0x5FFFF], 0xA5);
    EXPECT_EQ(machine().ram()[0x50000], 0xA5) << "offset FFFFh is followed by offset 0";
    EXPECT_EQ(machine().ram()[0x50000 + 583], 0xA5);
    EXPECT_EQ(machine().ram()[0x50000 + 584], 0x00);
    EXPECT_EQ(machine().ram()[0x60000], 0x00) << "the wrap stays in the segment";
}

}  // namespace
