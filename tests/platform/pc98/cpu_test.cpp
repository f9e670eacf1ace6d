// The CPU core and the MS-DOS program loader, with the small programs of
// tests/images: interrupts through the vector table, IRQ 0, the loader's
// work, the charger through the CPU's stores, the idle poll, faults.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/msdos/loader.h"
#include "platform/pc98/cpu.h"
#include "platform/pc98/display.h"
#include "platform/pc98/keyboard.h"
#include "support/image_run.h"
#include "support/machine_fixture.h"

namespace {

std::string image_path(const std::string& name) { return std::string(VELMOX_TEST_IMAGE_DIR) + "/" + name; }

class CpuTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        dos().map_drive('A', VELMOX_TEST_IMAGE_DIR);
    }

    int run(const std::string& name, const std::vector<std::string>& arguments = {},
            uint64_t blocks = kTestBlockBudget) {
        return run_on_test_cpu(
            machine(), [&] { return msdos::run_image(machine(), dos(), image_path(name), "A:\\" + name, arguments); },
            blocks);
    }
    pc98::Cpu& cpu() { return test_cpu(machine()); }
    std::string output() { return dos().stdout_log; }
};

TEST_F(CpuTest, InterruptsReachProgramCodeAndMsDosThroughTheVectorTable) {
    FarAddress dos21 = machine().vector(0x21);
    EXPECT_EQ(run("INTERRUPTS.EXE"), 0);
    EXPECT_EQ(output(), "AIBC");
    EXPECT_TRUE(far_equal(machine().vector(0x21), dos21)) << "the hook was taken out again";
}

// A machine handler that must run program code runs it in a nested emulation.
TEST_F(CpuTest, WaitingCallRunsTheProgramsTimerAndCtrlCHandlers) {
    FarAddress break_vector = machine().vector(0x23), timer_vector = machine().vector(0x08);
    machine().keyboard->type_byte_at(machine().clock_hz() / 10, 'c', pc98::shift::kCtrl);
    machine().keyboard->type_text_at(machine().clock_hz() / 2, "x");
    machine().keyboard->type_byte_at(machine().clock_hz(), 'c', pc98::shift::kCtrl);
    EXPECT_EQ(run("NESTED.EXE"), 0) << "the second handler's carry ended the program";
    EXPECT_EQ(output(), "^C\r\nHxT^C\r\nH");
    EXPECT_TRUE(far_equal(machine().vector(0x23), break_vector)) << "INT 23h comes back from the prefix";
    EXPECT_TRUE(far_equal(machine().vector(0x08), timer_vector));
}

TEST_F(CpuTest, ExitFromNestedProgramCodeEndsTheProcess) {
    FarAddress break_vector = machine().vector(0x23);
    machine().keyboard->type_byte_at(machine().clock_hz() / 10, 'c', pc98::shift::kCtrl);
    EXPECT_EQ(run("BREAK_EXIT.EXE"), 7);
    EXPECT_TRUE(far_equal(machine().vector(0x23), break_vector));
    // The machine goes on: a second program runs on the same CPU.
    dos().stdout_log.clear();
    EXPECT_EQ(run("INTERRUPTS.EXE"), 0);
    EXPECT_EQ(output(), "AIBC");
}

// A tick that ends the program from inside the machine's wait leaves no
// interrupt open: the next program's writes are its own activity again (else
// its empty key polls all idle).
TEST_F(CpuTest, ExitFromATimerHandlerLeavesNoInterruptOpen) {
    machine().keyboard->type_text_at(machine().clock_hz() * 10, "k");  // long after the first tick
    EXPECT_EQ(run("TICK_EXIT.EXE"), 9);
    EXPECT_EQ(machine().hardware_interrupt_depth(), 0);
    machine().test_step_ticks = 1000;
    uint64_t before = machine().activity();
    EXPECT_EQ(run("ACTIVITY.EXE"), 0);
    EXPECT_GE(machine().activity() - before, 256u);
}

