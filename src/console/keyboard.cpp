// Keyboard input: a line with the console's editing, and a poll that turns
// the 7Fh-prefixed codes of the taken-over keys into key codes.
#include "console/console.h"

namespace {

constexpr uint8_t kDos = 0x21;
constexpr uint8_t kKeyPrefix = 0x7F;
constexpr uint8_t kFirstEditKey = 0x15;  // ROLL UP
constexpr uint8_t kLastEditKey = 0x1F;   // SHIFT+HOME/CLR
constexpr uint16_t kUntranslated = 0x0100;

// Shift-state byte of the keyboard BIOS: bit 0 SHIFT, bit 3 GRPH, bit 4 CTRL.
constexpr FarAddress kShiftState = far_address(0x0000, 0x053A);
constexpr uint8_t kShiftMask = 0x19;

// Rows: key numbers 15h-1Fh; columns: plain, SHIFT, CTRL, GRPH.
const uint16_t edit_key_table[11][4] = {
    {0x0003, 0x001A, 0x0203, 0x0303},  // 15h ROLL UP
    {0x0012, 0x0017, 0x0212, 0x0312},  // 16h ROLL DOWN
    {0x0016, 0x0000, 0x0216, 0x0316},  // 17h INS
    {0x0007, 0x0014, 0x0207, 0x0307},  // 18h DEL
    {0x0005, 0x0012, 0x0205, 0x0305},  // 19h up
    {0x0013, 0x0001, 0x0213, 0x0313},  // 1Ah left
    {0x0004, 0x0006, 0x0204, 0x0304},  // 1Bh right
    {0x0018, 0x0003, 0x0218, 0x0318},  // 1Ch down
    {0x0019, 0x0000, 0x0100, 0x0100},  // 1Dh HOME/CLR
    {0x0100, 0x0100, 0x0100, 0x0100},  // 1Eh HELP
    {0x0000, 0x0000, 0x0000, 0x0000},  // 1Fh SHIFT+HOME/CLR
};

}  // namespace

uint8_t line_input(uint8_t* record, uint8_t capacity) {
    record[0] = capacity;
    Registers r = {};
    r.ax = 0x0A00;
    interrupt_call_with_data(kDos, r, record, static_cast<uint16_t>(capacity + 2), DataFlow::kBoth);
    return record[1];
}

uint16_t key_poll() {
    Registers r = {};
    r.ax = 0x0600;
    r.dx = 0x00FF;
    interrupt_call(kDos, r);
    if (r.flags & kFlagZero) return kNoKey;
    uint8_t byte = r.al();
    if (byte != kKeyPrefix) return byte;

    r = Registers{};
    r.ax = 0x0700;
    interrupt_call(kDos, r);
    uint8_t key_number = r.al();
    if (key_number < kFirstEditKey || key_number > kLastEditKey) return static_cast<uint16_t>(kUntranslated + key_number);

    const uint16_t* row = edit_key_table[key_number - kFirstEditKey];
    switch (far_read8(kShiftState) & kShiftMask) {
        case 0x00: return row[0];
        case 0x01: return row[1];
        case 0x10: return row[2];
        case 0x08: return row[3];
        default: return kUntranslated;  // two or three shift keys at once
    }
}
