// The terminal key parser on anything a terminal (or a pipe posing as one)
// can send, split into reads at places the input chooses, with time passing
// between them so that the lone-ESC timeout fires too.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/host/terminal/terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    host::KeyParser parser;
    int64_t now_ms = 0;
    // Byte 0xFF splits reads; the byte after it says how many ms pass.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        size_t cut = rest.find('\xFF');
        parser.feed(rest.substr(0, cut), now_ms);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
        if (!rest.empty()) {
            now_ms += static_cast<uint8_t>(rest.front());
            rest.remove_prefix(1);
        }
        parser.expire(now_ms);
        int64_t deadline = parser.deadline_ms();
        if (deadline >= 0 && deadline < now_ms - host::KeyParser::kLoneEscapeMs) std::abort();
    }
    parser.expire(now_ms + host::KeyParser::kLoneEscapeMs);
    // Once time has run out nothing may stay waiting.
    if (parser.deadline_ms() != -1) std::abort();
    return 0;
}
