/*
 * Puts the program's variables back to their load-time values by calling one reset function per
 * module, in a fixed sequence with no result to check.
 */
#include "attached/archive.h"
#include "attached/attached.h"
#include "attached/member_stream.h"
#include "console/console.h"
#include "driver/driver.h"
#include "driver/session.h"
#include "font/bfnt.h"
#include "graphics/graphics.h"
#include "graphics/pattern.h"
#include "machine/machine_id.h"
#include "memory/segment.h"
#include "sound/sound.h"

// Each module's load-time reset, in one place.
void program_load_reset() {
    archive_reset();
    member_stream_reset();
    attached_reset();
    console_reset();
    // This covers the session too: driver_reset itself calls session_reset, which empties the
    // answer and sets the shown digits to -1.
    driver_reset();
    font_reset();
    segment_reset();
    graphics_reset();
    pattern_reset();
    machine_id_reset();
    sound_reset();
}
