/*
 * Turns key presses and lines of redirected input into the bytes that console reads take. Presses
 * move one way through three queues: scripted for a later tick, arrived, and finally the bytes of
 * the press being delivered. byte_ready() drives that movement, and take_byte(),
 * take_byte_for_wait() and wait_byte() build on it in turn. The shift-state byte sits in machine
 * memory and is rewritten as each press is expanded, so it matches the press being read rather
 * than the newest one.
 */
#include "platform/pc98/keyboard.h"

#include <algorithm>
#include <memory>

#include "platform/pc98/console_device.h"
#include "platform/pc98/board.h"
#include "platform/pc98/wiring.h"

namespace pc98 {

namespace {

constexpr uint8_t kReturnByte = 0x0D;

// Key numbers of the keys that do not change with the shift keys (the
// program reads the shift byte itself for them).
int editing_key_number(Pc98Key key) {
    switch (key) {
        case Pc98Key::kRollUp: return 21;
        case Pc98Key::kRollDown: return 22;
        case Pc98Key::kIns: return 23;
        case Pc98Key::kDel: return 24;
        case Pc98Key::kUp: return 25;
        case Pc98Key::kLeft: return 26;
        case Pc98Key::kRight: return 27;
        case Pc98Key::kDown: return 28;
        case Pc98Key::kHomeClr: return 29;
        case Pc98Key::kHelp: return 30;
        default: return 0;
    }
}

// The byte of a key that the table does not define.
int fixed_byte(Pc98Key key) {
    switch (key) {
        case Pc98Key::kEsc: return 0x1B;
        case Pc98Key::kReturn: return 0x0D;
        case Pc98Key::kBackspace: return 0x08;
        case Pc98Key::kTab: return 0x09;
        case Pc98Key::kStop: return 0x03;  // MS-DOS takes STOP as Ctrl-C
        default: return -1;
    }
}

}  // namespace

int key_table_number(Pc98Key key, uint8_t shift_bits) {
    bool with_shift = (shift_bits & shift::kShift) != 0;
    bool with_ctrl = (shift_bits & shift::kCtrl) != 0;
    // The range test and the subtraction need kF1 to kF10 to stay consecutive in the enum. CTRL
    // wins over SHIFT: f·3 has i = 2 and gives 3, 13 with SHIFT, 44 with CTRL or both.
    if (key >= Pc98Key::kF1 && key <= Pc98Key::kF10) {
        int i = static_cast<int>(key) - static_cast<int>(Pc98Key::kF1);
        if (with_ctrl) return 42 + i;
        return (with_shift ? 11 : 1) + i;
    }
    if (key >= Pc98Key::kVf1 && key <= Pc98Key::kVf5) {
        int i = static_cast<int>(key) - static_cast<int>(Pc98Key::kVf1);
        if (with_ctrl) return 52 + i;
        return (with_shift ? 37 : 32) + i;
    }
    if (key == Pc98Key::kHomeClr && with_shift) return 31;
    return editing_key_number(key);
}

Keyboard::Keyboard(Machine& machine) : machine_(machine) {
    // The lambda holds this object's address, so the keyboard must stay in place for as long as
    // the machine asks its wake sources.
    machine_.add_wake_source([this] { return scripted_.empty() ? kNever : scripted_.front().tick; });
}

void Keyboard::press(Pc98Key key, uint8_t shift_bits) {
    enqueue(Press{machine_.now(), true, key, 0, shift_bits});
}

void Keyboard::type_byte(uint8_t byte, uint8_t shift_bits) {
    // kEsc only fills the field: with is_key false the key is not looked at.
    enqueue(Press{machine_.now(), false, Pc98Key::kEsc, byte, shift_bits});
}

void Keyboard::type_text(std::string_view bytes) {
    for (char c : bytes) type_byte(static_cast<uint8_t>(c));
}

void Keyboard::set_shift_state(uint8_t shift_bits) { machine_.ram()[kShiftStateAddress] = shift_bits; }

uint8_t Keyboard::shift_state() const { return machine_.ram()[kShiftStateAddress]; }

void Keyboard::press_at(uint64_t tick, Pc98Key key, uint8_t shift_bits) {
    enqueue(Press{tick, true, key, 0, shift_bits});
}

void Keyboard::type_byte_at(uint64_t tick, uint8_t byte, uint8_t shift_bits) {
    enqueue(Press{tick, false, Pc98Key::kEsc, byte, shift_bits});
}

void Keyboard::type_text_at(uint64_t tick, std::string_view bytes) {
    for (char c : bytes) type_byte_at(tick, static_cast<uint8_t>(c));
}

void Keyboard::enqueue(const Press& press) {
    // While scripted presses remain, even a press made now joins them, so it cannot overtake one
    // already due. At tick 100 with entries for 90 and 120, it lands between them.
    if (press.tick <= machine_.now() && scripted_.empty()) {
        presses_.push_back(press);
        return;
    }
    // Same tick keeps the order of the calls.
    auto at = std::upper_bound(scripted_.begin(), scripted_.end(), press.tick,
                               [](uint64_t tick, const Press& p) { return tick < p.tick; });
    scripted_.insert(at, press);
}

void Keyboard::take_due_scripted() {
    // The script is sorted by tick, so the due presses are a prefix and counting stops at the
    // first later one.
    size_t due = 0;
    while (due < scripted_.size() && scripted_[due].tick <= machine_.now()) ++due;
    presses_.insert(presses_.end(), scripted_.begin(), scripted_.begin() + static_cast<long>(due));
    scripted_.erase(scripted_.begin(), scripted_.begin() + static_cast<long>(due));
}

// The caller makes sure presses_ is not empty.
void Keyboard::expand_front_press() {
    Press p = presses_.front();
    presses_.pop_front();
    set_shift_state(p.shift_bits);
    if (!p.is_key) {
        uint8_t b = p.byte;
        // Either case gives the same control code: 43h and 63h both become 03h.
        if ((p.shift_bits & shift::kCtrl) && ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))) b &= 0x1F;
        bytes_.push_back(b);
        return;
    }
    int fixed = fixed_byte(p.key);
    if (fixed >= 0) {
        bytes_.push_back(static_cast<uint8_t>(fixed));
        return;
    }
    int n = key_table_number(p.key, p.shift_bits);
    // The press is used up without a byte, though its shift bits are already set.
    if (n == 0 || !machine_.console) return;
    // The definition as it stands now, not as it stood when the key went down.
    for (char c : machine_.console->key_definition(n).bytes) bytes_.push_back(static_cast<uint8_t>(c));
}

