// What the native build shows and sounds in a scripted session, for the page's
// tests to hold the page to: the same program on the same machine, on the
// test clock, with the page's glyph table.
//   velmox-web-reference OUT GLYPHS STEPS [ARGUMENT...]
// STEPS has a step a line, at a time in milliseconds after power-up:
//   MS type TEXT    the characters of TEXT typed (\r for Return)
//   MS key esc      ESC pressed (also: return, backspace, pagedown)
//   MS frame NAME   OUT/NAME.rgb: the CRT's 640 x 400 picture then, 3 bytes a pixel
// The run ends with the program, or at the last step's moment. The calendar's
// second turns at power-up, as in the page's tests. Written too: OUT/last.rgb,
// the picture at the end; OUT/tones.txt, a beeper change a line ("MS on|off
// HZ"); OUT/status.txt, "exit STATUS" or "stopped" (at the last step).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/assembly.h"
#include "platform/host/screen/frame.h"
#include "platform/host/text/text_font.h"
#include "platform/msdos/dos.h"
#include "platform/pc98/beeper.h"
#include "platform/pc98/board.h"
#include "platform/pc98/keyboard.h"

namespace {

// Thrown from the machine's wait at the last step's moment.
struct ScriptEnd {};

void write_frame(const std::string& path, pc98::Machine& m, host::TextFont& font, uint64_t tick) {
    auto at = std::chrono::nanoseconds{static_cast<int64_t>(tick * 1000000000 / m.clock_hz())};
    host::Frame frame = host::compose_crt_frame(m, font, host::blink_phase_at(at));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.rgb.data()), static_cast<std::streamsize>(frame.rgb.size()));
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
            out += '\r';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: velmox-web-reference OUT GLYPHS STEPS [ARGUMENT...]\n");
        return 2;
    }
    const std::string out = argv[1];
    std::vector<uint8_t> glyphs = file_bytes(argv[2]);
    host::TextFont font{std::span<const uint8_t>(glyphs)};
    std::vector<std::string> arguments(argv + 4, argv + argc);

    pc98::PowerUpOptions options;
    options.calendar_at_power_up = -1;
    options.realtime_ns = [] { return int64_t{1767225600} * 1000000000; };
    pc98::Machine& m = platform::power_up(options);
    program_load_reset();
    msdos::Dos& dos = msdos::dos();
    std::string image_folder = std::string(VELMOX_IMAGE_FOLDER);
    dos.map_drive('A', image_folder);
    dos.map_drive('C', image_folder);
    dos.set_current_drive('C');
    m.beeper->keep_events = true;
    m.log_ports = false;
    // Keys may come until the last step, as on the page.
    m.keyboard->host_input = true;

    auto tick_of = [&m](uint64_t ms) { return ms * m.clock_hz() / 1000; };
    std::map<uint64_t, std::string> frames;  // by tick
    uint64_t end_tick = 0;
    std::ifstream steps(argv[3]);
    std::string line;
    while (std::getline(steps, line)) {
        std::istringstream words(line);
        uint64_t ms = 0;
        std::string what, rest;
        if (!(words >> ms >> what)) continue;
        std::getline(words >> std::ws, rest);
        uint64_t tick = tick_of(ms);
        end_tick = std::max(end_tick, tick);
        if (what == "type") {
            m.keyboard->type_text_at(tick, unescaped(rest));
        } else if (what == "key") {
            static const std::map<std::string, pc98::Pc98Key> keys = {
                {"esc", pc98::Pc98Key::kEsc},
                {"return", pc98::Pc98Key::kReturn},
                {"backspace", pc98::Pc98Key::kBackspace},
                {"pagedown", pc98::Pc98Key::kRollUp}};  // as the host's Page Down is
            m.keyboard->press_at(tick, keys.at(rest));
        } else if (what == "frame") {
            frames[tick] = rest;
        }
    }
    // The machine stops at each picture's moment, and the picture is taken
    // there once the program waits again.
    m.add_wake_source([&frames, &m, end_tick] {
        auto next = frames.lower_bound(m.now() + 1);
        return std::min(next == frames.end() ? end_tick : next->first, std::max(end_tick, m.now() + 1));
    });
    m.idle_observers.push_back([&] {
        while (!frames.empty() && frames.begin()->first <= m.now()) {
            write_frame(out + "/" + frames.begin()->second + ".rgb", m, font, frames.begin()->first);
            frames.erase(frames.begin());
        }
        if (m.now() >= end_tick) throw ScriptEnd{};
    });

    std::string ending;
    try {
        ending = "exit " + std::to_string(dos.run(&velmox::main, "A:\\VELMOX.EXE", arguments));
    } catch (const ScriptEnd&) {
        ending = "stopped";
    }
    write_frame(out + "/last.rgb", m, font, m.now());
    std::ofstream tones(out + "/tones.txt");
    for (const pc98::BeeperEvent& e : m.beeper->events) {
        double ms = static_cast<double>(e.tick) * 1000.0 / m.clock_hz();
        char text[96];
        std::snprintf(text, sizeof text, "%.6f %s %.6f\n", ms, e.on ? "on" : "off",
                      e.count ? static_cast<double>(m.beeper->clock_hz()) / e.count : 0.0);
        tones << text;
    }
    std::ofstream(out + "/status.txt") << ending << "\n";
    return 0;
}
