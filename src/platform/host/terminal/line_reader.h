// Standard input that is not the terminal (a pipe, a file), as the lines the
// prompts read. Each byte is looked at once and memory stays bounded whatever
// comes: a line longer than MS-DOS's buffered input can keep is cut there and
// the rest up to its line end is dropped, as the machine would drop it.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace host {

class LineReader {
public:
    // The most characters any buffered-input record holds (its capacity byte
    // is at most 255, the CR counted).
    static constexpr size_t kLongestLine = 254;

    // Bytes as read; complete lines become ready.
    void feed(std::string_view bytes);
    // The input has ended: a last line without its line end becomes ready.
    void end();

    enum class Next { kLine, kNotYet, kEnded };
    // The next ready line without its line end.
    Next take(std::string& line);

    bool ended() const { return ended_; }
    bool line_ready() const { return !ready_.empty(); }

private:
    std::deque<std::string> ready_;
    std::string partial_;
    bool dropping_ = false;  // past the cut of an overlong line
    bool ended_ = false;
};

}  // namespace host
