// The answer parser and the session on anything typed at the prompt: the
// bytes as keys, then Return; afterwards ESC and an empty answer end the run.
// The first answer, as the console's line editing left it, must give the
// duration the answer syntax gives, and a session exactly when that is
// below 100 minutes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/session.h"
#include "platform/pc98/keyboard.h"
#include "platform/pc98/board.h"
#include "support/answer_reference.h"
#include "support/program_fuzz.h"

namespace {

[[noreturn]] void fail(const char* what, uint64_t expected, uint64_t got) {
    std::fprintf(stderr, "%s: expected %llu, got %llu\n", what, static_cast<unsigned long long>(expected),
                 static_cast<unsigned long long>(got));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64) return 0;
    fuzz::program_power_up(2000);
    pc98::Machine& m = pc98::machine();
    const uint64_t typed_at = m.clock_hz() / 10;
    m.keyboard->type_text_at(typed_at, std::string(reinterpret_cast<const char*>(data), size));
    m.keyboard->press_at(typed_at, pc98::Pc98Key::kReturn);
    if (fuzz::run_program({}) != 0) std::abort();

    const fuzz::RunSeen& seen = fuzz::run_seen();
    if (seen.answers.empty()) std::abort();
    const std::vector<uint8_t>& first = seen.answers.front();
    const uint8_t count = first[1];
    if (count > 5 || first[2 + count] != 0x0D) fail("answer length", 5, count);
    size_t sessions_for_first = 0;
    for (const fuzz::RunSeen::Session& s : seen.sessions) sessions_for_first += s.answers_before == 1 ? 1 : 0;
    if (count == 0) {
        // An empty answer ends the run at once.
        if (!seen.sessions.empty() || seen.answers.size() != 1) fail("sessions after an empty answer", 0, seen.sessions.size());
        return 0;
    }
    const uint64_t expected = fuzz::reference_duration(first.data() + 2, count);
    const uint32_t parsed = answer_duration(first.data());
    if (parsed != expected) fail("duration", expected, parsed);
    const size_t sessions_expected = expected <= fuzz::kLongestDuration ? 1 : 0;
    if (sessions_for_first != sessions_expected) fail("sessions for the answer", sessions_expected, sessions_for_first);
    return 0;
}
