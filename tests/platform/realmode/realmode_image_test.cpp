// The real-mode platform on the CPU core: the test program of tests/platform/realmode
// (entry stubs, far calls, foreign stacks, memory, arguments), the start-up's
// refusal of a CPU below the 386, and the stacks of the real VELMOX.EXE.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/msdos/loader.h"
#include "platform/pc98/beeper.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/cpu.h"
#include "platform/pc98/profile.h"
#include "platform/pc98/keyboard.h"
#include "platform/pc98/start_up_blocks.h"
#include "platform/realmode/startup.h"
#include "support/image_run.h"
#include "support/machine_fixture.h"
#include "support/program_run.h"
#include "support/program_text.h"

namespace {

const std::string kRealmodeDir = VELMOX_BINARY_DIR "/realmode";

// The start-up's budget: basic blocks from the image's entry to its first
// complete countdown frame, answering 0:02 at 100 ms. Measured 248,685 on
// 2026-12-20; lower it as the start-up gets cheaper.
constexpr long long kFirstFrameBlocks = 260'000;

// Symbols of a linked 16-bit program, from its ELF file.
std::map<std::string, uint16_t> symbols_of(const std::string& elf) {
    std::map<std::string, uint16_t> out;
    FILE* p = popen(("nm " + elf).c_str(), "r");
    if (p == nullptr) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        unsigned value = 0;
        char type = 0;
        char name[400];
        if (std::sscanf(line, "%x %c %399s", &value, &type, name) == 3) out[name] = static_cast<uint16_t>(value);
    }
    pclose(p);
    return out;
}

class RealmodeImageTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        dos().map_drive('A', kRealmodeDir);
    }
    int run(const std::string& file, const std::vector<std::string>& arguments = {}) {
        return run_on_test_cpu(machine(), [&] {
            return msdos::run_image(machine(), dos(), kRealmodeDir + "/" + file, "A:\\TESTS\\" + file, arguments);
        });
    }
    std::string output() { return dos().stdout_log; }
    // The program's report: every check passed and named, nothing failed.
    void expect_all_checks_passed(const std::string& out) {
        for (const char* check : {"ok stub frame", "ok chaining", "ok nesting three deep", "ok foreign stack",
                                  "ok every register through a stub", "ok memory given back", "ok far copies"}) {
            EXPECT_NE(out.find(check), std::string::npos) << check << " missing from:\n" << out;
        }
        EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    }
    std::string line_starting(const std::string& out, const std::string& start) {
        size_t at = out.find(start);
        if (at == std::string::npos) return "";
        return out.substr(at, out.find("\r\n", at) - at);
    }
};

TEST_F(RealmodeImageTest, StubsFarCallsAndForeignStacksHoldTheirFrames) {
    std::vector<FarAddress> vectors;
    for (int n = 0; n < 256; ++n) vectors.push_back(machine().vector(static_cast<uint8_t>(n)));
    EXPECT_EQ(run("lowlevel16.exe"), 0);
    expect_all_checks_passed(output());
    for (int n = 0; n < 256; ++n) {
        EXPECT_TRUE(far_equal(machine().vector(static_cast<uint8_t>(n)), vectors[n])) << "vector " << n;
    }
}

// The stub entered on a foreign stack with SP 0004h, 0010h and 0012h: the
// frame it reads and the words it pushes straddle FFFFh, where a 386 in real
// mode faults (the strict CPU stops at such a store; a read past the end
// brings the wrong words).
TEST_F(RealmodeImageTest, StubEnteredWithAForeignStackAtTheSegmentEnd) {
    EXPECT_EQ(run("lowlevel16.exe", {"segment-end"}), 0);
    EXPECT_NE(output().find("ok foreign stack at the segment end"), std::string::npos) << output();
    EXPECT_EQ(output().find("FAIL"), std::string::npos) << output();
}

struct TailCase {
    std::vector<std::string> arguments;
    std::string argv;  // as the program lists them
};

