// Names for the cases of a parameterised suite (the name generator of
// INSTANTIATE_TEST_SUITE_P), so that a failing case says which one it is.
// A test name holds letters, digits and '_' only: other bytes become words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

inline std::string case_name(const std::string& text) {
    if (text.empty()) return "Empty";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        switch (c) {
            case ' ': out += "Blank"; break;
            case '-': out += "Dash"; break;
            case '/': out += "Slash"; break;
            case '\\': out += "Backslash"; break;
            case '.': out += "Dot"; break;
            case ':': out += "Colon"; break;
            case '?': out += "Query"; break;
            case '_': out += "_"; break;
            default: {
                char hex[4];
                std::snprintf(hex, sizeof hex, "x%02X", c);
                out += hex;
            }
        }
    }
    return out;
}

// A phrase as one name: "font from image, failing move" is "FontFromImageFailingMove".
inline std::string case_words(const std::string& phrase) {
    std::string out;
    bool word_start = true;
    for (unsigned char c : phrase) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) {
            word_start = true;
            continue;
        }
        out.push_back(static_cast<char>(word_start && c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c));
        word_start = false;
    }
    return out;
}

// A signed number as a name part: -5 is "Minus5".
inline std::string case_number(int64_t n) { return n < 0 ? "Minus" + std::to_string(-n) : std::to_string(n); }

inline std::string case_hex(uint32_t n, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*Xh", digits, n);
    return text;
}

// gtest shows a parameter it has no printer for as a byte dump, pointers and
// all, in its messages and test lists: a case with a name is shown as that
// name. A suite file takes it with `using case_print::PrintTo;` in the
// namespace of its case types, where gtest looks for a PrintTo.
namespace case_print {
template <class Case>
    requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}
}  // namespace case_print
