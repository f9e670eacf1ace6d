// Redirected standard input as answer lines: lines split anywhere by the
// reads, an overlong line cut where buffered input would cut it, and input
// that never ends a line kept in bounded memory.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/terminal/line_reader.h"

namespace {

using host::LineReader;

std::string take(LineReader& r) {
    std::string line;
    EXPECT_EQ(r.take(line), LineReader::Next::kLine);
    return line;
}

TEST(LineReaderTest, LinesSplitAcrossReadsComeOutWhole) {
    LineReader r;
    r.feed("5\n1");
    EXPECT_EQ(take(r), "5");
    std::string line;
    EXPECT_EQ(r.take(line), LineReader::Next::kNotYet);
    r.feed("2:3");
    r.feed("0\r\n\n");
    EXPECT_EQ(take(r), "12:30\r") << "the CR is the keyboard's to drop";
    EXPECT_EQ(take(r), "");
    EXPECT_EQ(r.take(line), LineReader::Next::kNotYet);
}

TEST(LineReaderTest, TheLastLineNeedsNoLineEnd) {
    LineReader r;
    r.feed("1:00");
    r.end();
    EXPECT_EQ(take(r), "1:00");
    std::string line;
    EXPECT_EQ(r.take(line), LineReader::Next::kEnded);
}

TEST(LineReaderTest, AnOverlongLineIsCutAndTheRestToItsEndDropped) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
        LineReader r;
        std::string input = std::string(LineReader::kLongestLine, '1') + std::string(1000, '2') + "\n3\n";
        for (size_t at = 0; at < input.size(); at += chunk) r.feed(input.substr(at, chunk));
        EXPECT_EQ(take(r), std::string(LineReader::kLongestLine, '1')) << "chunk " << chunk;
        EXPECT_EQ(take(r), "3") << "chunk " << chunk;
    }
}

TEST(LineReaderTest, ALineOfExactlyTheLongestLengthIsKeptWithNothingDropped) {
    LineReader r;
    r.feed(std::string(LineReader::kLongestLine, 'x') + "\n4\n");
    EXPECT_EQ(take(r), std::string(LineReader::kLongestLine, 'x'));
    EXPECT_EQ(take(r), "4");
}

// As from /dev/zero: one cut line, then nothing, however much comes.
TEST(LineReaderTest, InputThatNeverEndsALineGivesOneCutLineAndNothingMore) {
    LineReader r;
    const std::string zeros(4096, '\0');
    for (int i = 0; i < 16 * 1024; ++i) r.feed(zeros);  // 64 MiB
    EXPECT_EQ(take(r), std::string(LineReader::kLongestLine, '\0'));
    std::string line;
    EXPECT_EQ(r.take(line), LineReader::Next::kNotYet);
    r.end();
    EXPECT_EQ(r.take(line), LineReader::Next::kEnded) << "the dropped rest is no line";
}

}  // namespace