// With IF set, a tick due at every block boundary finds the stack switch
// half done unless it waits out the instruction after MOV SS; STI; HLT still
// sleeps until a tick. Slices of several lengths end at every point of the loop.
TEST_F(CpuTest, NoInterruptBetweenMovSsAndTheNextInstruction) {
    for (uint32_t slice : {8u, 9u, 2048u}) {
        power_up();
        dos().map_drive('A', VELMOX_TEST_IMAGE_DIR);
        cpu().slice_blocks = slice;
        machine().test_step_ticks = 1000;
        EXPECT_EQ(run("SHADOW.EXE"), 0) << "slices of " << slice << " blocks (1: a frame at the wrong stack, "
                                        << "2: too few ticks, 3: a halt no tick ended)";
    }
}

// A slice of N blocks runs N: CX, one down a block, moves by N from one
// slice's start to the next, a slice of one included.
TEST_F(CpuTest, ASliceRunsItsNumberOfBlocks) {
    for (uint32_t slice : {1u, 2u, 7u}) {
        power_up();
        dos().map_drive('A', VELMOX_TEST_IMAGE_DIR);
        pc98::Cpu& c = cpu();
        c.slice_blocks = slice;
        std::vector<uint16_t> counts;  // CX at the starts of slices in the loop
        c.before_slice = [&] {
            pc98::CpuRegisters r = c.registers();
            if (r.ip == 0x0010 && r.cx > 0) counts.push_back(r.cx);
        };
        EXPECT_EQ(run("SLICES.EXE", {}, 100000), 0) << "slices of " << slice;
        ASSERT_GT(counts.size(), 100u) << "slices of " << slice;
        for (size_t i = 1; i < counts.size(); ++i) {
            ASSERT_EQ(counts[i - 1] - counts[i], static_cast<int>(slice)) << "slices of " << slice << ", slice " << i;
        }
    }
}

// MS-DOS reads code over code that ran: the CPU runs what was read.
TEST_F(CpuTest, OverlayReadOverCodeThatRanIsRunAsRead) {
    make_drive_c();
    // PART.BIN: mov $0x02, %ah; mov $'B', %dl; int $0x21; ret
    write_host_file("PART.BIN", std::string("\xB4\x02\xB2\x42\xCD\x21\xC3", 7));
    EXPECT_EQ(run("OVERLAY.EXE"), 0);
    EXPECT_EQ(output(), "AB");
}

TEST_F(CpuTest, TimerInterruptNeedsIfTheMaskAndNoneInService) {
    machine().test_step_ticks = 1000;  // time moves at every slice of the CPU
    uint8_t mask = machine().pic().mask();
    uint32_t eoi_before = machine().pic().end_of_interrupt_count;
    EXPECT_EQ(run("IRQ.EXE"), 0);
    EXPECT_EQ(output(), "abcde");
    EXPECT_EQ(machine().pic().mask(), mask);
    EXPECT_GT(machine().pic().end_of_interrupt_count, eoi_before);
    EXPECT_GT(cpu().hardware_interrupts(), 2u);
}

// The host redraws the screen when the program's activity count moves.
TEST_F(CpuTest, WritesAfterAnInterruptCountAsTheProgramsActivity) {
    machine().test_step_ticks = 1000;
    EXPECT_EQ(run("ACTIVITY.EXE"), 0);
    EXPECT_GT(cpu().hardware_interrupts(), 0u);
    EXPECT_GE(machine().activity(), 256u) << "the writes after the interrupt were taken for the handler's";
}

TEST_F(CpuTest, LoaderBuildsPrefixEnvironmentAndAppliesRelocations) {
    EXPECT_EQ(run("LOADER.EXE", {"-n", "5"}), 42);
    EXPECT_EQ(output(), "SP[ -n 5]A:\\LOADER.EXERT");
}

TEST_F(CpuTest, LoaderSizesTheBlockAndFreesAllAtExit) {
    msdos::ProgramImage image = msdos::read_image(image_path("LOADER.EXE"));
    uint16_t all_free_before = dos().largest_free_block();
    msdos::LoadedProgram loaded = msdos::load_image(machine(), dos(), image, "A:\\LOADER.EXE", {});
    // The header asks for 120h paragraphs at least and 200h at most beyond the module.
    EXPECT_EQ(loaded.block_paragraphs, 0x10 + image.module_paragraphs() + 0x200);
    EXPECT_EQ(loaded.load_segment, loaded.psp + 0x10);
    EXPECT_EQ(machine().read16((uint32_t{loaded.psp} << 4) + 0x2C), loaded.environment);
    EXPECT_EQ(machine().read16((uint32_t{loaded.psp} << 4) + 2), loaded.psp + loaded.block_paragraphs);
    EXPECT_GT(dos().largest_free_block(), 0x8000) << "the rest of memory is free";
    int status = dos().run_process(loaded.psp, 0, [&] { cpu().run(); });
    EXPECT_EQ(status, 42);
    EXPECT_GE(dos().largest_free_block(), all_free_before) << "the environment and the program's block came back";
}

