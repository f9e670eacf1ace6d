// Start-up, options and shutdown.
#include "driver/driver.h"

#include "attached/attached.h"
#include "console/console.h"
#include "driver/session.h"
#include "font/bfnt.h"
#include "graphics/pattern.h"
#include "machine/machine_id.h"
#include "sound/sound.h"

namespace {

// 講演者のための残り時間タイマー VELMOX for PC-9801  Version 1.00 (C) VELMOX
// 75 columns: one line of the 80-column text screen.
const char kBanner[] =
    "\x8Du\x89\x89\x8E\xD2\x82\xCC\x82\xBD\x82\xDF\x82\xCC\x8E" "c\x82\xE8\x8E\x9E\x8A\xD4\x83^\x83" "C\x83}\x81["
    " VELMOX for PC-9801  Version 1.00 (C) VELMOX\r\n";
const char kUsage1[] = "usage: velmox [-?] [-n] [-s] [mm][:ssss]\r\n";
const char kUsage2[] = "option: -n Note mode\r\n";
const char kUsage3[] = "        -s Silent mode\r\n";
// オプションまたは時間指定にエラーがあります.\r\n
const char kOptionError1[] =
    "\x83I\x83v\x83V\x83\x87\x83\x93\x82\xDC\x82\xBD\x82\xCD\x8E\x9E\x8A\xD4\x8Ew\x92\xE8\x82\xC9\x83G\x83\x89\x81["
    "\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7.\r\n";
// velmox -? でヘルプを表示します.\r\n
const char kOptionError2[] = "velmox -? \x82\xC5\x83w\x83\x8B\x83v\x82\xF0\x95\x5C\x8E\xA6\x82\xB5\x82\xDC\x82\xB7.\r\n";
// 機種が違います.\r\n
const char kWrongMachine[] = "\x8B@\x8E\xED\x82\xAA\x88\xE1\x82\xA2\x82\xDC\x82\xB7.\r\n";
// フォントファイル VELMOX.BFT を読み込めません.\r\n
const char kFontMissing[] =
    "\x83t\x83H\x83\x93\x83g\x83t\x83@\x83" "C\x83\x8B VELMOX.BFT \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1.\r\n";

const char kFontName[] = "VELMOX.BFT";
const char kEffectName[] = "VELMOX.EFS";
constexpr int16_t kDigitGlyphs = 10;
// 10 bytes (80 pixels) wide, 128 rows high.
constexpr PatternSize kDigitSize = (10 << 8) | 128;

// The sessions draw the digits as patterns 0 to 9 in places laid out for
// 80 x 128 pixels; the opaque put does not clip, so a larger glyph would run
// past row 399 into the next plane.
bool digits_fit_their_places() {
    for (uint16_t digit = 0; digit < static_cast<uint16_t>(kDigitGlyphs); ++digit) {
        if (pattern_size(digit) != kDigitSize) return false;
    }
    return true;
}

[[noreturn]] void exit_process(uint8_t status) {
    Registers r{};
    r.ax = static_cast<uint16_t>(0x4C00 | status);
    interrupt_call(0x21, r);
    for (;;) {
    }
}

[[noreturn]] void usage_exit() {
    console_write(kUsage1);
    console_write(kUsage2);
    console_write(kUsage3);
    exit_process(1);
}

[[noreturn]] void option_error_exit() {
    console_write(kOptionError1);
    console_write(kOptionError2);
    exit_process(1);
}

void read_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const uint8_t* arg = reinterpret_cast<const uint8_t*>(argv[i]);
        if (arg[0] == '/' || arg[0] == '-') {
            uint8_t letter = arg[1];
            if (letter >= 0x61 && letter <= 0x7A) letter = static_cast<uint8_t>(letter - 0x20);
            if (letter == '?') usage_exit();
            if (letter == 'N') {
                note_mode = 1;
            } else if (letter == 'S') {
                sound_enabled = 0;
            } else {
                option_error_exit();
            }
        } else if (!time_on_command_line && (is_digit(arg[0]) || arg[0] == ':')) {
            answer_take_argument(argv[i]);
            time_on_command_line = 1;
        } else {
            option_error_exit();
        }
    }
}

// What the run took, given back: at the end of main, and on the way out when
// MS-DOS ends the process itself.
void give_back() {
    attached_files_off();
    if (sound_enabled) sound_finish();
    function_keys_restore();
    function_key_line_show();
    critical_error_restore();
    terminate_address_restore();
}

}  // namespace

uint16_t note_mode = 0;
uint16_t sound_enabled = 1;
uint16_t time_on_command_line = 0;

void driver_reset() {
    note_mode = 0;
    sound_enabled = 1;
    time_on_command_line = 0;
    session_reset();
}

namespace velmox {

int main(int argc, char** argv) {
    console_write(kBanner);
    read_options(argc, argv);

    machine_identify();
    if ((machine_flags() & kMachinePc98) == 0) {
        console_write(kWrongMachine);
        exit_process(1);
    }

    break_ignore();
    // Before the timer and the file calls are hooked, and given back after both.
    terminate_through(&give_back);
    critical_error_fail();
    function_key_line_hide();
    function_keys_save_and_clear();
    if (sound_enabled) sound_init(0);

    attached_files_on(argv[0]);
    ResultCode glyphs = font_load_bfnt(kFontName);
    if (sound_enabled) effect_load(kEffectName);
    attached_files_off();

    bool font_ready = glyphs >= kDigitGlyphs && digits_fit_their_places();
    if (font_ready) {
        session_loop();
    } else {
        console_write(kFontMissing);
    }

    give_back();
    return font_ready ? 0 : 1;
}

}  // namespace velmox