TEST_F(RealmodeImageTest, ArgumentsComeFromTheEnvironmentAndTheCommandTail) {
    const TailCase cases[] = {
        {{}, "argv [A:\\TESTS\\lowlevel16.exe]"},
        {{"-n", "5:00"}, "argv [A:\\TESTS\\lowlevel16.exe][-n][5:00]"},
        {{"\t-s\t\t3  ", "x"}, "argv [A:\\TESTS\\lowlevel16.exe][-s][3][x]"},
    };
    for (const TailCase& c : cases) {
        power_up();
        dos().map_drive('A', kRealmodeDir);
        EXPECT_EQ(run("lowlevel16.exe", c.arguments), 0);
        EXPECT_EQ(line_starting(output(), "argv"), c.argv);
    }
    // The longest tail MS-DOS passes arrives whole.
    power_up();
    dos().map_drive('A', kRealmodeDir);
    std::string longest(msdos::kLongestCommandTail - 1, 'y');
    EXPECT_EQ(run("lowlevel16.exe", {longest}), 0);
    EXPECT_EQ(line_starting(output(), "argv"), "argv [A:\\TESTS\\lowlevel16.exe][" + longest + "]");
}

// With the header's maximum allocation at FFFFh MS-DOS hands the program all
// memory: only the start-up's MS-DOS 4Ah leaves room for allocations.
TEST_F(RealmodeImageTest, StartUpGivesBackTheMemoryItDoesNotUse) {
    std::ifstream in(kRealmodeDir + "/lowlevel16.exe", std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 0x20u);
    image[0x0C] = '\xFF';
    image[0x0D] = '\xFF';
    std::string folder = make_drive_c();
    write_host_file("GREEDY.EXE", image);
    msdos::ProgramImage program = msdos::read_image(folder + "/GREEDY.EXE");
    msdos::LoadedProgram loaded = msdos::load_image(machine(), dos(), program, "C:\\GREEDY.EXE", {});
    EXPECT_LT(dos().largest_free_block(), 0x1000) << "the program was given nearly everything";
    int status = run_on_test_cpu(machine(), [&] {
        return dos().run_process(loaded.psp, 0, [&] { pc98::machine_cpu(machine()).run(); });
    });
    EXPECT_EQ(status, 0);
    expect_all_checks_passed(output());
}

struct ProcessorCase {
    pc98::CpuModel model;
    const char* name;
    const char* program;
    int status;  // 1: refused
};

// The start-up's own check, against the FLAGS of each processor: an 8086 and
// a 286 are refused before anything else runs, a 386 runs.
TEST_F(RealmodeImageTest, StartUpRefusesAProcessorBelowThe386) {
    const ProcessorCase cases[] = {
        {pc98::CpuModel::k8086, "8086", "lowlevel16.exe", 1},
        {pc98::CpuModel::k286, "286", "lowlevel16.exe", 1},
        {pc98::CpuModel::k8086, "8086", "velmox16.exe", 1},
        {pc98::CpuModel::k286, "286", "velmox16.exe", 1},
        {pc98::CpuModel::k386, "386", "lowlevel16.exe", 0},
    };
    for (const ProcessorCase& c : cases) {
        power_up();
        dos().map_drive('A', kRealmodeDir);
        std::string program = c.program;
        std::map<std::string, uint16_t> sym = symbols_of(kRealmodeDir + "/" + program.substr(0, program.size() - 4) + ".elf");
        ASSERT_TRUE(sym.count("_start") && sym.count("cpu_ok"));
        msdos::ProgramImage image = msdos::read_image(kRealmodeDir + "/" + program);
        msdos::LoadedProgram loaded = msdos::load_image(machine(), dos(), image, "A:\\TESTS\\" + program, {"-n"});
        // The check, from the entry to the instruction after the POPF that ends it.
        uint32_t entry = pc98::linear(FarAddress{image.ip, static_cast<uint16_t>(loaded.load_segment + image.cs)});
        test_cpu(machine()).set_model(c.model, entry, entry + (sym["cpu_ok"] - sym["_start"]) + 1);
        int status = run_on_test_cpu(machine(), [&] {
            return dos().run_process(loaded.psp, 0, [&] { pc98::machine_cpu(machine()).run(); });
        });
        EXPECT_EQ(status, c.status) << c.program << " on a " << c.name;
        if (c.status == 0) {
            expect_all_checks_passed(output());
            continue;
        }
        // VELMOX の実行には 386 以上の CPU が必要です.
        EXPECT_EQ(output(),
                  "VELMOX \x82\xCC\x8E\xC0\x8Ds\x82\xC9\x82\xCD 386 \x88\xC8\x8F\xE3\x82\xCC CPU "
                  "\x82\xAA\x95K\x97v\x82\xC5\x82\xB7.\r\n")
            << c.program << " on a " << c.name;
    }
}

