// The redirected-input line reader on any input, split into reads at places
// the input chooses: no line longer than buffered input keeps, none with a
// line end in it, and the lines those of the whole input read at once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/terminal/line_reader.h"

namespace {

std::vector<std::string> all_lines(host::LineReader& r) {
    std::vector<std::string> out;
    std::string line;
    while (r.take(line) == host::LineReader::Next::kLine) out.push_back(line);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    size_t chunk = data[0] % 64 + 1;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    host::LineReader pieces;
    std::vector<std::string> lines;
    for (size_t at = 0; at < input.size(); at += chunk) {
        pieces.feed(input.substr(at, chunk));
        for (std::string& l : all_lines(pieces)) lines.push_back(std::move(l));
    }
    pieces.end();
    for (std::string& l : all_lines(pieces)) lines.push_back(std::move(l));

    host::LineReader whole;
    whole.feed(input);
    whole.end();
    if (all_lines(whole) != lines) std::abort();
    for (const std::string& l : lines) {
        if (l.size() > host::LineReader::kLongestLine || l.find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
