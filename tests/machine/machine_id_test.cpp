// Machine identification against the simulated machine's profiles.
#include "machine/machine_id.h"

#include <string>
#include <vector>

#include "platform/pc98/console_device.h"
#include "platform/pc98/profile.h"
#include "support/machine_fixture.h"

namespace {

using pc98::AdspDevice;
using pc98::MachineProfile;
namespace profiles = pc98::profiles;

// Powers up a simulated machine as a chosen kind and checks the word that identification returns,
// the word it stores, and how program start-up behaves on machines it refuses. Table rows pair a
// profile with a result; the parameterised tests hand the profile to power_up_as() and only then
// call the code under test. Identification is called twice per row, so a result that depended on
// the previously stored word would show. The refusal tests snapshot the interrupt vectors after
// power-up and compare them once the program has returned, so a run has to come before that
// comparison.
class MachineIdTest : public MachineTest {
protected:
    // The options carry the profile by address, and callers pass temporaries that die at the end
    // of their statement. The copy in the member lasts as long as the fixture, so the address
    // stays valid after this returns.
    void power_up_as(const MachineProfile& profile) {
        profile_ = profile;
        pc98::PowerUpOptions options;
        options.profile = &profile_;
        power_up(options);
    }

private:
    MachineProfile profile_;
};

// One row: expected is the whole returned word, not a mask. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits and underscores.
struct ProfileCase {
    const char* name;
    MachineProfile profile;
    uint16_t expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name on a failure; without it
// the row would appear as raw bytes.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

// Results are built up from bits. On the ordinary PC-9801, starting at 0021h, the three work-area
// bits clear 01h, add 08h and add 04h, which gives 002Ch with all of them set. For
// PcAtAllAdditions, 18h with 01h, 40h and 0110h merged is 0159h, because 10h is already present; a
// sum would give 0169h, which has bit 20h. A multitasking host adds 8000h, so the same machine
// then yields 8159h.
const ProfileCase kProfileCases[] = {
    // The ordinary PC-9801, on its three work-area bits (bit 0 comes out inverted).
    {"Pc9801", profiles::pc9801(), 0x0021},
    {"Pc9801Work0400Bit7", profiles::pc9801_with_bits(false, true, false), 0x0020},
    {"Pc9801BiosFlagBit3", profiles::pc9801_with_bits(true, false, false), 0x0029},
    {"Pc9801Work045cBit6", profiles::pc9801_with_bits(false, false, true), 0x0025},
    {"Pc9801AllThreeBits", profiles::pc9801_with_bits(true, true, true), 0x002C},
    // The two ROM kinds read bit 6 at 045Ch of their own segment, not the work area.
    {"Rom1827", profiles::pc98_rom_1827(), 0x002B},
    {"Rom1827Bit6", profiles::pc98_rom_1827(true), 0x002F},
    {"Rom1827WorkBitsIgnored", [] {
         MachineProfile p = profiles::pc98_rom_1827();
         // These are the bits that move the ordinary PC-9801 from 0021h to 002Ch; here the result
         // must stay at the 002Bh of the plain Rom1827 row.
         p.bios_flag_bit3 = p.work_0400_bit7 = p.work_045c_bit6 = true;
         return p;
     }(), 0x002B},
    {"Rom2a27ListedByte", profiles::pc98_rom_2a27(0x20), 0x0022},
    {"Rom2a27ListedByteBit6", profiles::pc98_rom_2a27(0x20, true), 0x0026},
    {"Rom2a27OtherByte", profiles::pc98_rom_2a27(0x10), 0x0023},
    {"Rom2a27OtherByteBit6", profiles::pc98_rom_2a27(0x10, true), 0x0027},
    {"ResetVectorFc00", profiles::reset_vector_fc00(), 0x0040},

    // PC/AT kinds: the first probe that answers decides.
    {"PcAtNothingAnswers", profiles::pc_at(), 0x0010},
    {"PcAtInt7dZero", profiles::pc_at_int7d_zero(), 0x0011},
    {"PcAt4f01Rom54Bit0Set", profiles::pc_at_with_4f01_rom_54(true), 0x0016},
    {"PcAt4f01Rom54Bit0Clear", profiles::pc_at_with_4f01_rom_54(false), 0x0017},
    {"PcAt4f01", profiles::pc_at_with_4f01(), 0x001A},
    {"PcAtVideo5001Bx0051", profiles::pc_at_with_video_5001(0x0051), 0x0014},
    {"PcAtVideo5001OtherBx", profiles::pc_at_with_video_5001(0x0203), 0x0217},
    {"PcAtVideo5001BxWithBit5", profiles::pc_at_with_video_5001(0x0031), 0x0015},
    {"PcAtMakerFf", profiles::pc_at_with_maker(0xFF), 0x001A},
    {"PcAtMakerEe", profiles::pc_at_with_maker(0xEE), 0x0018},
    {"PcAtMakerEf", profiles::pc_at_with_maker(0xEF), 0x0018},
    {"PcAtOtherMaker", profiles::pc_at_with_maker(0x01), 0x0010},
    {"PcAtInt15", profiles::pc_at_with_int15_4900(), 0x0012},
    {"PcAt4f01BeforeMaker", [] {
         MachineProfile p = profiles::pc_at_with_4f01_rom_54(true);
         // Maker EEh alone yields 0018h, so a result of 0016h shows that the 4F01 probe decided
         // first.
         p.dos_maker = 0xEE;
         return p;
     }(), 0x0016},
    {"PcAtVideo5001BeforeMaker", [] {
         MachineProfile p = profiles::pc_at_with_video_5001(0x0051);
         // Maker FFh alone yields 001Ah, so 0014h can only come from the video probe.
         p.dos_maker = 0xFF;
         return p;
     }(), 0x0014},
    {"PcAtMakerBeforeInt15", [] {
         MachineProfile p = profiles::pc_at_with_maker(0xEE);
         // The INT 15h answer alone yields 0012h; 0018h shows that the maker number takes
         // precedence.
         p.answers_15_4900 = true;
         return p;
     }(), 0x0018},

    // The double-byte test, only for 1Ah, 18h and 12h. Its additions, like 0110h
    // below, are bits: as sums they would carry into the PC-9801 bit 20h.
    {"PcAt4f01EmptyLeadBytes", profiles::pc_at_with_4f01().with_empty_lead_byte_table(), 0x001B},
    {"PcAtMakerEeEmptyLeadBytes", profiles::pc_at_with_maker(0xEE).with_empty_lead_byte_table(), 0x0019},
    {"PcAtMakerEeAdspAnswers", profiles::pc_at_with_maker(0xEE).with_adsp(AdspDevice::kIoctlAnswers), 0x0018},
    {"PcAtMakerEeAdspFails", profiles::pc_at_with_maker(0xEE).with_adsp(AdspDevice::kIoctlFails), 0x0058},
    {"PcAtInt15EmptyAdspFails",
     profiles::pc_at_with_int15_4900().with_empty_lead_byte_table().with_adsp(AdspDevice::kIoctlFails), 0x0053},
    {"PcAtRom54SkipsDoubleByte",
     profiles::pc_at_with_4f01_rom_54(false).with_empty_lead_byte_table().with_adsp(AdspDevice::kIoctlFails), 0x0017},
    {"PcAtVideo5001SkipsDoubleByte",
     profiles::pc_at_with_video_5001(0x0051).with_empty_lead_byte_table().with_adsp(AdspDevice::kIoctlFails), 0x0014},
    {"PcAtInt7dSkipsDoubleByte",
     profiles::pc_at_int7d_zero().with_empty_lead_byte_table().with_adsp(AdspDevice::kIoctlFails), 0x0011},

    // The console driver adds 0110h to every PC/AT value, and only there.
    {"PcAtConsoleDriver", profiles::pc_at().with_console_driver(), 0x0110},
    {"PcAtInt7dZeroConsoleDriver", profiles::pc_at_int7d_zero().with_console_driver(), 0x0111},
    {"PcAtAllAdditions",
     profiles::pc_at_with_maker(0xEE).with_empty_lead_byte_table().with_adsp(AdspDevice::kIoctlFails).with_console_driver(),
     0x0159},
    {"Pc9801ConsoleDriverIgnored", profiles::pc9801().with_console_driver(), 0x0021},

    // A multitasking host, for either family.
    {"Pc9801HostTrueVersion3205", profiles::pc9801().under_host_true_version(0x3205), 0x8021},
    {"Pc9801HostTrueMajor10", profiles::pc9801().under_host_true_version(0x000A), 0x8021},
    {"Pc9801HostTrueMajor20", profiles::pc9801().under_host_true_version(0x0014), 0x8021},
    {"Rom1827HostTrueMajor30", profiles::pc98_rom_1827().under_host_true_version(0x321E), 0x802B},
    {"Pc9801TrueVersion600", profiles::pc9801().under_host_true_version(0x0006), 0x0021},
    {"Pc9801TrueVersionUnknown", profiles::pc9801().with_true_version_unknown(0x3205), 0x0021},
    {"Pc9801Host1600", profiles::pc9801().under_host_1600(0x03), 0x8021},
    {"Pc9801Host1600Bit7Only", profiles::pc9801().under_host_1600(0x80), 0x0021},
    {"PcAtHost1600", profiles::pc_at_with_maker(0xEE).under_host_1600(0x04), 0x8018},
    {"PcAtAllAdditionsUnderHost",
     profiles::pc_at_with_maker(0xEE)
         .with_empty_lead_byte_table()
         .with_adsp(AdspDevice::kIoctlFails)
         .with_console_driver()
         .under_host_true_version(0x3205),
     0x8159},
};

class MachineIdProfileTest : public MachineIdTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(MachineIdProfileTest, IdentifiesTheKindTheSameWayEveryCall) {
    const ProfileCase& c = GetParam();
    power_up_as(c.profile);

