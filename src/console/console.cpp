// Console output and text-screen control: messages to standard output, the
// console's control sequences, the text layer, Ctrl-C, vectors, and the
// function and editing key definitions taken over for the run.
#include "console/console.h"

#include <string.h>

namespace {

// Sends MS-DOS, CRT BIOS and console calls through the platform's interrupt wrappers, each with a
// freshly zeroed register set. Most of the state here exists to undo a takeover: the key
// definitions, vector 24h and the terminate address are each saved by one function and put back by
// its partner. A guard value for each keeps a repeated takeover from saving the program's own
// settings as the previous ones, and lets a restore with no takeover before it do nothing.
constexpr uint8_t kDos = 0x21;
constexpr uint8_t kCrtBios = 0x18;
constexpr uint8_t kConsoleBios = 0xDC;  // the console's own functions, by CL
constexpr uint8_t kFastOutput = 0x29;

constexpr uint8_t kConsoleSwitch = 0x0F;
constexpr uint8_t kConsoleReadKeys = 0x0C;
constexpr uint8_t kConsoleSetKeys = 0x0D;
// In AX this selects the whole definition table instead of a single key, for both reading and
// setting.
constexpr uint16_t kAllKeys = 0x00FF;
constexpr uint16_t kKeyTableBytes = 786;
constexpr uint8_t kLastLabelledKey = 20;
constexpr uint8_t kLastKey = 56;
constexpr uint8_t kKeyPrefix = 0x7F;     // what every taken-over key sends first
constexpr uint8_t kLabelledMark = 0xFE;

// function_key_flags bits.
constexpr uint16_t kCopyHeld = 0x0001;
constexpr uint16_t kCopyTaken = 0x0002;

constexpr uint8_t kCriticalError = 0x24;
constexpr uint8_t kTerminateAddress = 0x22;
constexpr uint16_t kPspTerminateAddress = 0x0A;

// Goes from 0 to 3 on the first save and to 2 on restore. With the held bit clear, the next save
// reads a fresh copy; with the taken bit still set, another restore sends the same copy again.
uint16_t function_key_flags = 0;
// The INT 24h handler that was there before critical_error_fail; 0:0 while ours is not in.
FarAddress saved_critical_error_vector = {0, 0};
// The terminate address in the prefix and on vector 22h before ours; the
// prefix's segment is 0 while ours is not in.
uint16_t terminate_psp = 0;
FarAddress saved_terminate_address = {0, 0};
FarAddress saved_terminate_vector = {0, 0};
uint8_t saved_function_keys[kKeyTableBytes];
// Scratch space for one definition at a time. The short form overwrites only the first three
// bytes, so the rest still holds the last labelled key's bytes.
uint8_t key_definition[9];

// Mode 35h with 68h, for example, sends ESC [ > 5 h, which hides the cursor; 6Ch as the last byte
// shows it again. INT 29h writes straight to the console, so redirecting standard output does not
// catch these bytes.
void send_sequence(uint8_t mode, uint8_t set_or_reset) {
    // ESC [ > mode h|l, one byte per INT 29h.
    const uint8_t bytes[5] = {0x1B, 0x5B, 0x3E, mode, set_or_reset};
    for (uint16_t i = 0; i < 5; ++i) {
        Registers r = {};
        r.ax = bytes[i];
        interrupt_call(kFastOutput, r);
    }
}

// The function number goes in AH with AL zero: 0Dh becomes AX = 0D00h.
void crt_bios(uint8_t function) {
    Registers r = {};
    r.ax = static_cast<uint16_t>(function << 8);
    interrupt_call(kCrtBios, r);
}

void console_switch(uint16_t ax) {
    Registers r = {};
    r.cx = kConsoleSwitch;
    r.ax = ax;
    interrupt_call(kConsoleBios, r);
}

void set_key(uint16_t key_number, void* data, uint16_t bytes) {
    Registers r = {};
    r.cx = kConsoleSetKeys;
    r.ax = key_number;
    interrupt_call_with_data(kConsoleBios, r, data, bytes, DataFlow::kToCall);
}

// Ctrl-C and STOP: back to MS-DOS at once, which then goes on with the call.
void break_handler(Registers&) {}

}  // namespace

// Returns the bytes written, or the negated MS-DOS error: error 6 comes back as -6, even if
// earlier pieces were written. An empty text makes no call and returns 0.
int16_t console_write(const char* text) {
    uint16_t length = static_cast<uint16_t>(strlen(text));
    uint16_t written = 0;
    // A text longer than a call takes goes in pieces.
    while (written < length) {
        uint16_t piece = static_cast<uint16_t>(length - written);
        if (piece > kCallDataBytes) piece = kCallDataBytes;
        Registers r = {};
        r.ax = 0x4000;
        r.bx = 1;
        r.cx = piece;
        interrupt_call_with_text(kDos, r, text + written, piece);
        if (r.carry()) return static_cast<int16_t>(-static_cast<int16_t>(r.ax));
        written = static_cast<uint16_t>(written + r.ax);
        // A short count means the device took no more. Stopping here also prevents an endless loop
        // when MS-DOS accepts 0 bytes.
        if (r.ax < piece) break;
    }
    return static_cast<int16_t>(written);
}

void cursor_hide() { send_sequence(0x35, 0x68); }
void cursor_show() { send_sequence(0x35, 0x6C); }
void function_key_line_hide() { send_sequence(0x31, 0x68); }
void function_key_line_show() { send_sequence(0x31, 0x6C); }