// The processor check leaves FLAGS as MS-DOS gave them: IOPL and NT are
// clear where the start-up goes on into the program (its check sets both on
// a 386), and no call of the program reaches MS-DOS with them set.
TEST_F(RealmodeImageTest, CallsCarryNoIoplOrNestedTaskFromTheProcessorCheck) {
    std::map<std::string, uint16_t> sym = symbols_of(kRealmodeDir + "/lowlevel16.elf");
    ASSERT_TRUE(sym.count("realmode_start"));
    pc98::Cpu& cpu = test_cpu(machine());
    // A block a slice until the start-up calls in, so that a slice starts there.
    cpu.slice_blocks = 1;
    bool reached = false;
    uint16_t flags_there = 0;
    cpu.before_slice = [&] {
        if (reached) return;
        pc98::CpuRegisters r = cpu.registers();
        if (r.ip != sym["realmode_start"] || r.cs == pc98::kBiosSegment) return;
        reached = true;
        flags_there = r.flags;
        cpu.slice_blocks = 2048;
    };
    int calls = 0;
    uint16_t high_flags = 0;
    for (int f = 0; f < 256; ++f) {
        msdos::Function inner = dos().function(static_cast<uint8_t>(f));
        if (!inner) continue;
        dos().set_function(static_cast<uint8_t>(f), [&, inner](Registers& r) {
            ++calls;
            high_flags |= r.flags & 0x7000;  // IOPL 3000h, NT 4000h
            inner(r);
        });
    }
    EXPECT_EQ(run("lowlevel16.exe"), 0);
    EXPECT_GT(calls, 20);
    EXPECT_EQ(high_flags, 0) << "FLAGS bits 12-14 set in a call to MS-DOS";
    ASSERT_TRUE(reached) << "the start-up never called realmode_start";
    EXPECT_EQ(flags_there & 0x7000, 0) << "FLAGS " << std::hex << flags_there << " after the processor check";
}

// The real program in a whole run: the prompt, a countdown with its cues (the
// start cue, the time-up cue), ESC, an empty answer.
class RealProgramTest : public ProgramTest {
protected:
    // Runs A:\VELMOX.EXE on the CPU core; the exit status.
    int run_image(const std::vector<std::string>& arguments) {
        msdos::ProgramImage program = msdos::read_image(VELMOX_BINARY_DIR "/VELMOX.EXE");
        loaded = msdos::load_image(machine(), dos(), program, "A:\\VELMOX.EXE", arguments);
        return run_on_test_cpu(machine(), [&] {
            return dos().run_process(loaded.psp, 0, [&] { pc98::machine_cpu(machine()).run(); });
        });
    }
    // Bytes of a stack of the program that were ever used, counted by the
    // program's own rule on a copy of the stack.
    int stack_used(uint16_t bottom, uint16_t top) {
        std::vector<uint16_t> copy((top - bottom) / 2);
        machine().read_block((uint32_t{loaded.load_segment} << 4) + bottom, reinterpret_cast<uint8_t*>(copy.data()),
                             static_cast<uint32_t>(copy.size() * 2));
        const char* first = reinterpret_cast<const char*>(copy.data());
        return stack_bytes_used(first, first + copy.size() * 2);
    }
    msdos::LoadedProgram loaded{};
};

