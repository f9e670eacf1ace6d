/*
 * Emulates the PC-98 text console for programs running in the simulated machine. Each output byte
 * goes to a log and the screen first, then to an optional host callback, which never sees the
 * console's private escape sequences. Line input is edited from keyboard bytes, echoed through
 * that same output path, and handed out in pieces from a pending buffer. Key definitions live in
 * one array that INT DCh reads and writes either per key or as a packed table. The install
 * function at the end creates the device, gives the machine ownership of it and hooks it to the
 * interrupts and CRT BIOS calls.
 */
#include "platform/pc98/console_device.h"

#include <algorithm>
#include <memory>

#include "platform/pc98/keyboard.h"
#include "platform/pc98/board.h"
#include "platform/pc98/wiring.h"

namespace pc98 {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kLabelledKeyMark = 0xFE;

// Where a key's slot lies in the all-keys table, and how long its string may be.
struct Slot {
    uint16_t offset;
    uint16_t size;
    uint16_t string_offset;  // within the slot
    // One less than the room left in the slot, so a zero always ends the string.
    uint16_t max_string;
};

// The table has three runs laid end to end: 20 slots of 16 bytes, 11 of 6 bytes from 320, then
// 16-byte slots from 386 (320 + 11 * 6). Key 22, for example, starts at 326 and holds at most 5
// string bytes before its zero. The caller must pass a valid key number, as nothing is checked
// here.
Slot slot_of(int key_number) {
    if (key_number <= 20) return Slot{static_cast<uint16_t>((key_number - 1) * 16), 16, kLabelBytes, 10};
    if (key_number <= 31) return Slot{static_cast<uint16_t>(320 + (key_number - 21) * 6), 6, 0, 5};
    return Slot{static_cast<uint16_t>(386 + (key_number - 32) * 16), 16, 0, 15};
}

std::string esc(char c) { return std::string{static_cast<char>(kEsc), c}; }

// INT DCh key numbers: 1..56 one key, FFh all of them.
constexpr uint16_t kAllKeys = 0xFF;

}  // namespace

ConsoleDevice::ConsoleDevice(Machine& machine)
    : machine_(machine), screen_(machine), keys_(default_key_definitions()) {
    for (int n = 1; n <= kShownLabels; ++n) show_label(n);
    // The position report comes back as typed input, as the console puts it
    // into the keyboard's buffer.
    screen_.report = [this](std::string_view bytes) {
        // The keyboard is looked up when a report arrives, so it may be attached after the console
        // is built; without one the report is dropped.
        if (machine_.keyboard) machine_.keyboard->type_text(bytes);
    };
}

void ConsoleDevice::show_label(int key_number) {
    // Callers may pass any key number: keys outside the shown range have no place on the key line
    // and are ignored.
    if (key_number >= 1 && key_number <= kShownLabels) screen_.set_label(key_number, keys_[key_number - 1].label);
}

// Array index is key number minus one throughout, so keys[20] below is key 21.
std::array<KeyDefinition, kKeyCount> ConsoleDevice::default_key_definitions() {
    std::array<KeyDefinition, kKeyCount> keys;
    auto label = [](const std::string& text) {
        std::array<uint8_t, kLabelBytes> l{{' ', ' ', ' ', ' ', ' '}};
        // Short labels keep their trailing spaces and long ones are cut, so " f1" becomes " f1"
        // plus two spaces.
        for (size_t i = 0; i < text.size() && i < l.size(); ++i) l[i] = static_cast<uint8_t>(text[i]);
        return l;
    };
    for (int i = 0; i < 10; ++i) {
        keys[i] = KeyDefinition{label(" f" + std::to_string(i + 1)), esc(static_cast<char>('S' + i))};
        keys[10 + i] = KeyDefinition{label(" F" + std::to_string(i + 1)), esc(static_cast<char>('a' + i))};
    }
    // Editing keys: the console's cursor codes where there is one.
    const std::string editing[11] = {esc('v'), esc('w'), esc('p'), esc('q'), "\x0B", "\x08",
                                     "\x0C",   "\x0A",   "\x1E",   esc('r'), "\x1A"};
    for (int i = 0; i < 11; ++i) keys[20 + i].bytes = editing[i];
    for (int i = 0; i < 5; ++i) {
        keys[31 + i].bytes = esc(static_cast<char>('k' + i));  // vf·1-vf·5
        keys[36 + i].bytes = esc(static_cast<char>('K' + i));  // SHIFT+vf·1-vf·5
    }
    for (int i = 0; i < 10; ++i) keys[41 + i].bytes = esc(static_cast<char>('A' + i));  // CTRL+f·1-f·10
    // CTRL+vf·1-vf·5 (52-56) send nothing until defined.
    return keys;
}

