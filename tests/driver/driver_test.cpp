// The program's start: banner, the option loop and its exits, the start-up
// and shutdown order, and the end without a font.
#include "support/program_run.h"

#include "driver/session.h"
#include "platform/pc98/console_device.h"
#include "support/bfnt_builder.h"
#include "support/case_name.h"
#include "support/program_text.h"

namespace {

using case_print::PrintTo;

// オプションまたは時間指定にエラーがあります. / velmox -? でヘルプを表示します.
const std::string kOptionError =
    kOptionErrorStart + "\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7.\r\n"
    "velmox -? \x82\xC5\x83w\x83\x8B\x83v\x82\xF0\x95\x5C\x8E\xA6\x82\xB5\x82\xDC\x82\xB7.\r\n";

// Every character of the banner is a column on the text screen, a Shift-JIS
// pair two: ahead of CR LF it must leave the 80th column free, or the screen wraps.
TEST(BannerTest, FitsOneLineOfTheTextScreen) { EXPECT_LE(kBanner.size() - 2, 79u); }

struct OptionCase {
    std::vector<std::string> args;
    std::string after_banner;  // empty: the run goes on past the options
    bool note;
    bool silent;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class OptionTest : public ProgramTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTest, ArgumentsGiveModesOrTheRightExit) {
    const OptionCase& c = GetParam();
    // A run that passes the options asks for a time: an empty answer ends it.
    answer_at(100, "");
    int status = run(c.args);
    std::string out = output();
    ASSERT_EQ(out.substr(0, kBanner.size()), kBanner);
    if (!c.after_banner.empty()) {
        EXPECT_EQ(out.substr(kBanner.size()), c.after_banner);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(machine().console->output_log.find('\x1b'), std::string::npos)
            << "a console sequence was sent before the exit";
        EXPECT_EQ(machine().console->output_log, out) << "the console saw more than the texts";
    } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(note_mode, c.note ? 1 : 0);
        EXPECT_EQ(sound_enabled, c.silent ? 0 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionTest,
    ::testing::Values(OptionCase{{"-?"}, kUsage, false, false}, OptionCase{{"-n", "-s", "-?"}, kUsage, false, false},
                      OptionCase{{"/?", "abc"}, kUsage, false, false},
                      OptionCase{{"-N"}, "", true, false}, OptionCase{{"/n"}, "", true, false},
                      OptionCase{{"-notes"}, "", true, false}, OptionCase{{"-note", "/SILENT"}, "", true, true},
                      OptionCase{{"-s"}, "", false, true}, OptionCase{{"/S"}, "", false, true},
                      OptionCase{{"-Silent"}, "", false, true}, OptionCase{{"-x"}, kOptionError, false, false},
                      OptionCase{{"-1"}, kOptionError, false, false}, OptionCase{{"-"}, kOptionError, false, false},
                      OptionCase{{"5", "10"}, kOptionError, false, false},
                      OptionCase{{"abc"}, kOptionError, false, false},
                      OptionCase{{"-x", "-?"}, kOptionError, false, false},
                      OptionCase{{"\x82\xA0"}, kOptionError, false, false},
                      OptionCase{{"-\x82\xA0"}, kOptionError, false, false}),
    [](const auto& info) {
        std::string name;
        for (const std::string& a : info.param.args) name += (name.empty() ? "" : "_") + case_name(a);
        return name;
    });

TEST_F(ProgramTest, TimeArgumentsInAnyOrderRunOneSessionWithoutPrompt) {
    for (const auto& args : {std::vector<std::string>{"10:00", "-n"}, std::vector<std::string>{"-n", "10:00"},
                             std::vector<std::string>{":30"}}) {
        power_up();
        SetUp();
        escape_at(2500);
        EXPECT_EQ(run(args), 0);
        EXPECT_EQ(output(), kBanner) << "no prompt for a command-line time";
        EXPECT_EQ(time_on_command_line, 1);
    }
}

TEST_F(ProgramTest, CommandLineTimeKeepsSixCharacters) {
    answer_take_argument("099:30");
    EXPECT_EQ(answer_duration(answer), 99u * 60);
    answer_take_argument("1234567");
    EXPECT_EQ(answer[2 + 5], '6');  // the area ends the text, no carriage return behind it
    EXPECT_EQ(answer_duration(answer), 123456u * 60);
}

// フォントファイル VELMOX.BFT を読み込めません.\r\n
const std::string kFontMissing = kFontMissingStart + " \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1.\r\n";

struct FontCase {
    const char* name;
    uint16_t width, height, glyphs;
    bool accepted;
};

class LooseFontTest : public ProgramTest, public ::testing::WithParamInterface<FontCase> {};

// The digit places are laid out for 80 x 128 glyphs: any other size ends the
// run like a missing font, with the console given back.
TEST_P(LooseFontTest, OnlyTenDigitsOf80By128PixelsAreDrawn) {
    const FontCase& c = GetParam();
    install_image(false);
    BfntBuilder font;
    font.width = c.width;
    font.height = c.height;
    font.last = static_cast<uint16_t>(c.glyphs - 1);
    font.pixel = [](int, int x, int y) { return static_cast<uint8_t>((x + y) % 2 * 15); };
    write_host_file("VELMOX.BFT", font.bytes());
    answer_at(100, "");
    int status = run({"-s"});
    if (c.accepted) {
        EXPECT_EQ(status, 0);
        EXPECT_NE(output().find(kPromptStart), std::string::npos);
        EXPECT_EQ(output().find(kFontMissing), std::string::npos);
    } else {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(output().find(kPromptStart), std::string::npos) << "no session without the digits";
        EXPECT_NE(output().find(kFontMissing), std::string::npos);
        const std::string& console = machine().console->output_log;
        const std::string shown = "\x1b[>1l";
        ASSERT_GE(console.size(), shown.size());
        EXPECT_EQ(console.substr(console.size() - shown.size()), shown) << "the function-key line is shown again";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LooseFontTest,
    ::testing::Values(FontCase{"TenDigitsOf80By128", 80, 128, 10, true},
                      FontCase{"TwelveGlyphsUseTheFirstTen", 80, 128, 12, true},
                      FontCase{"Width87IsTakenInWholeBytesAs80", 87, 128, 10, true},
                      FontCase{"NineGlyphs", 80, 128, 9, false},
                      FontCase{"Of240By255", 240, 255, 10, false},
                      FontCase{"Of8By8", 8, 8, 10, false},
                      FontCase{"OneRowShort", 80, 127, 10, false},
                      FontCase{"OneByteWider", 88, 128, 10, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Start-up and shutdown as one sequence of what reaches MS-DOS, the console
// and the BIOS, recorded below the program's own hooks.
std::vector<std::string>* journal = nullptr;
FarAddress console_vector{}, fast_output_vector{};

void journal_console(Registers& r) {
    if (journal) {
        std::string entry = "DC:" + std::to_string(r.cl()) + "/" + std::to_string(r.ax);
        if (journal->empty() || journal->back() != entry || r.cl() != 0x0D) journal->push_back(entry);
    }
    interrupt_chain(console_vector, r);
}

std::string sequence_text;
void journal_fast_output(Registers& r) {
    sequence_text.push_back(static_cast<char>(r.al()));
    if (r.al() == 'h' || r.al() == 'l') {
        if (journal) journal->push_back("29:" + sequence_text.substr(1));
        sequence_text.clear();
    }
    interrupt_chain(fast_output_vector, r);
}

TEST_F(ProgramTest, StartUpAndShutdownRunInTheirOrder) {
    std::vector<std::string> seen;
    journal = &seen;
    console_vector = machine().vector(0xDC);
    fast_output_vector = machine().vector(0x29);
    machine().set_vector(0xDC, handler_address(&journal_console));
    machine().set_vector(0x29, handler_address(&journal_fast_output));
    // The MS-DOS calls that mark the steps, as MS-DOS itself receives them.
    auto wrap = [&](uint8_t ah, auto describe) {
        msdos::Function inner = dos().function(ah);
        dos().set_function(ah, [&seen, inner, describe](Registers& r) {
            std::string entry = describe(r);
            if (!entry.empty()) seen.push_back(entry);
            inner(r);
        });
    };
    wrap(0x25, [](Registers& r) { return "25:" + std::to_string(r.al()); });
    wrap(0x3D, [this](Registers& r) {
        std::string name;
        for (uint16_t i = 0; i < 64; ++i) {
            uint8_t c = machine().ram()[pc98::linear(far_address(r.ds, static_cast<uint16_t>(r.dx + i)))];
            if (!c) break;
            name.push_back(static_cast<char>(c));
        }
        return "3D:" + name;
    });
    wrap(0x0A, [](Registers&) { return std::string("0A"); });
    install_loose_effects();
    answer_at(100, "");
    EXPECT_EQ(run({}), 0);
    journal = nullptr;

    // The font and the list come through the interception: MS-DOS sees only the image.
    const std::vector<std::string> expected = {
        "25:35",                      // break_ignore: Ctrl-C handler
        "25:34",                      // the terminate address leads through the shutdown
        "25:36",                      // disk errors answered with Fail
        "29:[>1h",                    // function-key line hidden
        "DC:15/0", "DC:12/255",       // keys taken over: switch, then the user's table read
        "DC:13/1",                    // ... and each key set (one entry for the run of them)
        "25:8",                       // sound driver on the timer
        "25:33",                      // interception on
        "3D:A:\\VELMOX.EXE",          // the font, from the image
        "3D:A:\\VELMOX.EXE",          // the effect list, from the image
        "25:33",                      // interception off
        "0A",                         // the prompt's answer
        "25:8",                       // timer given back
        "DC:13/255", "DC:15/1",       // keys given back
        "29:[>1l",                    // function-key line shown
        "25:36",                      // MS-DOS's critical-error handler back
        "25:34",                      // the terminate address back
    };
    std::vector<std::string> compact;
    for (const std::string& e : seen) {
        if (e.rfind("DC:13/", 0) == 0 && e != "DC:13/255" && !compact.empty() && compact.back().rfind("DC:13/", 0) == 0) {
            continue;
        }
        compact.push_back(e);
    }
    EXPECT_EQ(compact, expected);
}

}  // namespace
