// The effect list loader on any list, then every effect it loaded played for
// a while on the test clock and the driver stopped: the timer given back.
#include <cstdlib>

#include "memory/segment.h"
#include "platform/msdos/dos.h"
#include "platform/pc98/board.h"
#include "sound/sound.h"
#include "support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::power_up();
    pc98::Machine& m = pc98::machine();
    const FarAddress timer_vector = m.vector(0x08);
    fuzz::write_file("LIST.EFS", data, size);
    if (sound_init(0) != 0) std::abort();
    ResultCode loaded = effect_load("LIST.EFS");
    if (loaded != 0 && loaded != kResultBadData && loaded != kResultNoData && loaded != kResultNoMemory &&
        loaded != kResultNothing) {
        std::abort();
    }
    if (msdos::dos().open_file_count() != 0) std::abort();
    SegmentState s = segment_state();
    if (s.temp_top != s.arena_start) std::abort();
    // The values of one effect step every 20 ticks; 200 ms is ten steps.
    const int16_t effects = sound_effect_count();
    if (effects < 0 || effects > 16) std::abort();
    for (int16_t n = 1; n <= effects + 1; ++n) {
        effect_play(n);
        m.advance_by_ms(200);
    }
    effect_stop();
    m.advance_by_ms(20);
    sound_finish();
    if (!far_equal(m.vector(0x08), timer_vector)) std::abort();
    return 0;
}
