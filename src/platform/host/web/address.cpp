// The page's address as a command line; plain code, so that it is tested on
// the build machine too.
#include "platform/host/web/page.h"

namespace host {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An escape needs both hex digits: "%41" becomes "A", while "%4" at the end or "%zz" stays as
// written. A '+' is not turned into a space.
std::string decoded(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        int high = field[i] == '%' && i + 2 < field.size() ? hex_value(field[i + 1]) : -1;
        int low = high >= 0 ? hex_value(field[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high << 4 | low);
            // Skips the two digits; the loop's own step passes the '%'.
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
    // Without this, an empty query would give one empty argument.
    if (query.empty()) return out;
    while (true) {
        size_t end = query.find('&');
        // Split first and decoded after, so "a%26b&c" gives "a&b" and "c". Empty fields are kept:
        // "a&&b" gives three arguments.
        out.push_back(decoded(query.substr(0, end)));
        if (end == std::string_view::npos) return out;
        query.remove_prefix(end + 1);
    }
}

}  // namespace host
