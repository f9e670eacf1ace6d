// The timing session: ask, count down in large digits, mark the time-up,
// count the overtime until ESC.
#include "driver/session.h"

#include "console/console.h"
#include "graphics/graphics.h"
#include "graphics/pattern.h"
#include "sound/sound.h"

namespace {

// どれだけ計測しますか？[mm[:ss...]] ([Ret]で終了) >
const char kPrompt[] =
    "\x82\xC7\x82\xEA\x82\xBE\x82\xAF\x8Cv\x91\xAA\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81H[mm[:ss...]] ([Ret]\x82\xC5\x8FI\x97\xB9) >";
const char kNewLine[] = "\r\n";

constexpr uint32_t kDurationLimit = 6000;  // seconds: 100 minutes do not fit two digits
constexpr int32_t kLargestShown = 99 * 60 + 59;
constexpr uint8_t kCarriageReturn = 13;

// Entries 0 (background) and 15 (digits) of each scheme, R, G, B.
struct Scheme {
    uint8_t background[3];
    uint8_t digits[3];
};
const Scheme kCountingScheme = {{0x00, 0x00, 0xFF}, {0xFF, 0xFF, 0xFF}};      // blue, white
const Scheme kTimeUpScheme = {{0xFF, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}};        // red, white
const Scheme kNoteCountingScheme = {{0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}};  // black, white
const Scheme kNoteTimeUpScheme = {{0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}};    // white, black

// The four digits: tens of minutes and minutes magnified three times, the
// seconds at natural size in the bottom right corner.
struct DigitPlace {
    int16_t x1, y1, x2, y2;
    bool magnified;
};
const DigitPlace kDigitPlaces[4] = {
    {0, 16, 240, 400, true},
    {240, 16, 480, 400, true},
    {480, 272, 0, 0, false},
    {560, 272, 0, 0, false},
};
constexpr int16_t kMagnification = 3;

int16_t shown_digits[4] = {-1, -1, -1, -1};
uint32_t duration = 0;
int32_t start_time = 0;
int32_t last_time = -1;

void apply_scheme(const Scheme& s) {
    for (int i = 0; i < 3; ++i) {
        WorkingPalette[0][i] = s.background[i];
        WorkingPalette[15][i] = s.digits[i];
    }
    palette_apply();
}

void apply_counting_colours() { apply_scheme(note_mode ? kNoteCountingScheme : kCountingScheme); }
void apply_time_up_colours() { apply_scheme(note_mode ? kNoteTimeUpScheme : kTimeUpScheme); }

void digit_draw_magnified(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t digit, int16_t factor) {
    grcg_set_colour(kGrcgReadModifyWrite, 0);
    box_fill(x1, y1, x2, y2);
    grcg_off();
    pattern_put_magnified(x1, y1, digit, factor);
}

void draw_digits(int32_t difference) {
    int32_t s = difference < 0 ? -difference : difference;
    // Past 99:59 of overtime the display stays there: the font has only 0 to 9.
    if (s > kLargestShown) s = kLargestShown;
    int16_t minutes = static_cast<int16_t>(s / 60);
    int16_t seconds = static_cast<int16_t>(s % 60);
    int16_t values[4] = {static_cast<int16_t>(minutes / 10), static_cast<int16_t>(minutes % 10),
                         static_cast<int16_t>(seconds / 10), static_cast<int16_t>(seconds % 10)};
    for (int i = 0; i < 4; ++i) {
        if (values[i] == shown_digits[i]) continue;
        shown_digits[i] = values[i];
        const DigitPlace& p = kDigitPlaces[i];
        uint16_t digit = static_cast<uint16_t>(values[i]);
        if (p.magnified) {
            digit_draw_magnified(p.x1, p.y1, p.x2, p.y2, digit, kMagnification);
        } else {
            pattern_put_opaque(p.x1, p.y1, digit);
        }
    }
}

void count() {
    for (;;) {
        if (key_poll() == kKeyEscape) return;
        int32_t now = calendar_now();
        if (now == last_time) continue;
        last_time = now;
        // In unsigned 32 bits, whose wrap-around keeps the difference right
        // when the readings pass 2^31 seconds (January 2048).
        int32_t difference =
            static_cast<int32_t>(duration + static_cast<uint32_t>(start_time) - static_cast<uint32_t>(now));
        if (duration > 0 && difference == 0) {
            apply_time_up_colours();
            effect_play(2);
        } else if (duration > 0 && difference == -2) {
            effect_stop();
        }
        draw_digits(difference);
    }
}

void run_session() {
    cursor_hide();
    text_layer_off();
    graphics_start();
    if (duration > 0) {
        apply_counting_colours();
    } else {
        apply_time_up_colours();
    }
    for (int i = 0; i < 4; ++i) shown_digits[i] = -1;
    effect_play(1);
    start_time = calendar_now();
    last_time = -1;
    count();
    palette_init();
    graphics_end();
    text_layer_on();
    cursor_show();
}

}  // namespace

