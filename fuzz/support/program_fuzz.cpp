/*
 * Runs the program on a freshly powered-up machine and records what it read and displayed.
 * program_power_up comes first: it writes the data files, clears the record, wraps two handlers
 * and queues the closing keys. run_program then executes the program and compares the machine's
 * state with what it was before. Wrappers and run_program fill one shared record, so the next
 * power-up wipes what run_seen refers to.
 */
#include "support/program_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "driver/driver.h"
#include "driver/session.h"
#include "memory/segment.h"
#include "platform/msdos/dos.h"
#include "platform/pc98/keyboard.h"
#include "platform/pc98/board.h"
#include "support/fuzz_machine.h"

namespace fuzz {

namespace {

std::vector<uint8_t> host_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::abort();
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Rounds of ESC and Return after the input: ESC ends a countdown or cancels a
// half-typed line, Return on the then empty line ends the program.
constexpr int kEndingRounds = 4;

RunSeen seen;

// Both wrap what is there, so that the run is recorded as MS-DOS and the BIOS see it.
void watch_answers_and_sessions(pc98::Machine& m) {
    seen = RunSeen{};
    msdos::Function line_input = msdos::dos().function(0x0A);
    msdos::dos().set_function(0x0A, [line_input, &m](Registers& r) {
        line_input(r);
        const uint32_t record = pc98::linear(FarAddress{r.dx, r.ds});
        const uint8_t count = m.read8(record + 1);
        std::vector<uint8_t> bytes;
        // The record is the capacity byte, the count byte, the text and a Return that the count
        // leaves out: a count of 5 copies 8 bytes.
        for (uint32_t i = 0; i < 3u + count; ++i) bytes.push_back(m.read8(record + i));
        seen.answers.push_back(bytes);
    });
    pc98::NativeHandler graphics_on = m.crt_bios[0x40];
    m.crt_bios[0x40] = [graphics_on](Registers& r) {
        // Copied before the real handler runs, since the program may reuse the buffer later.
        seen.sessions.push_back(RunSeen::Session{seen.answers.size(), std::vector<uint8_t>(answer, answer + kAnswerBytes)});
        graphics_on(r);
    };
}

}  // namespace

const RunSeen& run_seen() { return seen; }

void program_power_up(uint64_t first_ms) {
    // Static, so the host files are read once per process however many inputs run.
    static const std::vector<uint8_t> font = host_bytes(VELMOX_FUZZ_FONT);
    static const std::vector<uint8_t> effects = host_bytes(VELMOX_FUZZ_EFFECTS);
    power_up();
    write_file("VELMOX.BFT", font.data(), font.size());
    write_file("VELMOX.EFS", effects.data(), effects.size());
    pc98::Machine& m = pc98::machine();
    watch_answers_and_sessions(m);
    uint64_t hz = m.clock_hz();
    for (int round = 0; round < kEndingRounds; ++round) {
        uint64_t at_ms = first_ms + 1000u * static_cast<uint64_t>(round);
        // Multiplying before dividing keeps the milliseconds. With first_ms 500, round 2 presses
        // ESC at 2500 ms and Return at 2600 ms.
        m.keyboard->press_at(at_ms * hz / 1000, pc98::Pc98Key::kEsc);
        m.keyboard->press_at((at_ms + 100) * hz / 1000, pc98::Pc98Key::kReturn);
    }
}

int run_program(const std::vector<std::string>& arguments) {
    pc98::Machine& m = pc98::machine();
    // Taken before the run, as the reference for the check after it.
    const FarAddress timer = m.vector(0x08), dos = m.vector(0x21);
    int status = 0;
    try {
        status = msdos::dos().run(&velmox::main, "C:\\VELMOX.EXE", arguments);
    } catch (const pc98::MachineFault& fault) {
        std::fprintf(stderr, "machine fault: %s\n", fault.what.c_str());
        std::abort();
    }
    seen.output = msdos::dos().stdout_log;
    SegmentState s = segment_state();
    if (!far_equal(m.vector(0x08), timer) || !far_equal(m.vector(0x21), dos) || s.temp_top != s.arena_start) {
        std::fprintf(stderr, "resources left behind\n");
        std::abort();
    }
    return status;
}

}  // namespace fuzz
