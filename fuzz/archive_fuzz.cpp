// The archive lookup and member streams on any image: both members opened,
// read to their end, rewound (the start read again) and skipped (the rest
// read), the bytes of every way the same.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "attached/archive.h"
#include "attached/member_stream.h"
#include "memory/segment.h"
#include "platform/msdos/dos.h"
#include "platform/platform.h"
#include "platform/transfer_area.h"
#include "support/fuzz_machine.h"

namespace {

// A member this long is read only up to here: the image is small, but a run-length
// member can still claim billions of bytes. The shipped font, 51,232 bytes, fits.
constexpr size_t kReadLimit = 64 * 1024;
// After a rewind the stream must start over: its first bytes show it.
constexpr size_t kRewindCheckBytes = 1024;
// Skipping is checked on members up to this long: it decodes what it passes
// over, and a second pass over a long member doubles the cost of the input.
constexpr size_t kSkipCheckLimit = 16 * 1024;

std::vector<uint8_t> read_all(SegmentHandle stream, uint16_t chunk, size_t limit = kReadLimit) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> part(chunk);
    while (out.size() < limit) {
        uint16_t got = member_read(stream, transfer_area(), chunk);
        far_copy_in(part.data(), transfer_area(), got);
        out.insert(out.end(), part.begin(), part.begin() + got);
        if (got < chunk) break;
    }
    return out;
}

void exercise(const char* member, uint16_t chunk) {
    SegmentHandle stream = archive_member_open(member, "C:\\IMAGE.EXE");
    if (stream == 0) {
        if (archive_status == 0) std::abort();  // a failure must say why
        return;
    }
    std::vector<uint8_t> first = read_all(stream, chunk);
    if (member_rewind(stream) != 0) std::abort();
    std::vector<uint8_t> again = read_all(stream, 512, kRewindCheckBytes);
    const size_t compared = std::min(first.size(), again.size());
    if (again.size() < std::min(first.size(), kRewindCheckBytes) ||
        !std::equal(again.begin(), again.begin() + static_cast<long>(compared), first.begin())) {
        std::abort();
    }
    if (!first.empty() && first.size() <= kSkipCheckLimit && member_rewind(stream) == 0) {
        // Skipping half and reading the rest gives the second half.
        uint32_t half = static_cast<uint32_t>(first.size() / 2);
        if (member_skip(stream, half) != half) std::abort();
        std::vector<uint8_t> rest = read_all(stream, 97);
        if (rest.size() != first.size() - half || !std::equal(rest.begin(), rest.end(), first.begin() + half)) {
            std::abort();
        }
    }
    member_close(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::power_up();
    fuzz::write_file("IMAGE.EXE", data, size);
    uint16_t chunk = size > 0 ? static_cast<uint16_t>(1 + data[size - 1] * 4) : 1;
    exercise("VELMOX.BFT", chunk);
    exercise("velmox.efs", chunk);
    SegmentState s = segment_state();
    if (s.heap_bottom != s.arena_end || s.temp_top != s.arena_start) std::abort();
    if (msdos::dos().open_file_count() != 0) std::abort();
    return 0;
}
