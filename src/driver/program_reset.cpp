#include "console/console.h"
#include "driver/driver.h"
#include "graphics/graphics.h"
#include "graphics/pattern.h"
#include "memory/segment.h"
#include "sound/sound.h"

// Each module's load-time reset, in one place.
void program_load_reset() {
    console_reset();
    segment_reset();
    graphics_reset();
    pattern_reset();
    sound_reset();
}
