// The program's standard output where it leaves for a file or a pipe: the
// locale's character set chosen from the environment, and the text turned
// into it, whole however the writes split it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/host/text/host_text.h"
#include "support/case_name.h"
#include "support/program_text.h"

namespace {

using host::LocaleText;

// 講演者のための残り時間タイマー VELMOX for PC-9801  Version 1.00 (C) VELMOX
const std::string kBannerUtf8 =
    "\xE8\xAC\x9B\xE6\xBC\x94\xE8\x80\x85\xE3\x81\xAE\xE3\x81\x9F\xE3\x82\x81\xE3\x81\xAE\xE6\xAE\x8B\xE3\x82\x8A"
    "\xE6\x99\x82\xE9\x96\x93\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x9E\xE3\x83\xBC VELMOX for PC-9801  Version 1.00 (C) "
    "VELMOX\n";
// Line ends here are LF alone, as the converting cases expect them. The Shift-JIS cases compare
// with kUsage itself, since there nothing may change.
const std::string kUsageLf = "usage: velmox [-?] [-n] [-s] [mm][:ssss]\noption: -n Note mode\n        -s Silent mode\n";
// どれだけ計測 in EUC-JP
const std::string kPromptStartEucJp = "\xA4\xC9\xA4\xEC\xA4\xC0\xA4\xB1\xB7\xD7\xC2\xAC";

struct FormCase {
    const char* codeset;
    // Fed to LocaleText as one write, as two, and as single bytes; each way must give the same
    // result.
    std::string sjis;
    std::string written;
};

// gtest finds this by argument-dependent lookup and names a failing case by its codeset, instead
// of dumping the whole struct.
void PrintTo(const FormCase& c, std::ostream* os) { *os << '"' << c.codeset << '"'; }

class LocaleTextForm : public ::testing::TestWithParam<FormCase> {};

// Joins what both feeds return with what finish() still held back. Without `b` the second feed is
// an empty write, which must add nothing.
std::string whole(LocaleText& text, std::string_view a, std::string_view b = {}) {
    std::string out = text.feed(a);
    out += text.feed(b);
    return out + text.finish();
}

// Written at once, split in two at every place, and byte by byte.
TEST_P(LocaleTextForm, WritesTheLocalesTextHoweverTheWritesSplitIt) {
    const FormCase& c = GetParam();
    LocaleText at_once(c.codeset);
    EXPECT_EQ(whole(at_once, c.sjis), c.written);
    // Both parts hold at least one byte, so a cut can fall inside a two-byte character or between
    // CR and LF. Each cut gets a fresh LocaleText, because the object carries held bytes from one
    // feed to the next.
    for (size_t split = 1; split < c.sjis.size(); ++split) {
        LocaleText text(c.codeset);
        ASSERT_EQ(whole(text, std::string_view(c.sjis).substr(0, split), std::string_view(c.sjis).substr(split)),
                  c.written)
            << "split after byte " << split;
    }
    LocaleText bytes(c.codeset);
    std::string out;
    // The view points at the loop's own copy of the byte and is good for this one call only.
    for (char b : c.sjis) out += bytes.feed(std::string_view(&b, 1));
    EXPECT_EQ(out + bytes.finish(), c.written);
}

// UTF-8 is also expected for plain ASCII, an empty name and an unknown one, so the Japanese banner
// is not lost there. The three Shift-JIS names must give the bytes back unchanged, while EUC-JP
// and ISO-8859-1 turn CR LF into LF.
INSTANTIATE_TEST_SUITE_P(
    Codesets, LocaleTextForm,
    ::testing::Values(FormCase{"UTF-8", kBanner + kUsage, kBannerUtf8 + kUsageLf},
                      FormCase{"utf8", kBanner + kUsage, kBannerUtf8 + kUsageLf},
                      FormCase{"ANSI_X3.4-1968", kBanner + kUsage, kBannerUtf8 + kUsageLf},
                      FormCase{"", kBanner + kUsage, kBannerUtf8 + kUsageLf},
                      FormCase{"no-such-set", kBanner + kUsage, kBannerUtf8 + kUsageLf},
                      FormCase{"SJIS", kBanner + kUsage, kBanner + kUsage},
                      FormCase{"Shift_JIS", kBanner + kUsage, kBanner + kUsage},
                      FormCase{"CP932", kBanner + kUsage, kBanner + kUsage},
                      FormCase{"EUC-JP", kPromptStart + "\r\n", kPromptStartEucJp + "\n"},
                      // ｶ (half-width) has no ISO-8859-1 form.
                      FormCase{"ISO-8859-1", "\xB6 a\r\n", "? a\n"}),
    [](const auto& info) { return case_name(info.param.codeset); });

// One object goes through all the steps, so this also shows that finish() empties it and leaves it
// ready for more text.
TEST(LocaleText, KeepsALoneCarriageReturnAndMarksABrokenCharacter) {
    LocaleText text("UTF-8");
    EXPECT_EQ(text.feed("12:34\r"), "12:34") << "the CR waits for what follows";
    EXPECT_EQ(text.feed("+00:01"), "\r+00:01");
    EXPECT_EQ(text.feed("\r"), "");
    EXPECT_EQ(text.finish(), "\r") << "at the end nothing follows";
    EXPECT_EQ(text.feed("\x82"), "");
    EXPECT_EQ(text.finish(), "\xEF\xBF\xBD") << "a lead byte whose trail never came";
    // CR cannot be the second byte of a Shift-JIS character, so 82h is marked broken by itself and
    // the CR still pairs with the LF.
    EXPECT_EQ(text.feed("\x82\r\n"), "\xEF\xBF\xBD\n");
}

// The three variables as they were before the test, put back after it.
class LocaleEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const char* v = std::getenv(kNames[i]);
            // The value is copied before unsetenv, which may invalidate getenv's pointer. nullopt
            // stands for a variable that was not set, as distinct from one set to nothing.
            saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
            unsetenv(kNames[i]);
        }
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) {
            if (saved_[i]) {
                setenv(kNames[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::optional<std::string> saved_[3];
};

// The variables pile up: each one set here outranks those already set, so the answer changes at
// every step.
TEST_F(LocaleEnvironment, ChoosesTheCodesetAsTheCLibraryDoes) {
    EXPECT_EQ(host::locale_codeset(), "ANSI_X3.4-1968") << "no variable: the C locale";
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(host::locale_codeset(), "UTF-8");
    setenv("LC_CTYPE", "C", 1);
    EXPECT_EQ(host::locale_codeset(), "ANSI_X3.4-1968") << "LC_CTYPE before LANG";
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(host::locale_codeset(), "UTF-8") << "LC_ALL before both";
}

TEST_F(LocaleEnvironment, ALocaleNotInstalledIsTakenAtItsName) {
    setenv("LANG", "C.UTF-8", 1);
    // The set is what stands between the dot and the '@', here EUC-JP.
    setenv("LC_CTYPE", "xx_YY.EUC-JP@nowhere", 1);
    EXPECT_EQ(host::locale_codeset(), "EUC-JP");
    setenv("LC_ALL", "xx_YY", 1);
    EXPECT_EQ(host::locale_codeset(), "ANSI_X3.4-1968") << "a name without a set: the C locale's";
    setenv("LC_ALL", "ja_JP.SJIS", 1);
    // Only converts() is checked, as an installed locale may report the set under a different
    // spelling.
    EXPECT_FALSE(LocaleText(host::locale_codeset()).converts()) << "installed or not, Shift-JIS stays as written";
}

}  // namespace