// --- output and the console's sequences -----------------------------------------

void ConsoleDevice::pass_to_host(uint8_t byte) {
    if (host_output) host_output(byte);
}

// The screen gets every byte at once, but the host's copy is delayed while a byte may still belong
// to a private sequence. sequence_ holds those undecided bytes between calls and is empty in the
// normal state.
void ConsoleDevice::write_byte(uint8_t byte) {
    output_log.push_back(static_cast<char>(byte));
    screen_.write(byte);
    if (sequence_.empty()) {
        if (byte == kEsc) {
            sequence_.push_back(static_cast<char>(byte));
        } else {
            pass_to_host(byte);
        }
        return;
    }
    sequence_.push_back(static_cast<char>(byte));
    // ESC [ > digit h|l are the console's own; anything else goes on to the host.
    static const char* const kPrefix = "\x1B[>";
    size_t n = sequence_.size();
    // n already counts the new byte, so bytes 1 to 3 are matched against the prefix, byte 4 must
    // be a digit and byte 5 must be h or l.
    bool still_possible = n <= 3 ? sequence_[n - 1] == kPrefix[n - 1]
                                 : (n == 4 ? (byte >= '0' && byte <= '9') : (n == 5 && (byte == 'h' || byte == 'l')));
    if (!still_possible) {
        // Releases everything held, in order. For ESC [ 2 J the mismatch comes at "2": ESC, [ and
        // 2 go out together, and J then passes straight through.
        std::string passed = sequence_;
        sequence_.clear();
        for (char c : passed) pass_to_host(static_cast<uint8_t>(c));
        return;
    }
    if (n == 5) act_on_sequence();
}

// The screen has acted on the sequence already; the host's cursor follows.
void ConsoleDevice::act_on_sequence() {
    // Only digit 5 concerns the host: l passes true and h passes false. Other digits are
    // swallowed, since the host would not know them.
    if (sequence_[3] == '5' && host_cursor) host_cursor(sequence_[4] == 'l');
    sequence_.clear();
}

void ConsoleDevice::echo(const std::string& bytes) {
    for (char c : bytes) write_byte(static_cast<uint8_t>(c));
}

// --- line input --------------------------------------------------------------------

std::string ConsoleDevice::edit_line(size_t max_chars) {
    // Collects one line and returns it without its carriage return. The limit counts bytes, not
    // characters, so a double-byte character uses two.
    Keyboard* keyboard = machine_.keyboard;
    if (!keyboard) throw MachineFault{"console input without a keyboard"};
    // Sets the flag for the duration of the edit and clears it on every way out, including an
    // exception thrown while waiting for a key.
    struct Editing {
        bool& flag;
        explicit Editing(bool& f) : flag(f) { flag = true; }
        ~Editing() { flag = false; }
    } editing{editing_line_};
    std::string line;
    // Byte i of the line is the second byte of a double-byte character.
    std::vector<bool> trail;
    bool drop_trail = false;
    while (true) {
        uint8_t b = keyboard->wait_byte();
        // The second byte of a refused double-byte character is discarded before any test, or it
        // would be taken for a key of its own.
        if (drop_trail) {
            drop_trail = false;
            continue;
        }
        if (b == 0x0D) {
            echo("\r");
            return line;
        }
        if (b == 0x03) {
            echo("^C\r\n");
            if (on_control_break) on_control_break();
            line.clear();  // the call starts again
            trail.clear();
            continue;
        }
        if (b == 0x08) {
            if (line.empty()) continue;
            // A double-byte character is removed whole and covers two screen columns, hence two
            // backspaces, two spaces and two more backspaces. Removing one byte would leave a
            // stray lead byte.
            bool wide = trail.back();
            size_t remove = wide ? 2 : 1;
            line.resize(line.size() - remove);
            trail.resize(trail.size() - remove);
            echo(wide ? "\b\b  \b\b" : "\b \b");
            continue;
        }
        if (b == kEsc) {  // cancels the line, as MS-DOS does
            echo("\\\r\n");
            line.clear();
            trail.clear();
            continue;
        }
        if (b == 0x0A) continue;
        bool lead = is_sjis_lead(b);
        // With a limit of 126 and 125 bytes typed, a single-byte character still fits, but a
        // double-byte one would make 127 and is refused with a beep.
        if (line.size() + (lead ? 2 : 1) > max_chars) {
            echo("\a");
            drop_trail = lead;
            continue;
        }
        line.push_back(static_cast<char>(b));
        trail.push_back(false);
        if (lead) {
            // Both bytes are fetched before the echo, so the screen gets the character in one
            // piece.
            uint8_t second = keyboard->wait_byte();
            line.push_back(static_cast<char>(second));
            trail.push_back(true);
            echo(std::string{static_cast<char>(b), static_cast<char>(second)});
        } else if (b < 0x20) {
            // Control codes are shown in caret form: 01h + 40h is 41h, so it appears as ^A. The
            // line itself keeps the raw byte.
            echo(std::string{'^', static_cast<char>(b + 0x40)});
        } else {
            echo(std::string(1, static_cast<char>(b)));
        }
    }
}

