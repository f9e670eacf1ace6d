// What the page takes in: its address as a command line, typed characters as
// the machine's codes. Plain code, so that it is tested on the build machine too.
#include "platform/host/web/page.h"

#include <algorithm>

#include "platform/pc98/text_screen.h"

namespace host {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decoded(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        int high = field[i] == '%' && i + 2 < field.size() ? hex_value(field[i + 1]) : -1;
        int low = high >= 0 ? hex_value(field[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high << 4 | low);
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> arguments_from_query(std::string_view query) {
    std::vector<std::string> out;
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    if (query.empty()) return out;
    while (true) {
        size_t end = query.find('&');
        out.push_back(decoded(query.substr(0, end)));
        if (end == std::string_view::npos) return out;
        query.remove_prefix(end + 1);
    }
}

TypedCharacters::TypedCharacters(std::span<const uint8_t> codes) {
    constexpr int kFirst = 0x21, kCount = 94;
    for (size_t i = 0; i + 1 < codes.size() && i / 2 < kCount * kCount; i += 2) {
        char32_t u = static_cast<char32_t>(codes[i] << 8 | codes[i + 1]);
        if (u == 0) continue;
        int index = static_cast<int>(i / 2);
        by_code_point_.push_back({u, static_cast<uint16_t>((kFirst + index / kCount) << 8 | (kFirst + index % kCount))});
    }
    // The first code of a character that has two (NEC's and IBM's rows) is the one kept.
    std::stable_sort(by_code_point_.begin(), by_code_point_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::string TypedCharacters::sjis(char32_t c) const {
    if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
    if (c >= 0xFF61 && c <= 0xFF9F) return std::string(1, static_cast<char>(0xA1 + (c - 0xFF61)));
    auto at = std::lower_bound(by_code_point_.begin(), by_code_point_.end(), c,
                               [](const auto& entry, char32_t u) { return entry.first < u; });
    if (at == by_code_point_.end() || at->first != c) return "";
    uint16_t pair = pc98::jis_to_sjis(at->second);
    return std::string{static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
}

}  // namespace host