void text_layer_off() { crt_bios(0x0D); }
void text_layer_on() { crt_bios(0x0C); }

// Nothing is saved here because MS-DOS itself restores vector 23h from the PSP when the process
// ends.
void break_ignore() {
    FarAddress handler = handler_address(&break_handler);
    Registers r = {};
    r.ax = 0x2523;
    r.ds = handler.segment;
    r.dx = handler.offset;
    interrupt_call(kDos, r);
}

void critical_error_fail() {
    if (!far_is_null(saved_critical_error_vector)) return;
    saved_critical_error_vector = vector_exchange(kCriticalError, critical_error_fail_handler());
}

void critical_error_restore() {
    if (far_is_null(saved_critical_error_vector)) return;
    vector_exchange(kCriticalError, saved_critical_error_vector);
    saved_critical_error_vector = FarAddress{0, 0};
}

// The prefix field and vector 22h are saved separately, since their values may differ. The old
// address must be read before the field is overwritten, because the handler is built with it.
void terminate_through(void (*shutdown)()) {
    if (terminate_psp != 0) return;
    Registers r = {};
    r.ax = 0x6200;
    interrupt_call(kDos, r);
    // The far address lies offset first: the offset at 0Ah, the segment at 0Ch.
    const FarAddress field = far_address(r.bx, kPspTerminateAddress);
    const FarAddress field_segment = far_address(r.bx, kPspTerminateAddress + 2);
    saved_terminate_address = far_address(far_read16(field_segment), far_read16(field));
    const FarAddress handler = terminate_handler(shutdown, saved_terminate_address);
    // Serves both as the guard and as the segment that the restore writes to, so the restore need
    // not ask MS-DOS for the prefix again.
    terminate_psp = r.bx;
    far_write16(field, handler.offset);
    far_write16(field_segment, handler.segment);
    saved_terminate_vector = vector_exchange(kTerminateAddress, handler);
}

void terminate_address_restore() {
    if (terminate_psp == 0) return;
    far_write16(far_address(terminate_psp, kPspTerminateAddress), saved_terminate_address.offset);
    far_write16(far_address(terminate_psp, kPspTerminateAddress + 2), saved_terminate_address.segment);
    vector_exchange(kTerminateAddress, saved_terminate_vector);
    terminate_psp = 0;
}

// For vector 24h the calls are AX = 3524h, then 2524h. ES:BX must be copied out before the
// registers are cleared for the second call.
FarAddress vector_exchange(uint8_t vector, FarAddress handler) {
    Registers r = {};
    r.ax = static_cast<uint16_t>(0x3500 | vector);
    interrupt_call(kDos, r);
    FarAddress previous = far_address(r.es, r.bx);
    r = Registers{};
    r.ax = static_cast<uint16_t>(0x2500 | vector);
    r.ds = handler.segment;
    r.dx = handler.offset;
    interrupt_call(kDos, r);
    return previous;
}

void function_keys_save_and_clear() {
    console_switch(0);
    // Without this test, a second save before a restore would read the program's own definitions
    // over the user's.
    if ((function_key_flags & kCopyHeld) == 0) {
        function_key_flags = kCopyHeld | kCopyTaken;
        Registers r = {};
        r.cx = kConsoleReadKeys;
        r.ax = kAllKeys;
        interrupt_call_with_data(kConsoleBios, r, saved_function_keys, kKeyTableBytes, DataFlow::kFromCall);
    }
    // Labelled keys: FEh, five blank label bytes, 7Fh n, 00h.
    for (uint8_t n = 1; n <= kLastLabelledKey; ++n) {
        // Key 1 becomes FE 20 20 20 20 20 7F 01 00. key_poll sees the 7Fh, reads the 01h after it
        // and returns 0101h.
        key_definition[0] = kLabelledMark;
        memset(key_definition + 1, 0x20, 5);
        key_definition[6] = kKeyPrefix;
        key_definition[7] = n;
        key_definition[8] = 0x00;
        set_key(n, key_definition, 9);
    }
    // Keys 21 to 56 carry no label, so the prefix comes first: key 21 is 7F 15 00. key_poll
    // translates numbers 15h to 1Fh through its table and returns the others as 0100h plus the
    // number.
    for (uint8_t n = kLastLabelledKey + 1; n <= kLastKey; ++n) {
        key_definition[0] = kKeyPrefix;
        key_definition[1] = n;
        key_definition[2] = 0x00;
        set_key(n, key_definition, 3);
    }
}

// Puts the whole table back in one call, then switches the console with 1, the reverse order of
// the save, which switches with 0 before it touches the keys.
void function_keys_restore() {
    if ((function_key_flags & kCopyTaken) == 0) return;
    function_key_flags = static_cast<uint16_t>(function_key_flags & ~kCopyHeld);
    set_key(kAllKeys, saved_function_keys, kKeyTableBytes);
    console_switch(1);
}

uint16_t console_function_key_flags() { return function_key_flags; }
const uint8_t* console_saved_function_keys() { return saved_function_keys; }
const uint8_t* console_key_definition() { return key_definition; }

// Clears only the variables and makes no calls. If a takeover is still in force, its saved values
// are lost and the matching restore then does nothing.
void console_reset() {
    function_key_flags = 0;
    saved_critical_error_vector = FarAddress{0, 0};
    terminate_psp = 0;
    saved_terminate_address = FarAddress{0, 0};
    saved_terminate_vector = FarAddress{0, 0};
    memset(saved_function_keys, 0, sizeof saved_function_keys);
    memset(key_definition, 0, sizeof key_definition);
}