// Waits for the keyboard only when nothing is left from an earlier line. Typing AB makes four
// bytes, AB plus CR LF; a read of 3 returns AB and CR, and the next read returns the LF at once. A
// zero capacity returns without waiting.
uint16_t ConsoleDevice::read_line(uint8_t* buffer, uint16_t capacity) {
    if (capacity == 0) return 0;
    if (pending_input_.empty()) {
        // MS-DOS cooks handle 0 through its own 128-byte line buffer.
        pending_input_ = edit_line(126);
        // The editor echoed only the carriage return, so the line feed completes the move to a new
        // line.
        echo("\n");
        pending_input_ += "\r\n";
    }
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(capacity, pending_input_.size()));
    std::copy_n(pending_input_.begin(), n, buffer);
    pending_input_.erase(0, n);
    return n;
}

// --- key definitions -----------------------------------------------------------------

void ConsoleDevice::set_key_definition(int key_number, const KeyDefinition& definition) {
    KeyDefinition d = definition;
    // Cuts at the first zero or at the slot's limit, whichever comes first; with no zero, find
    // gives npos and the limit wins. The table writer copies strings without a check of its own
    // and depends on this.
    d.bytes = d.bytes.substr(0, std::min(d.bytes.find('\0'), size_t{slot_of(key_number).max_string}));
    // at() throws for a key number outside the array.
    keys_.at(key_number - 1) = d;
    show_label(key_number);
}

std::vector<uint8_t> ConsoleDevice::key_table_bytes() const {
    // Starting from zeros supplies each string's terminator and the padding after it.
    std::vector<uint8_t> table(kKeyTableBytes, 0);
    for (int n = 1; n <= kKeyCount; ++n) {
        Slot s = slot_of(n);
        const KeyDefinition& k = keys_[n - 1];
        if (n <= kLabelledKeys) std::copy(k.label.begin(), k.label.end(), table.begin() + s.offset);
        std::copy(k.bytes.begin(), k.bytes.end(), table.begin() + s.offset + s.string_offset);
    }
    return table;
}

// The reverse of key_table_bytes. The table must be kKeyTableBytes long, and every key is
// replaced, so an empty string in the table clears that key's definition.
void ConsoleDevice::set_key_table_bytes(const uint8_t* table) {
    for (int n = 1; n <= kKeyCount; ++n) {
        Slot s = slot_of(n);
        KeyDefinition k;
        if (n <= kLabelledKeys) std::copy_n(table + s.offset, kLabelBytes, k.label.begin());
        const uint8_t* str = table + s.offset + s.string_offset;
        // The limit ends the copy when a string fills its slot without a zero, so it never runs
        // into the next slot.
        for (uint16_t i = 0; i < s.max_string && str[i] != 0; ++i) k.bytes.push_back(static_cast<char>(str[i]));
        keys_[n - 1] = k;
        show_label(n);
    }
}

