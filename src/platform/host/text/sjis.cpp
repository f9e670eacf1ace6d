/*
 * Converts between Shift-JIS and UTF-8 (or another set) through iconv, one byte at a time. Each
 * converter gathers bytes until a character is complete, then hands it to run, which converts it
 * alone. ASCII goes straight through without iconv. What cannot be converted becomes the
 * replacement text on the way out of Shift-JIS, and nothing on the way into it.
 */
#include "platform/host/text/sjis.h"

#include <iconv.h>

#include <cerrno>

namespace host {

namespace {

// The code page of the Japanese MS-DOS: 5Ch is the backslash, and NEC's own
// characters are there.
constexpr const char* kSjis = "CP932";
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The gap from A0h to DFh is left out because half-width katakana are single bytes there.
bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_trail(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

iconv_t as_cd(void* cd) { return static_cast<iconv_t>(cd); }

// One complete character through iconv; empty when it has no mapping.
std::string run(void* cd, const char* bytes, size_t count) {
    if (as_cd(cd) == reinterpret_cast<iconv_t>(-1)) return {};
    char out[16];
    char* in_p = const_cast<char*>(bytes);
    size_t in_left = count;
    char* out_p = out;
    size_t out_left = sizeof out;
    // Puts the descriptor back in its initial state, so that a character that failed before cannot
    // affect this one.
    iconv(as_cd(cd), nullptr, nullptr, nullptr, nullptr);
    if (iconv(as_cd(cd), &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1)) return {};
    return std::string(out, static_cast<size_t>(out_p - out));
}

}  // namespace

// A failed iconv_open is kept as -1 in cd_; run and the destructor check for it, and ready reports
// it.
SjisToUtf8::SjisToUtf8() : cd_(iconv_open("UTF-8", kSjis)), replacement_(kReplacement) {}
SjisToUtf8::SjisToUtf8(const char* codeset) : cd_(iconv_open(codeset, kSjis)), replacement_("?") {}
SjisToUtf8::~SjisToUtf8() {
    if (as_cd(cd_) != reinterpret_cast<iconv_t>(-1)) iconv_close(as_cd(cd_));
}

// The result is not empty even without a usable descriptor: run gives nothing and the replacement
// stands in.
std::string SjisToUtf8::convert(const char* bytes, size_t count) {
    std::string out = run(cd_, bytes, count);
    return out.empty() ? replacement_ : out;
}

bool SjisToUtf8::ready() const { return as_cd(cd_) != reinterpret_cast<iconv_t>(-1); }

std::string SjisToUtf8::finish() {
    if (lead_ < 0) return {};
    // Cleared so that a second finish returns nothing and the converter can start on new text.
    lead_ = -1;
    return replacement_;
}

std::string SjisToUtf8::feed(uint8_t byte) {
    if (lead_ >= 0) {
        uint8_t lead = static_cast<uint8_t>(lead_);
        // Cleared before the byte is looked at, so the call to feed below starts without a lead
        // and goes only one level deep. For 81h then 0Ah, 0Ah is no trail: the result is the
        // replacement and then the line feed.
        lead_ = -1;
        if (is_trail(byte)) {
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(byte)};
            return convert(pair, 2);
        }
        // A lead byte without its trail: mark it, then take the byte afresh.
        return replacement_ + feed(byte);
    }
    if (byte < 0x80) return std::string(1, static_cast<char>(byte));
    if (is_lead(byte)) {
        lead_ = byte;
        return {};
    }
    const char single = static_cast<char>(byte);  // half-width katakana A1h-DFh
    return convert(&single, 1);
}

std::string SjisToUtf8::feed(std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += feed(static_cast<uint8_t>(c));
    return out;
}

Utf8ToSjis::Utf8ToSjis() : cd_(iconv_open(kSjis, "UTF-8")) {}
Utf8ToSjis::~Utf8ToSjis() {
    if (as_cd(cd_) != reinterpret_cast<iconv_t>(-1)) iconv_close(as_cd(cd_));
}

std::string Utf8ToSjis::feed(uint8_t byte) {
    if (pending_.empty()) {
        if (byte < 0x80) return std::string(1, static_cast<char>(byte));
        // The high bits of the first byte give the length: E3h & F0h is E0h, so three bytes are
        // expected.
        expected_ = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
        if (expected_ == 0) return {};  // a stray continuation byte
        pending_.push_back(static_cast<char>(byte));
        return {};
    }
    if ((byte & 0xC0) != 0x80) {  // the character broke off: start again with this byte
        // The unfinished bytes are dropped without a mark. With pending_ empty, the repeated call
        // takes the first branch and cannot recurse again.
        pending_.clear();
        return feed(byte);
    }
    pending_.push_back(static_cast<char>(byte));
    if (pending_.size() < expected_) return {};
    // E3h 81h 82h arrives here whole and becomes 82h A0h; a character without a mapping gives an
    // empty string.
    std::string out = run(cd_, pending_.data(), pending_.size());
    pending_.clear();
    return out;
}

std::string sjis_to_utf8(std::string_view sjis) {
    SjisToUtf8 c;
    return c.feed(sjis);
}

std::string utf8_to_sjis(std::string_view utf8) {
    Utf8ToSjis c;
    std::string out;
    for (char ch : utf8) out += c.feed(static_cast<uint8_t>(ch));
    return out;
}

}  // namespace host