    EXPECT_EQ(machine_identify(), c.expected);
    // The second call starts with the word stored by the first, so bits piling up from call to
    // call would be caught here.
    EXPECT_EQ(machine_identify(), c.expected);
    // The reset-vector kind is returned, never stored.
    EXPECT_EQ(machine_flags(), c.expected == 0x0040 ? 0 : c.expected);
    // A handle opened by a probe has to be closed again on whichever route the profile takes.
    EXPECT_EQ(dos().open_file_count(), 0);
    EXPECT_TRUE(machine().diagnostics.empty());
}

INSTANTIATE_TEST_SUITE_P(Profiles, MachineIdProfileTest, ::testing::ValuesIn(kProfileCases),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

TEST_F(MachineIdTest, Rom2a27KindByteIsOneOfNineBytes) {
    const uint8_t listed[] = {0x0D, 0x16, 0x20, 0x22, 0x27, 0x2A, 0x2E, 0x36, 0x3F};
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int byte = 0; byte < 256; ++byte) {
        bool in_list = false;
        for (uint8_t b : listed) in_list = in_list || b == byte;
        // A fresh power-up for each byte keeps one kind's stored word from reaching the next. Byte
        // 20h is listed and gives 0022h; byte 21h is not and gives 0023h.
        power_up_as(profiles::pc98_rom_2a27(static_cast<uint8_t>(byte)));
        EXPECT_EQ(machine_identify(), in_list ? 0x0022 : 0x0023) << "byte " << byte;
    }
}

// The handler is a plain function with no access to the fixture, so the count lives outside it and
// a test must zero it before use.
int video_calls = 0;
void counting_video_bios(Registers&) { ++video_calls; }

TEST_F(MachineIdTest, ResetVectorKindKeepsThePreviousWordAndProbesNothingElse) {
    // This call stores 0021h, the word that must survive the second identification below.
    EXPECT_EQ(machine_identify(), 0x0021);

    video_calls = 0;
    FarAddress counter = handler_address(&counting_video_bios);
    machine().set_vector(0x10, counter);
    // FFFF:0003 is linear FFFF3h, the segment word of the far jump at the reset vector. Changing
    // it in place turns the running machine into the reset-vector kind without a new power-up, so
    // the stored word is still there to be checked.
    machine().write16(pc98::linear(far_address(0xFFFF, 0x0003)), 0xFC00);

    EXPECT_EQ(machine_identify(), 0x0040);
    EXPECT_EQ(machine_flags(), 0x0021);
    // The counter was hooked in after the first identification, so zero means that the second one
    // returned before any video BIOS call.
    EXPECT_EQ(video_calls, 0);
}

// A profile answers its own subfunctions and passes the rest to MS-DOS's own.
TEST_F(MachineIdTest, ProfileKeepsTheOtherAnswersOfMsDos) {
    power_up_as(profiles::pc_at_with_maker(0xEE).under_host_true_version(0x3205));

    Registers r{};
    // Function 30h with AL = 0 asks for the maker number in BH beside the major version in AL.
    r.ax = 0x3000;
    interrupt_call(0x21, r);
    EXPECT_EQ(r.al(), 5);
    EXPECT_EQ(r.bh(), 0xEE);

    r = Registers{};
    r.ax = 0x3306;
    interrupt_call(0x21, r);
    // BL holds the major version and BH the minor: 3205h is 5 and 32h, that is 5.50.
    EXPECT_EQ(r.bx, 0x3205);

    r = Registers{};
    r.ax = 0x3300;  // Ctrl-C check flag
    // DX is filled with ones so that the zero expected in DL must have been written by the call.
    // AL = FFh would mean that the subfunction was not recognised.
    r.dx = 0xFFFF;
    interrupt_call(0x21, r);
    EXPECT_NE(r.al(), 0xFF);
    EXPECT_EQ(r.dl(), 0);
}

// The start-up on machines of another kind: the refusal comes after the
// options and before anything of the console is touched.
const char kWrongMachine[] = "\x8B\x40\x8E\xED\x82\xAA\x88\xE1\x82\xA2\x82\xDC\x82\xB7.\r\n";  // 機種が違います.
const char kUsageFirstLine[] = "usage: velmox [-?] [-n] [-s] [mm][:ssss]\r\n";

// There is no expected value because each refused kind must produce the same message, status and
// untouched console.
struct RefusedCase {
    const char* name;
    MachineProfile profile;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class StartUpRefusalTest : public MachineIdTest, public ::testing::WithParamInterface<RefusedCase> {
protected:
    int run_velmox(const std::vector<std::string>& arguments) {
        power_up_as(GetParam().profile);
        dos().stdout_redirected = true;  // text to the log; only what bypasses it reaches the device
        dos().stdout_sink = [](const uint8_t*, size_t) {};
        vectors_before_.clear();
        // Taken after power-up and before the program runs, so the vectors that the machine sets
        // for itself belong to the baseline.
        for (int n = 0; n < 256; ++n) vectors_before_.push_back(machine().vector(static_cast<uint8_t>(n)));
        return dos().run(&velmox::main, "A:\\VELMOX.EXE", arguments);
    }

    // Call only after run_velmox(): the loop indexes the 256 vectors saved there, and the list is
    // empty before that.
    void expect_console_untouched() {
        pc98::ConsoleDevice& console = *machine().console;
        EXPECT_EQ(console.output_log, "");
        EXPECT_TRUE(console.console_calls.empty());  // no key definitions read or set
        EXPECT_TRUE(console.key_switch_log.empty());
        EXPECT_TRUE(console.function_key_line_shown());
        for (int n = 0; n < 256; ++n) {
            EXPECT_TRUE(far_equal(machine().vector(static_cast<uint8_t>(n)), vectors_before_[n])) << "vector " << n;
        }
    }

private:
    std::vector<FarAddress> vectors_before_;
};

// Everything before the message is the banner, one line.
void expect_banner_then(const std::string& log, const std::string& rest) {
    // Sizes are unsigned, so a log shorter than the message would make the subtraction below wrap.
    // ASSERT leaves only this helper; the calling test goes on to its next check.
    ASSERT_GT(log.size(), rest.size());
    std::string banner = log.substr(0, log.size() - rest.size());
    EXPECT_EQ(log.substr(banner.size()), rest);
    EXPECT_NE(banner.find("VELMOX for PC-9801  Version 1.00"), std::string::npos) << banner;
    // The first line end must also be the last two characters, which rules out a second banner
    // line.
    EXPECT_EQ(banner.find("\r\n"), banner.size() - 2) << banner;
}

TEST_P(StartUpRefusalTest, RefusesWithItsMessageAndStatus1) {
    EXPECT_EQ(run_velmox({}), 1);
    expect_banner_then(dos().stdout_log, kWrongMachine);
    expect_console_untouched();
}

TEST_P(StartUpRefusalTest, RefusesAfterValidOptionsAndATime) {
    EXPECT_EQ(run_velmox({"-n", "-s", "5:00"}), 1);
    expect_banner_then(dos().stdout_log, kWrongMachine);
    expect_console_untouched();
}

TEST_P(StartUpRefusalTest, UsageStillPrintedBeforeTheMachineCheck) {
    // Usage and refusal both end with status 1, so only the text checks below tell them apart.
    EXPECT_EQ(run_velmox({"-?"}), 1);
    EXPECT_EQ(dos().stdout_log.find(kWrongMachine), std::string::npos);
    EXPECT_NE(dos().stdout_log.find(kUsageFirstLine), std::string::npos);
    expect_console_untouched();
}

// The kinds listed identify as 0010h, 0159h, 0110h, 0015h and 0040h, none with the PC-9801 bit
// 20h. The row with BX = 0031h matters because that bit is set in BX but absent from the result.
INSTANTIATE_TEST_SUITE_P(
    OtherMachines, StartUpRefusalTest,
    ::testing::Values(RefusedCase{"PcAt", profiles::pc_at()},
                      RefusedCase{"PcAtAllAdditions", profiles::pc_at_with_maker(0xEE)
                                                          .with_empty_lead_byte_table()
                                                          .with_adsp(AdspDevice::kIoctlFails)
                                                          .with_console_driver()},
                      RefusedCase{"PcAtConsoleDriver", profiles::pc_at().with_console_driver()},
                      RefusedCase{"PcAtVideo5001BxWithBit5", profiles::pc_at_with_video_5001(0x0031)},
                      RefusedCase{"ResetVectorFc00", profiles::reset_vector_fc00()}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