// CL selects the function, AX the key or switch, and DS:DX the caller's data. Each call is logged
// first, even one that is then rejected or ignored.
void ConsoleDevice::console_function(Registers& r) {
    console_calls.push_back(ConsoleFunctionCall{r.cl(), r.ax});
    uint32_t data = linear(FarAddress{r.dx, r.ds});
    auto bad_key = [&](const char* what) {
        machine_.diagnostics.push_back(std::string("INT DCh ") + what + " with key number " + std::to_string(r.ax) +
                                       ", which the console does not have");
    };
    switch (r.cl()) {
        case 0x0C: {  // read key definitions
            if (r.ax == kAllKeys) {
                std::vector<uint8_t> table = key_table_bytes();
                for (uint16_t i = 0; i < kKeyTableBytes; ++i) machine_.write8(data + i, table[i]);
                return;
            }
            // A bad number leaves the caller's memory untouched and only adds a diagnostic.
            if (r.ax < 1 || r.ax > kKeyCount) return bad_key("CL=0Ch");
            const KeyDefinition& k = keys_[r.ax - 1];
            std::vector<uint8_t> out;
            // A single labelled key is sent with a mark byte before its label, which the all-keys
            // table does not have. The default f·1 reads as FEh, its label, then 1Bh 53h 00h.
            if (r.ax <= kLabelledKeys) {
                out.push_back(kLabelledKeyMark);
                out.insert(out.end(), k.label.begin(), k.label.end());
            }
            out.insert(out.end(), k.bytes.begin(), k.bytes.end());
            out.push_back(0);
            for (size_t i = 0; i < out.size(); ++i) machine_.write8(data + static_cast<uint32_t>(i), out[i]);
            return;
        }
        case 0x0D: {  // set key definitions
            if (r.ax == kAllKeys) {
                std::vector<uint8_t> table(kKeyTableBytes);
                for (uint16_t i = 0; i < kKeyTableBytes; ++i) table[i] = machine_.read8(data + i);
                set_key_table_bytes(table.data());
                return;
            }
            if (r.ax < 1 || r.ax > kKeyCount) return bad_key("CL=0Dh");
            // Begins with the current definition so that the label survives when the caller sends
            // only a string.
            KeyDefinition k = keys_[r.ax - 1];
            uint32_t at = data;
            // The mark tells whether a label comes first; without it the string starts right at
            // DS:DX.
            if (r.ax <= kLabelledKeys && machine_.read8(at) == kLabelledKeyMark) {
                for (int i = 0; i < kLabelBytes; ++i) k.label[i] = machine_.read8(at + 1 + i);
                at += 1 + kLabelBytes;
            }
            k.bytes.clear();
            // Bounds the read if the caller's string has no zero. The slot's own, shorter limit is
            // applied afterwards by set_key_definition.
            for (uint16_t i = 0; i < 64; ++i) {
                uint8_t b = machine_.read8(at + i);
                if (b == 0) break;
                k.bytes.push_back(static_cast<char>(b));
            }
            set_key_definition(r.ax, k);
            return;
        }
        case 0x0F:
            key_switch_log.push_back(r.ax);
            return;
        default:
            return;  // other console functions are not simulated
    }
}

void install_console(Machine& machine) {
    auto console = std::make_shared<ConsoleDevice>(machine);
    machine.console = console.get();
    // The machine's shared pointer keeps the device alive; machine.console and the handlers below
    // hold only plain pointers, so they are valid just as long as this entry stays.
    machine.owned_devices.push_back(console);
    ConsoleDevice* c = console.get();

    // INT 29h: fast console output, past any redirection of handle 1.
    FarAddress int29{0x0080, kBiosSegment};
    machine.install_handler(int29, [c](Registers& r) { c->write_byte(r.al()); });
    machine.set_vector(0x29, int29);
    // INT DCh: the console's own functions.
    FarAddress intdc{0x0084, kBiosSegment};
    machine.install_handler(intdc, [c](Registers& r) { c->console_function(r); });
    machine.set_vector(0xDC, intdc);

    // The BIOS leaves the text VRAM cleared, and the console shows its key line.
    c->screen().power_up();

    // CRT BIOS: the text layer shown / hidden (the text itself is kept); the
    // cursor shown / hidden, and put at the VRAM byte offset in DX. The
    // console's own position stays where the console left it.
    machine.crt_bios[0x0C] = [&machine](Registers&) { machine.text_layer_shown = true; };
    machine.crt_bios[0x0D] = [&machine](Registers&) { machine.text_layer_shown = false; };
    machine.crt_bios[0x11] = [&machine](Registers&) { machine.text_cursor.shown = true; };
    machine.crt_bios[0x12] = [&machine](Registers&) { machine.text_cursor.shown = false; };
    // Each cell takes two bytes of VRAM, so DX = 00A2h (162) means cell 81. The remainder keeps an
    // offset past the end within the text cells.
    machine.crt_bios[0x13] = [&machine](Registers& r) { machine.text_cursor.cell = (r.dx / 2) % kTextCells; };
}

}  // namespace pc98
