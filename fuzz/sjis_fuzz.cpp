// The Shift-JIS to UTF-8 converter on any bytes the program writes: fed byte
// by byte it must give the same text as fed whole, and always valid UTF-8;
// the same for the text of a redirected standard output in a UTF-8 locale.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/text/host_text.h"
#include "platform/host/text/sjis.h"

namespace {

bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<uint8_t>(s[i]);
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    host::SjisToUtf8 whole;
    std::string at_once = whole.feed(bytes);
    host::SjisToUtf8 single;
    std::string by_byte;
    for (char c : bytes) by_byte += single.feed(static_cast<uint8_t>(c));
    if (at_once != by_byte) std::abort();
    if (!valid_utf8(at_once)) std::abort();
    host::LocaleText file_whole("UTF-8"), file_single("UTF-8");
    std::string file = file_whole.feed(bytes);
    file += file_whole.finish();
    std::string file_by_byte;
    for (char c : bytes) file_by_byte += file_single.feed(std::string_view(&c, 1));
    file_by_byte += file_single.finish();
    if (file != file_by_byte || !valid_utf8(file)) std::abort();
    // And back: whatever the terminal sends is taken apart without harm.
    host::Utf8ToSjis back;
    for (char c : at_once) back.feed(static_cast<uint8_t>(c));
    return 0;
}
