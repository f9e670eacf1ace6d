// The host keyboard's keys that are not characters, as the window's and the
// page's keyboards both know them, and what each one is on the PC-9801's
// keyboard. Each host names its keys its own way and maps the names here.
#pragma once

#include <cstdint>

#include "platform/pc98/keyboard.h"

namespace host {

enum class HostKey : uint8_t {
    kEscape, kReturn, kKeypadEnter, kBackspace, kTab, kPause,
    kPageDown, kPageUp, kInsert, kDelete,
    kUp, kLeft, kRight, kDown, kHome, kEnd,
    kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF12, kPrintScreen,
};

// Host keys as a PC-9801 keyboard has them: ROLL UP scrolls the text up,
// which is what Page Down does on the host; HELP sits where End is; F12 and
// Print Screen are vf·1 and vf·2.
pc98::Pc98Key pc98_key_for(HostKey key);

// The shift keys held, as the PC-9801's shift-state bits (ALT is GRPH).
struct HostModifiers {
    bool shift = false, ctrl = false, alt = false, caps_lock = false;
};
uint8_t pc98_shift_bits(HostModifiers held);

}  // namespace host