// The ends before any session, each after the banner alone with status 1.
struct EarlyEnd {
    std::vector<std::string> arguments;
    bool pc_at;
    const char* after_banner;
};

TEST_F(RealProgramTest, UsageOptionErrorAndAnotherMachineEndWithStatusOne) {
    const pc98::MachineProfile pc_at = pc98::profiles::pc_at();
    const EarlyEnd cases[] = {
        {{"-?"}, false, "usage: velmox [-?] [-n] [-s] [mm][:ssss]\r\noption: -n Note mode\r\n        -s Silent mode\r\n"},
        {{"-x"}, false, "\x83I\x83v\x83V\x83\x87\x83\x93"},  // オプション...
        {{}, true, "\x8B@\x8E\xED\x82\xAA\x88\xE1\x82\xA2\x82\xDC\x82\xB7.\r\n"},  // 機種が違います.
    };
    for (const EarlyEnd& c : cases) {
        pc98::PowerUpOptions options;
        options.profile = c.pc_at ? &pc_at : nullptr;
        power_up(options);
        install_image();
        EXPECT_EQ(run_image(c.arguments), 1);
        std::string out = output();
        EXPECT_EQ(out.rfind("\x8Du\x89\x89", 0), 0u) << "the banner first: " << out;
        size_t banner_end = out.find("\r\n") + 2;
        EXPECT_EQ(out.compare(banner_end, std::strlen(c.after_banner), c.after_banner), 0) << out;
    }
}

TEST_F(RealProgramTest, StaysWithinItsStacksAndStartsUpWithinItsBudget) {
    std::map<std::string, uint16_t> sym = symbols_of(kRealmodeDir + "/velmox16.elf");
    ASSERT_TRUE(sym.count("__stack_bottom") && sym.count("__stack_top") && sym.count("__interrupt_stack_top"));
    std::shared_ptr<const pc98::StartUpBlocks> watched = pc98::watch_start_up(machine());
    const pc98::StartUpBlocks& start_up = *watched;
    std::string shown_at_first_frame;
    machine().idle_observers.push_back([&] {
        if (start_up.to_first_frame >= 0 && shown_at_first_frame.empty()) shown_at_first_frame = shown_time();
    });
    answer_at(100, "0:02");
    escape_at(6000);
    answer_at(7000, "");
    std::vector<FarAddress> vectors;
    for (int n = 0; n < 256; ++n) vectors.push_back(machine().vector(static_cast<uint8_t>(n)));
    std::vector<uint8_t> keys_before = machine().console->key_table_bytes();
    EXPECT_EQ(run_image({}), 0) << output();
    for (int n = 0; n < 256; ++n) {
        EXPECT_TRUE(far_equal(machine().vector(static_cast<uint8_t>(n)), vectors[n])) << "vector " << n;
    }
    EXPECT_EQ(machine().console->key_table_bytes(), keys_before) << "key definitions given back";
    // The cues sounded: the timer handler ran and stepped them.
    int switched_on = 0;
    for (const pc98::BeeperEvent& e : machine().beeper->events) switched_on += e.on ? 1 : 0;
    EXPECT_GE(switched_on, 2);
    // Every tick and cue step paused after each access to the 8253 and the 8259.
    EXPECT_EQ(machine().accesses_without_recovery(), 0u) << machine().first_access_without_recovery();
    EXPECT_GT(start_up.to_prompt, 0);
    EXPECT_GT(start_up.to_first_frame, start_up.to_prompt);
    EXPECT_EQ(shown_at_first_frame, "00:02") << "the first frame was not complete where it was counted";
    std::printf("[ basic blocks ] entry to prompt %lld, to the first complete countdown frame %lld\n",
                start_up.to_prompt, start_up.to_first_frame);
    EXPECT_LE(start_up.to_first_frame, kFirstFrameBlocks) << "the start-up grew past its budget";

    int main_stack = stack_used(sym["__stack_bottom"], sym["__stack_top"]);
    int interrupt_stack = stack_used(sym["__interrupt_stack_bottom"], sym["__interrupt_stack_top"]);
    int main_size = sym["__stack_top"] - sym["__stack_bottom"];
    int interrupt_size = sym["__interrupt_stack_top"] - sym["__interrupt_stack_bottom"];
    std::printf("[ stack low-water ] main %d of %d bytes, interrupt %d of %d bytes\n", main_stack, main_size,
                interrupt_stack, interrupt_size);
    EXPECT_GT(main_stack, 0);
    // A quarter of each stack stays unused: room for what a real machine's
    // BIOS and MS-DOS push on it beyond the simulated ones.
    EXPECT_LE(main_stack, main_size * 3 / 4);
    EXPECT_LE(interrupt_stack, interrupt_size * 3 / 4);
}

