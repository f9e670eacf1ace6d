/*
 * Splits a byte stream into queued lines: feed() gathers a partial line across calls, end() queues
 * an unfinished last one, and take() hands them out in order.
 */
#include "platform/host/terminal/line_reader.h"

#include <algorithm>

namespace host {

void LineReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        size_t end = bytes.find('\n');
        std::string_view piece = bytes.substr(0, end);
        if (!dropping_) {
            // Never 0 here: a partial line that reaches 254 is queued and emptied at once.
            size_t room = kLongestLine - partial_.size();
            partial_.append(piece.substr(0, room));
            if (piece.size() >= room && end == std::string_view::npos) {
                // Full without a line end: the line is what it can keep.
                ready_.push_back(std::move(partial_));
                partial_.clear();
                // Lasts across calls: if the next feed() starts with the line end, that only
                // clears this and queues no empty line.
                dropping_ = true;
            } else if (end != std::string_view::npos) {
                ready_.push_back(std::move(partial_));
                partial_.clear();
            }
        }
        if (end == std::string_view::npos) return;
        dropping_ = false;
        bytes.remove_prefix(end + 1);
    }
}

void LineReader::end() {
    if (ended_) return;
    ended_ = true;
    if (!partial_.empty()) ready_.push_back(std::move(partial_));
    partial_.clear();
}

LineReader::Next LineReader::take(std::string& line) {
    if (!ready_.empty()) {
        line = std::move(ready_.front());
        ready_.pop_front();
        return Next::kLine;
    }
    // Reached only with the queue empty, so lines still waiting at the end come out first.
    return ended_ ? Next::kEnded : Next::kNotYet;
}

}  // namespace host
