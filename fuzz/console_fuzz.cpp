// The console's byte stream on the text screen: whatever a program writes
// (text, control codes, sequences cut anywhere), with key labels of any
// bytes, changes only the text VRAM's cells and keeps the cursor on them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/pc98/board.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/text_screen.h"
#include "platform/pc98/text_vram.h"
#include "support/fuzz_machine.h"

namespace {

// The cells' bytes: the codes' words and the attributes' low bytes.
bool in_cells(uint32_t a) {
    if (a >= pc98::kTextCodeBase && a < pc98::text_code_address(pc98::kTextCells)) return true;
    return a >= pc98::kTextAttributeBase && a < pc98::text_attribute_address(pc98::kTextCells) && (a & 1) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    fuzz::power_up();
    pc98::Machine& m = pc98::machine();
    pc98::ConsoleDevice& console = *m.console;
    std::vector<uint8_t> before(m.ram(), m.ram() + pc98::kMemoryBytes);

    // An odd first byte: the next 50 bytes are the labels of f·1 to f·10,
    // set in the middle of the stream.
    size_t labels_at = 0;
    const uint8_t* labels = nullptr;
    if (size > 51 && (data[0] & 1)) {
        labels = data + 1;
        data += 51;
        size -= 51;
        labels_at = size / 2;
    }
    for (size_t i = 0; i < size; ++i) {
        if (labels && i == labels_at) {
            for (int k = 1; k <= 10; ++k) {
                pc98::KeyDefinition d = console.key_definition(k);
                std::memcpy(d.label.data(), labels + (k - 1) * 5, 5);
                console.set_key_definition(k, d);
            }
        }
        console.write_byte(data[i]);
        if (m.text_cursor.cell < 0 || m.text_cursor.cell >= pc98::kTextCells) std::abort();
    }
    const uint8_t* ram = m.ram();
    if (std::memcmp(ram, before.data(), pc98::kTextVramFirst) != 0) std::abort();
    for (uint32_t a = pc98::kTextVramFirst; a <= pc98::kTextVramLast; ++a) {
        if (ram[a] != before[a] && !in_cells(a)) std::abort();
    }
    const uint32_t above = pc98::kTextVramLast + 1;
    if (std::memcmp(ram + above, before.data() + above, pc98::kMemoryBytes - above) != 0) std::abort();
    for (int r = 0; r < pc98::kTextRows; ++r) {
        if (pc98::text_row_shift_jis(m, r).size() > 2 * pc98::kTextColumns) std::abort();
    }
    return 0;
}