TEST_F(CpuTest, CommandTailIsCutAtItsRoom) {
    std::string long_argument(200, 'x');
    EXPECT_EQ(run("LOADER.EXE", {long_argument}), 42);
    std::string out = output();
    size_t open = out.find('['), close = out.find(']');
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(close - open - 1, msdos::kLongestCommandTail);
}

struct BadImage {
    const char* name;
    std::string bytes;
    const char* message;
};

TEST_F(CpuTest, BadImagesAreRefused) {
    std::string folder = make_drive_c();
    std::string header(0x20, '\0');
    header[0] = 'M';
    header[1] = 'Z';
    header[4] = 1;  // one page
    header[8] = 2;  // 32-byte header
    std::string too_short = header;
    too_short[4] = 9;
    std::string too_big = header;
    too_big[2] = 0x60;  // 96 bytes in the last page: the whole file
    too_big[0x0A] = '\xFF';  // 0FFFFh paragraphs at least
    too_big[0x0B] = '\xFF';
    std::string claims_more = header;  // FFFFh pages in a file of 32 bytes
    claims_more[4] = '\xFF';
    claims_more[5] = '\xFF';
    std::string huge = header;  // a load module of 1 MiB: more than the machine has
    huge[4] = 0x00;
    huge[5] = 0x08;  // 800h pages
    huge.resize(0x800 * 512, '\x90');
    const BadImage cases[] = {
        {"NOTMZ.EXE", "This is text, not a program", "no MZ header"},
        {"SHORT.EXE", too_short, "shorter than its MZ header says"},
        {"CLAIMS.EXE", claims_more, "shorter than its MZ header says"},
        {"BIG.EXE", too_big + std::string(64, '\x90'), "needs"},
        {"HUGE.EXE", huge, "needs"},
    };
    for (const BadImage& c : cases) {
        write_host_file(c.name, c.bytes);
        try {
            msdos::ProgramImage image = msdos::read_image(folder + "/" + c.name);
            msdos::check_fits(image, std::string("C:\\") + c.name);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const msdos::ImageError& e) {
            EXPECT_NE(e.what.find(c.message), std::string::npos) << c.name << ": " << e.what;
        }
    }
    // What is no file of a program, each said so.
    const std::pair<std::string, const char*> not_files[] = {
        {folder + "/MISSING.EXE", "no such program image"},
        {folder, "a folder, not a program image"},
        {"/dev/null", "not a regular file"},
    };
    for (const auto& [path, message] : not_files) {
        try {
            msdos::read_image(path);
            ADD_FAILURE() << path << " was accepted";
        } catch (const msdos::ImageError& e) {
            EXPECT_NE(e.what.find(message), std::string::npos) << path << ": " << e.what;
        }
    }
}

TEST_F(CpuTest, ChargerActsOnTheCpusOwnStoresOfEverySize) {
    EXPECT_EQ(run("CHARGER.EXE"), 0);
    const pc98::Display& d = *machine().display;
    // Tile write: each plane takes its tile whatever the byte.
    EXPECT_EQ(d.plane_byte(0, 0), 0xFF);
    EXPECT_EQ(d.plane_byte(1, 0), 0x00);
    EXPECT_EQ(d.plane_byte(2, 0), 0xF0);
    EXPECT_EQ(d.plane_byte(3, 0), 0x0F);
    // Read-modify-write with tiles FFh, FFh, 00h, 00h: the written bits set in
    // planes 0 and 1, cleared in 2 and 3, the others as they were (zero).
    const uint8_t written[6] = {0xF0, 0x0F, 0x10, 0x20, 0x40, 0x80};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(d.plane_byte(0, 2 + i), written[i]) << i;
        EXPECT_EQ(d.plane_byte(1, 2 + i), written[i]) << i;
        EXPECT_EQ(d.plane_byte(2, 2 + i), 0x00) << i;
    }
    // The compare read of byte 0 against the same tiles: every bit equal.
    EXPECT_EQ(output(), "\xFF");
}