uint8_t answer[kAnswerBytes] = {kAnswerCapacity, 0};

void answer_take_argument(const char* text) {
    uint8_t n = 0;
    while (n < kAnswerCapacity && text[n] != 0) {
        answer[2 + n] = static_cast<uint8_t>(text[n]);
        ++n;
    }
    if (n < kAnswerCapacity) answer[2 + n] = kCarriageReturn;
    answer[1] = n;
}

uint32_t answer_duration(const uint8_t* record) {
    const uint8_t* text = record + 2;
    uint16_t length = 0;
    while (length < kAnswerCapacity && text[length] != kCarriageReturn) ++length;
    uint16_t i = 0;
    // Six digits at most: the sums stay far inside 32 bits.
    uint32_t minutes = 0;
    while (i < length && is_digit(text[i])) minutes = minutes * 10 + (text[i++] - 0x30);
    uint32_t seconds = 0;
    if (i < length && i < 3 && text[i] == ':') {
        ++i;
        while (i < length && is_digit(text[i])) seconds = seconds * 10 + (text[i++] - 0x30);
    }
    return minutes * 60 + seconds;
}

int32_t calendar_now() {
    Registers date{};
    Registers time{};
    Registers again{};
    // Read the date on both sides of the time, so that a midnight in between is seen.
    do {
        date.ax = 0x2A00;
        interrupt_call(0x21, date);
        time.ax = 0x2C00;
        interrupt_call(0x21, time);
        again.ax = 0x2A00;
        interrupt_call(0x21, again);
    } while (again.dx != date.dx || again.cx != date.cx);
    static const uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const uint16_t year = date.cx;
    const uint8_t month = date.dh();
    // Seconds since 1980 count in unsigned 32 bits (until 2116): from 2048
    // on they no longer fit a signed reading, which then wraps.
    uint32_t days = (static_cast<uint32_t>(year) - 1980u) * 365u + (static_cast<uint32_t>(year) - 1977u) / 4u +
                    kDaysBeforeMonth[(month - 1u) % 12u] + date.dl() - 1u;
    if (month > 2 && year % 4 == 0) ++days;
    uint32_t seconds = days * 86400ul + static_cast<uint32_t>(time.ch()) * 3600u +
                       static_cast<uint32_t>(time.cl()) * 60u + time.dh();
    return static_cast<int32_t>(seconds);
}

void session_loop() {
    for (;;) {
        if (!time_on_command_line) {
            console_write(kPrompt);
            line_input(answer, kAnswerCapacity);
            console_write(kNewLine);
            if (answer[1] == 0) return;
        }
        duration = answer_duration(answer);
        if (duration >= kDurationLimit) {
            // A command-line time over the limit falls back to asking.
            time_on_command_line = 0;
            continue;
        }
        run_session();
        if (time_on_command_line) return;
    }
}

void session_reset() {
    for (int i = 0; i < 4; ++i) shown_digits[i] = -1;
    duration = 0;
    start_time = 0;
    last_time = -1;
    answer[0] = kAnswerCapacity;
    for (uint16_t i = 1; i < kAnswerBytes; ++i) answer[i] = 0;
}