bool Keyboard::byte_ready() {
    take_due_scripted();
    while (bytes_.empty() && !presses_.empty()) expand_front_press();
    // A press can expand to nothing, so the loop above tries them all before a line is asked for.
    if (bytes_.empty()) take_line();
    return !bytes_.empty();
}

void Keyboard::take_line() {
    if (!line_source || stdin_ended_) return;
    std::string line;
    switch (line_source(line)) {
        case LineStatus::kLine:
            for (char c : line) {
                // Line ends are dropped and one Return added below, so an empty line still
                // delivers 0Dh.
                if (c != '\r' && c != '\n') bytes_.push_back(static_cast<uint8_t>(c));
            }
            bytes_.push_back(kReturnByte);
            break;
        case LineStatus::kEnded:
            stdin_ended_ = true;
            break;
        case LineStatus::kNotYet:
            break;
    }
}

std::optional<uint8_t> Keyboard::take_byte() {
    if (!byte_ready()) return std::nullopt;
    uint8_t b = bytes_.front();
    bytes_.pop_front();
    return b;
}

Keyboard::WaitStatus Keyboard::take_byte_for_wait(uint8_t& byte) {
    if (auto b = take_byte()) {
        byte = *b;
        return WaitStatus::kByte;
    }
    if (stdin_ended_) {
        // This Return bypasses bytes_, so byte_ready() still answers false to a poll.
        byte = kReturnByte;
        return WaitStatus::kByte;
    }
    if (line_source || !scripted_.empty() || host_input) return WaitStatus::kNotYet;
    return WaitStatus::kNever;
}

uint8_t Keyboard::wait_byte() {
    // The destructor lowers the count even when idle() or the fault below throws; a count also
    // survives one wait nested in another.
    struct Waiting {
        int& count;
        explicit Waiting(int& c) : count(c) { ++count; }
        ~Waiting() { --count; }
    } waiting{waiting_};
    while (true) {
        uint8_t b = 0;
        switch (take_byte_for_wait(b)) {
            case WaitStatus::kByte:
                return b;
            case WaitStatus::kNever:
                throw MachineFault{"the program waits for a key, but none can come (no key scripted, no input)"};
            case WaitStatus::kNotYet:
                machine_.idle();
                break;
        }
    }
}

void Keyboard::flush() {
    // Presses already due are moved first so that they are dropped too; later ones stay scripted.
    take_due_scripted();
    presses_.clear();
    bytes_.clear();
}

void install_keyboard(Machine& machine) {
    auto keyboard = std::make_shared<Keyboard>(machine);
    machine.keyboard = keyboard.get();
    // Shared ownership here keeps the raw pointer above valid after this function returns.
    machine.owned_devices.push_back(keyboard);
    machine.ram()[kShiftStateAddress] = 0;
}

}  // namespace pc98
