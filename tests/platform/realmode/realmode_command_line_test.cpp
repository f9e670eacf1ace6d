// The real-mode start-up's arguments: the command tail split as MS-DOS C
// runtimes split it, and the program's path found behind the environment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/realmode/command_line.h"

namespace {

// The PSP from 80h: the count byte, the text, CR.
std::vector<uint8_t> tail_of(const std::string& text, int count = -1) {
    // The filler EEh is neither a blank, a tab nor a CR, so a split that reads past the text
    // brings extra characters into the words.
    std::vector<uint8_t> tail(1 + 128, 0xEE);
    tail[0] = static_cast<uint8_t>(count < 0 ? text.size() : count);
    std::memcpy(tail.data() + 1, text.data(), text.size());
    // A text of 128 characters fills the buffer and leaves no room for the CR; longer ones must
    // not be passed, since the copy above has no check.
    if (text.size() < 128) tail[1 + text.size()] = '\r';
    return tail;
}

std::vector<std::string> split(const std::vector<uint8_t>& tail) {
    char words[kCommandTailChars + 2];
    words[kCommandTailChars + 1] = '#';  // canary behind the words
    char* argv[kMaxArguments + 2];
    argv[kMaxArguments + 1] = words;  // canary behind argv's end
    // Set beforehand so that the check after the call notices a write to this slot.
    argv[0] = nullptr;
    int16_t argc = split_command_tail(tail.data(), words, argv);
    EXPECT_EQ(words[kCommandTailChars + 1], '#');
    EXPECT_EQ(argv[kMaxArguments + 1], words);
    EXPECT_EQ(argv[0], nullptr) << "argument 0 is the start-up's";
    EXPECT_EQ(argv[argc], nullptr);
    std::vector<std::string> out;
    // argc counts slot 0 too, so the words start at 1; they are copied because both arrays end
    // with this function.
    for (int16_t i = 1; i < argc; ++i) out.push_back(argv[i]);
    return out;
}

using Words = std::vector<std::string>;

TEST(CommandTailTest, SplitsAtBlanksAndTabs) {
    struct Case {
        std::string text;
        Words words;
    } cases[] = {
        {"", {}},
        {" ", {}},
        {" -n 5:00", {"-n", "5:00"}},
        {"\t-s\t\t10 ", {"-s", "10"}},
        {"  -n  /s   3 ", {"-n", "/s", "3"}},
        {"\x83^\x83" "C\x83}\x81[ x", {"\x83^\x83" "C\x83}\x81[", "x"}},  // Shift-JIS stays whole
    };
    for (const Case& c : cases) EXPECT_EQ(split(tail_of(c.text)), c.words) << '"' << c.text << '"';
}

TEST(CommandTailTest, EndsAtTheCountOrAtCarriageReturn) {
    // A count of 3 covers " -n" only; the "5" behind it is in the buffer but must not be read.
    EXPECT_EQ(split(tail_of(" -n 5", 3)), (Words{"-n"}));
    std::vector<uint8_t> early = tail_of(" -n 5");
    // Index 0 is the count, so index 3 is the "n": the CR ends the tail after "-" though the count
    // still says 5.
    early[3] = '\r';
    EXPECT_EQ(split(early), (Words{"-"}));
}

TEST(CommandTailTest, TakesAtMost127Characters) {
    // 64 one-letter words fill the 127 characters; a count above that is cut back.
    std::string full;
    // One letter, then 63 times a blank and a letter: 1 + 63 * 2 = 127.
    for (int i = 0; i < 64; ++i) full += i == 0 ? "a" : " a";
    ASSERT_EQ(full.size(), 127u);
    EXPECT_EQ(split(tail_of(full)).size(), 64u);
    std::string long_word(128, 'x');
    // No CR fits behind 128 characters, so the limit alone must stop the split before the last x.
    Words cut = split(tail_of(long_word, 255));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], std::string(127, 'x'));
}

struct Environment {
    // Static because byte_at is handed over without an object; each call of path replaces it.
    static std::string block;
    static uint8_t byte_at(uint16_t offset) { return offset < block.size() ? block[offset] : 0xEE; }
    static std::string path(const std::string& b, uint16_t capacity = 128) {
        block = b;
        std::string out(capacity + 1, '#');
        program_path_from_environment(&byte_at, static_cast<uint16_t>(block.size()), out.data(), capacity);
        EXPECT_EQ(out[capacity], '#');
        return out.c_str();
    }
};
std::string Environment::block;

TEST(EnvironmentPathTest, FindsThePathBehindTheStrings) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded zeros: one ends each string, a second ends the list, then
    // come the word 0001h, low byte first, and the path.
    EXPECT_EQ(Environment::path("PATH=A:\\\0COMSPEC=A:\\COMMAND.COM\0\0\x01\0A:\\VELMOX.EXE\0"s), "A:\\VELMOX.EXE");
    EXPECT_EQ(Environment::path("\0\x01\0B:\\TOOLS\\VELMOX.EXE\0"s), "B:\\TOOLS\\VELMOX.EXE") << "no strings";
    EXPECT_EQ(Environment::path("PATH=A:\\\0\0\0\0"s), "") << "no path behind the strings";
    EXPECT_EQ(Environment::path("PATH=A:\\\0\0"s), "") << "the block ends before the count";
    EXPECT_EQ(Environment::path("PATH=A:\\"s), "") << "no end of the strings";
    // A capacity of 6 holds five characters and the closing zero.
    EXPECT_EQ(Environment::path("\0\x01\0A:\\VELMOX.EXE\0"s, 6), "A:\\VE") << "cut to the buffer";
}

}  // namespace
