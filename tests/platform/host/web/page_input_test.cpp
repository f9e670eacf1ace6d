// What the page takes in: its address as the command line, and typed
// characters as the machine's Shift-JIS bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/web/page.h"

namespace {

using Arguments = std::vector<std::string>;

struct AddressCase {
    const char* query;
    Arguments arguments;
};

TEST(PageAddress, EachFieldOfTheQueryDecodedIsAnArgument) {
    const AddressCase cases[] = {
        {"", {}},
        {"?", {}},
        {"5", {"5"}},
        {"?5", {"5"}},
        {"-n&-s&12:30", {"-n", "-s", "12:30"}},
        {"-%3F", {"-?"}},
        {"%2Fsilent&%3a90", {"/silent", ":90"}},
        {"&&", {"", "", ""}},
        {"5&", {"5", ""}},
        // A '%' that starts no escape stays as it is.
        {"%ZZ&%4&%&50%", {"%ZZ", "%4", "%", "50%"}},
        {"%e3%81%82", {"\xE3\x81\x82"}},
        {"a+b", {"a+b"}},
    };
    for (const AddressCase& c : cases) EXPECT_EQ(host::arguments_from_query(c.query), c.arguments) << c.query;
}

TEST(PageAddress, ThousandsOfFieldsAreAllKept) {
    std::string query;
    for (int i = 0; i < 5000; ++i) query += (i ? "&" : "") + std::to_string(i);
    Arguments args = host::arguments_from_query(query);
    ASSERT_EQ(args.size(), 5000u);
    EXPECT_EQ(args.back(), "4999");
}

TEST(PageTypedCharacters, AsciiKanaAndTheJisColumnBecomeTheMachinesBytes) {
    // A column with two codes: 3021h is U+4E9C (亜) and 2422h U+3042 (あ), as CP932 has them.
    std::vector<uint8_t> codes(94 * 94 * 2, 0);
    auto put = [&codes](int row, int column, uint16_t u) {
        size_t at = (static_cast<size_t>(row - 0x21) * 94 + static_cast<size_t>(column - 0x21)) * 2;
        codes[at] = static_cast<uint8_t>(u >> 8);
        codes[at + 1] = static_cast<uint8_t>(u & 0xFF);
    };
    put(0x30, 0x21, 0x4E9C);
    put(0x24, 0x22, 0x3042);
    host::TypedCharacters typed{std::span<const uint8_t>(codes)};
    EXPECT_EQ(typed.sjis(U'5'), "5");
    EXPECT_EQ(typed.sjis(U':'), ":");
    EXPECT_EQ(typed.sjis(U'\uFF71'), "\xB1");  // ｱ, half-width
    EXPECT_EQ(typed.sjis(U'\u4E9C'), "\x88\x9F");
    EXPECT_EQ(typed.sjis(U'\u3042'), "\x82\xA0");
    EXPECT_EQ(typed.sjis(U'\u00E9'), "");  // é: the machine has none
    EXPECT_EQ(typed.sjis(U'\U0001F600'), "");
    EXPECT_EQ(typed.sjis(U'\x07'), "");
}

}  // namespace