// The deepest nesting the program allows on its interrupt stack: a resident
// program in front of its INT 21h hook calls it from a stack of its own, so
// that the hook serves the font and the cues on the interrupt stack; and one
// in front of MS-DOS waits on a stack of its own for a tick at every read,
// which the timer handler takes on the interrupt stack under the hook's
// frames, after the nine registers that code saved on it.
TEST_F(RealProgramTest, InterruptStackHoldsTheDeepestNesting) {
    std::map<std::string, uint16_t> sym = symbols_of(kRealmodeDir + "/velmox16.elf");
    ASSERT_TRUE(sym.count("__interrupt_stack_bottom") && sym.count("__interrupt_stack_top"));
    std::ifstream in(VELMOX_TEST_IMAGE_DIR "/RESIDENT.EXE", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 0x20u);
    size_t header = 16u * (file[8] | (file[9] << 8));
    std::vector<uint8_t> code(file.begin() + static_cast<std::ptrdiff_t>(header), file.end());
    constexpr uint16_t kOwnerSystem = 8;
    uint16_t resident = dos().allocate_block(static_cast<uint16_t>((code.size() + 15) / 16), kOwnerSystem);
    ASSERT_NE(resident, 0);
    const uint32_t base = uint32_t{resident} << 4;
    machine().write_block(base, code.data(), static_cast<uint32_t>(code.size()));
    const FarAddress lower{0, resident}, upper{4, resident};
    FarAddress dos_entry = machine().vector(0x21);
    machine().write16(base + 8, dos_entry.offset);
    machine().write16(base + 10, dos_entry.segment);
    machine().set_vector(0x21, lower);
    // When the program puts its hook in, the upper part goes in front of it.
    msdos::Function set_vector = dos().function(0x25);
    dos().set_function(0x25, [&, set_vector](Registers& r) {
        if (r.al() == 0x21 && !far_equal(FarAddress{r.dx, r.ds}, lower)) {
            machine().write16(base + 12, r.dx);
            machine().write16(base + 14, r.ds);
            r.dx = upper.offset;
            r.ds = upper.segment;
        }
        set_vector(r);
    });
    std::vector<FarAddress> vectors;
    for (int n = 0; n < 256; ++n) vectors.push_back(machine().vector(static_cast<uint8_t>(n)));
    answer_at(100, "0:01");
    escape_at(3000);
    answer_at(3500, "");
    EXPECT_EQ(run_image({}), 0) << output();
    EXPECT_NE(output().find(kPromptStart), std::string::npos) << output();
    EXPECT_EQ(output().find(kFontMissingStart), std::string::npos) << output();
    EXPECT_GT(machine().read16(base + 16), 10) << "reads that waited for a tick";
    for (int n = 0; n < 256; ++n) {
        EXPECT_TRUE(far_equal(machine().vector(static_cast<uint8_t>(n)), vectors[n])) << "vector " << n;
    }
    int used = stack_used(sym["__interrupt_stack_bottom"], sym["__interrupt_stack_top"]);
    int size = sym["__interrupt_stack_top"] - sym["__interrupt_stack_bottom"];
    std::printf("[ interrupt stack ] deepest nesting: %d of %d bytes\n", used, size);
    EXPECT_GT(used, 0);
    // A quarter stays unused, for what a real machine's BIOS and MS-DOS add.
    EXPECT_LE(used, size * 3 / 4);
}

}  // namespace
