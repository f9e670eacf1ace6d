// The font reader on any file: whatever the bytes, a result code, the
// temporary area given back and the file closed.
#include <cstdlib>

#include "font/bfnt.h"
#include "memory/segment.h"
#include "platform/msdos/dos.h"
#include "support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::power_up();
    fuzz::write_file("FONT.BFT", data, size);
    ResultCode result = font_load_bfnt("FONT.BFT");
    SegmentState s = segment_state();
    if (result < 0 && result != kResultBadData && result != kResultNoMemory && result != kResultNothing &&
        result != kResultCannotOpen) {
        std::abort();
    }
    if (s.temp_top != s.arena_start || msdos::dos().open_file_count() != 0) std::abort();
    return 0;
}
