// The answer parser and the session on anything typed at the prompt: the
// bytes as keys, then Return; afterwards ESC and an empty answer end the run.
#include <cstdlib>
#include <string>

#include "platform/pc98/keyboard.h"
#include "platform/pc98/machine.h"
#include "support/program_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64) return 0;
    fuzz::program_power_up(2000);
    pc98::Machine& m = pc98::machine();
    const uint64_t typed_at = m.clock_hz() / 10;
    m.keyboard->type_text_at(typed_at, std::string(reinterpret_cast<const char*>(data), size));
    m.keyboard->press_at(typed_at, pc98::Pc98Key::kReturn);
    if (fuzz::run_program({}) != 0) std::abort();
    return 0;
}
