/*
 * Translates the host's non-character keys through a table and its held modifiers bit by bit into
 * PC-9801 terms.
 */
#include "platform/host/keys/host_keys.h"

#include <array>

namespace host {

namespace {

using pc98::Pc98Key;

// In the order of HostKey.
constexpr std::array<Pc98Key, 28> kPc98Keys = {
    Pc98Key::kEsc,    Pc98Key::kReturn, Pc98Key::kReturn,  Pc98Key::kBackspace, Pc98Key::kTab,
    Pc98Key::kStop,   Pc98Key::kRollUp, Pc98Key::kRollDown, Pc98Key::kIns,      Pc98Key::kDel,
    Pc98Key::kUp,     Pc98Key::kLeft,   Pc98Key::kRight,   Pc98Key::kDown,      Pc98Key::kHomeClr,
    Pc98Key::kHelp,   Pc98Key::kF1,     Pc98Key::kF2,      Pc98Key::kF3,        Pc98Key::kF4,
    Pc98Key::kF5,     Pc98Key::kF6,     Pc98Key::kF7,      Pc98Key::kF8,        Pc98Key::kF9,
    Pc98Key::kF10,    Pc98Key::kVf1,    Pc98Key::kVf2,
};
// Checks the length alone: a new HostKey needs its entry at the same position, and kPrintScreen
// must stay last.
static_assert(static_cast<size_t>(HostKey::kPrintScreen) + 1 == kPc98Keys.size());

}  // namespace

// The index is unchecked, so key must be a named HostKey. kReturn (1) and kKeypadEnter (2) both
// give Pc98Key::kReturn.
pc98::Pc98Key pc98_key_for(HostKey key) { return kPc98Keys[static_cast<size_t>(key)]; }

uint8_t pc98_shift_bits(HostModifiers held) {
    uint8_t bits = 0;
    if (held.shift) bits |= pc98::shift::kShift;
    if (held.ctrl) bits |= pc98::shift::kCtrl;
    if (held.alt) bits |= pc98::shift::kGrph;
    if (held.caps_lock) bits |= pc98::shift::kCapsLock;
    return bits;
}

}  // namespace host