TEST_F(CpuTest, EmptyPollLoopSleepsThroughTheMinute) {
    int waits = 0;
    machine().idle_observers.push_back([&] { ++waits; });
    EXPECT_EQ(run("IDLE.EXE"), 0);
    EXPECT_GE(machine().now(), 60 * uint64_t{machine().clock_hz()});
    // One wait per calendar second and a handful of blocks per poll: a loop
    // that kept the CPU busy would run millions.
    EXPECT_LE(waits, 130);
    EXPECT_LT(cpu().blocks(), 5000u);
}

TEST_F(CpuTest, PollLoopEndsOnAScriptedKey) {
    machine().keyboard->type_text_at(machine().clock_hz() * 5, "k");
    EXPECT_EQ(run("IDLE.EXE"), 1);
    EXPECT_LT(machine().now(), 6 * uint64_t{machine().clock_hz()});
}

// A program that never ends fails its test once its budget of basic blocks
// or of simulated time is spent, with the CPU's message, instead of running
// until the test runner gives up.
TEST_F(CpuTest, RunawayProgramFailsItsTestWithinTheBudget) {
    struct Budget {
        uint64_t blocks, seconds, step_ticks;
        const char* message;
    };
    const Budget budgets[] = {
        {100000, kTestBudgetSeconds, 0, "basic blocks is spent"},
        {kTestBlockBudget, 1, 10000, "ticks of the time base is spent"},
    };
    for (const Budget& b : budgets) {
        power_up();
        dos().map_drive('A', VELMOX_TEST_IMAGE_DIR);
        machine().test_step_ticks = b.step_ticks;
        int status = 0;
        EXPECT_NONFATAL_FAILURE(status = run_on_test_cpu(
                                    machine(),
                                    [&] {
                                        return msdos::run_image(machine(), dos(), image_path("FAULT.EXE"),
                                                                "A:\\FAULT.EXE", {"s"});
                                    },
                                    b.blocks, b.seconds),
                                "is spent");
        EXPECT_EQ(status, -1);
        ASSERT_FALSE(machine().diagnostics.empty());
        EXPECT_NE(machine().diagnostics.back().find(b.message), std::string::npos) << machine().diagnostics.back();
        EXPECT_NE(machine().diagnostics.back().find(":0058"), std::string::npos) << machine().diagnostics.back();
    }
}

// Strict mode's stores past the segment's end among them, as on a 386.
struct FaultCase {
    const char* tail;
    uint16_t offset;  // from the load segment; C000:0000 for the jump
    const char* what;
};

TEST_F(CpuTest, FaultsNameTheirAddress) {
    const FaultCase cases[] = {
        {"i", 0x0040, "invalid opcode"},
        {"j", 0x0000, "jump into nowhere"},
        {"h", 0x0051, "halt with interrupts off"},
        {"w", 0x0068, "2-byte access"},
        {"d", 0x0088, "4-byte access"},
        {"p", 0x00A4, "2-byte access"},
        {"r", 0x00CC, "2-byte access"},
    };
    for (const FaultCase& c : cases) {
        power_up();
        dos().map_drive('A', VELMOX_TEST_IMAGE_DIR);
        msdos::ProgramImage image = msdos::read_image(image_path("FAULT.EXE"));
        msdos::LoadedProgram loaded = msdos::load_image(machine(), dos(), image, "A:\\FAULT.EXE", {c.tail});
        try {
            dos().run_process(loaded.psp, 0, [&] { cpu().run(); });
            ADD_FAILURE() << c.tail << ": no fault";
        } catch (const pc98::CpuFault& f) {
            uint16_t segment = c.tail[0] == 'j' ? 0xC000 : loaded.load_segment;
            EXPECT_EQ(f.at.segment, segment) << c.tail;
            EXPECT_EQ(f.at.offset, c.offset) << c.tail;
            EXPECT_NE(f.what.find(c.what), std::string::npos) << f.what;
            char address[16];
            std::snprintf(address, sizeof address, "%04X:%04X", segment, c.offset);
            EXPECT_NE(f.what.find(address), std::string::npos) << f.what;
        }
    }
}

}  // namespace
