// The host side of a simulated PC-9801 run, shared by `velmox` and `velmox-pc98`.
#include "app/host_run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/host_options.h"
#include "platform/host/text/host_text.h"
#include "platform/host/terminal/plain_line.h"
#include "platform/host/screen/screen.h"
#include "platform/host/sound/sound_output.h"
#include "platform/host/terminal/terminal.h"
#include "platform/msdos/dos.h"
#include "platform/msdos/loader.h"
#include "platform/pc98/beeper.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/cpu.h"
#include "platform/pc98/keyboard.h"
#include "platform/assembly.h"
#include "platform/pc98/board.h"

namespace {

// The screen draws on the terminal that shows the console, so that the
// terminal knows when its alternate screen is in use and leaves it on any way out.
host::TerminalOutput terminal_output(host::Terminal& terminal) {
    host::TerminalOutput out;
    if (!terminal.present()) return out;
    out.depth = host::colour_depth_from_env(std::getenv("COLORTERM"));
    out.write = [&terminal](std::string_view bytes) {
        // The screen's own sequences for what the terminal puts back on the way out.
        struct Noted {
            std::string_view sequence;
            void (*note)(host::Terminal&);
        };
        static constexpr Noted kNoted[] = {
            {"\x1b[?1049h", [](host::Terminal& t) { t.enter_alternate_screen(); }},
            {"\x1b[?1049l", [](host::Terminal& t) { t.leave_alternate_screen(); }},
            {"\x1b[?25l", [](host::Terminal& t) { t.show_cursor(false); }},
            {"\x1b[?25h", [](host::Terminal& t) { t.show_cursor(true); }},
        };
        while (!bytes.empty()) {
            size_t at = std::string_view::npos;
            const Noted* first = nullptr;
            for (const Noted& n : kNoted) {
                size_t found = bytes.find(n.sequence);
                if (found < at) {
                    at = found;
                    first = &n;
                }
            }
            if (!first) {
                terminal.write(bytes);
                return;
            }
            terminal.write(bytes.substr(0, at));
            first->note(terminal);
            bytes.remove_prefix(at + first->sequence.size());
        }
    };
    out.size = [&terminal] {
        host::Terminal::Size s = terminal.size();
        return host::TerminalSize{s.columns, s.rows};
    };
    return out;
}

int stdout_error = 0;  // the errno of the first write to standard output that failed

void write_stdout(const std::string& text) {
    if (text.empty()) return;
    if ((fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) && stdout_error == 0) {
        stdout_error = errno ? errno : EIO;
    }
}

// For measurements: when VELMOX_TIMING_LOG names a file, the host clock
// (CLOCK_MONOTONIC, ns) at power-up and at a turn of the calendar's second.
void write_timing_log(const pc98::Machine& m) {
    const char* path = std::getenv("VELMOX_TIMING_LOG");
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "power_up_monotonic_ns %lld\ncalendar_second_monotonic_ns %lld\n",
                     static_cast<long long>(m.host_start_ns()), static_cast<long long>(m.calendar_second_start_ns()));
        std::fclose(f);
    }
}

// For measurements: a line "NAME VALUE" added to the timing log.
void note_in_timing_log(const char* name, const std::string& value) {
    const char* path = std::getenv("VELMOX_TIMING_LOG");
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %s\n", name, value.c_str());
        std::fclose(f);
    }
}

// Which sound device opened ("none" when none did).
void note_sound_device(const std::string& name) { note_in_timing_log("sound_device", name.empty() ? "none" : name); }

// A moment of the host clock (CLOCK_MONOTONIC, ns).
void note_moment(const char* name, int64_t ns) { note_in_timing_log(name, std::to_string(ns)); }

void hold_closed_stdin() {
    if (fcntl(STDIN_FILENO, F_GETFD) >= 0 || errno != EBADF) return;
    int fd = open("/dev/null", O_RDONLY);
    if (fd > STDIN_FILENO) close(fd);
}

}  // namespace

namespace app {

int run_on_host(const char* program_name, const std::string& image_folder, const ProgramRun& run) {
    // A closed standard input is held by /dev/null, so that no descriptor
    // opened later (the terminal, the window's connection) is read as answers.
    hold_closed_stdin();
    pc98::PowerUpOptions options;
    options.clock = pc98::ClockSource::kHost;
    options.calendar_at_power_up = -1;
    pc98::Machine& m = platform::power_up(options);
    m.log_ports = false;
    // Kept from the start, so that a cue that begins before the sound device
    // is asked for (the first wait) is heard from its first change.
    m.beeper->keep_events = true;
    write_timing_log(m);

    msdos::Dos& dos = msdos::dos();
    dos.map_drive('A', image_folder);
    char* current = getcwd(nullptr, 0);
    dos.map_drive('C', current ? current : ".");
    free(current);
    dos.set_current_drive('C');
    // A file or a pipe gets the text as the user's locale writes it.
    auto stdout_text = std::make_shared<host::LocaleText>(host::locale_codeset());
    dos.stdout_sink = [stdout_text](const uint8_t* bytes, size_t count) {
        write_stdout(stdout_text->feed(std::string_view(reinterpret_cast<const char*>(bytes), count)));
    };
    // The terminal (if any) shows the console and gives the keys; it is put
    // back as it was on every way out.
    host::Terminal terminal;
    // Only now: with standard output closed the terminal became descriptor 1,
    // and the texts must reach it decoded like any text on the terminal.
    dos.stdout_redirected = !isatty(STDOUT_FILENO);
    terminal.enter_raw_mode();

    host::ScreenOptions screen_options;
    screen_options.allow_window = host::window_wanted_by_environment();
    screen_options.terminal = terminal_output(terminal);
    if (host::terminal_is_dumb(std::getenv("TERM"))) {
        terminal.set_plain(true);
        screen_options.plain_line = true;
        screen_options.digit_font = host::find_digit_font(image_folder);
    }
    // The window opens before the terminal is wired: where it shows the text
    // screen, the terminal shows none of it and a launcher's empty standard
    // input gives no answers.
    host::Screen screen(m, screen_options);
    // The idle wait sleeps on the window's events too, and wakes for what
    // the window has to do at a time of its own (the pointer to hide, the
    // map to ask for again).
    host::TerminalRoles roles;
    roles.text_in_window = [&screen] { return screen.text_in_window(); };
    roles.window_keyboard = screen.kind() == host::ScreenKind::kWindow;
    host::connect_terminal(
        m, terminal,
        [&screen] {
            host::OtherWake wake;
            wake.fd = screen.window_event_fd();
            if (std::optional<std::chrono::nanoseconds> at = screen.window_wake_at()) {
                wake.by_ms = (at->count() + 999999) / 1000000;
            }
            return wake;
        },
        roles);
    // Text written once the text layer is back belongs on the normal screen:
    // leave the picture first, or the text would land in the alternate screen.
    // A launcher's standard output is often a log: the texts go there as
    // ever, and the window, the machine's monitor, shows them as well.
    if (m.console) {
        auto to_file = dos.stdout_sink;
        dos.stdout_sink = [&m, &screen, to_file](const uint8_t* bytes, size_t count) {
            if (to_file) to_file(bytes, count);
            if (screen.text_in_window()) {
                for (size_t i = 0; i < count; ++i) m.console->write_byte(bytes[i]);
            }
        };
    }
    if (m.console) {
        auto show_text = m.console->host_output;
        m.console->host_output = [&m, &screen, show_text](uint8_t byte) {
            if (m.text_layer_shown) screen.text_screen_back();
            if (show_text) show_text(byte);
        };
    }

    // While the program waits: show what changed, then wait for input or the
    // next moment anything can change. A window needs its events taken
    // meanwhile, and a frame held back by the pacing needs showing soon.
    auto wait_for_input = m.host_wait;
    bool quit_sent = false;
    bool nowhere_said = false;
    bool sound_on = false;
    bool sound_noted = false;
    bool mapped_noted = false;
    bool prompt_noted = false;
    // The sound device is open while the program's sound driver holds the
    // timer interrupt (IRQ 0 unmasked): never in silent mode. It opens on a
    // thread of its own, so the first frame does not wait for it, and from the
    // moment the driver unmasks the line, so that the time the program spends
    // loading its font and cues is the device's time to open.
    auto driver_running = [&m] { return (m.pic().mask() & 0x01) == 0; };
    m.on_interrupt_mask_written = [&] {
        if (driver_running() && !sound_on) {
            host::sound_start(m);
            sound_on = true;
        }
    };
    m.host_wait = [&](uint64_t deadline_tick) {
        if (!driver_running() && sound_on) {
            host::sound_stop();
            sound_on = false;
        }
        // Without the sound driver no change is for hearing.
        if (!sound_on) m.beeper->take_events();
        if (sound_on && !sound_noted && host::sound_state() != host::SoundState::kOpening) {
            sound_noted = true;
            note_sound_device(host::sound_device_name());
        }
        if (terminal.take_resumed()) screen.redraw_all();
        screen.refresh();
        if (!mapped_noted && screen.window_mapped_ns() != 0) {
            mapped_noted = true;
            note_moment("window_mapped_monotonic_ns", screen.window_mapped_ns());
        }
        // The prompt stands in the window once the frame last sent there was
        // not held back while the program waits for the answer.
        if (!prompt_noted && m.console && m.console->editing_line() && !screen.refresh_held_back() &&
            screen.window_presented_ns() != 0) {
            prompt_noted = true;
            note_moment("prompt_shown_monotonic_ns", screen.window_presented_ns());
        }
        if (!nowhere_said && screen.time_shown_nowhere()) {
            // It may be a log that reads this.
            nowhere_said = true;
            fprintf(stderr, "%s: the time is shown nowhere: %s\n", program_name, screen.nowhere_reason().c_str());
        }
        if (screen.quit_requested() && !quit_sent) {
            // Closing the window ends the program the way the speaker would:
            // ESC ends a countdown, an empty answer ends the program. So does
            // losing the window's display with no terminal to go on in.
            quit_sent = true;
            if (*screen.window_lost_reason()) {
                fprintf(stderr, "%s: the window is gone (%s) and there is no terminal to show the time in: ending\n",
                        program_name, screen.window_lost_reason());
            }
            m.keyboard->press(pc98::Pc98Key::kEsc);
            m.keyboard->press(pc98::Pc98Key::kReturn);
            return;
        }
        if (screen.refresh_held_back()) {
            uint64_t slice = m.now() + m.clock_hz() / 60;
            if (slice < deadline_tick) deadline_tick = slice;
        }
        if (screen.kind() == host::ScreenKind::kWindow && screen.window_event_fd() < 0) {
            // No descriptor to sleep on: look at the window's events 60 times a second.
            uint64_t slice = m.now() + m.clock_hz() / 60;
            if (slice < deadline_tick) deadline_tick = slice;
        }
        // Until the deadline, a window event, a key in the terminal or a line on standard input.
        wait_for_input(deadline_tick);
        screen.take_window_events();
    };

    int status = 1;
    try {
        status = run(m, dos);
        if (screen.text_in_window()) {
            // What the run wrote stood only in the window: it stays where the
            // run was started from, as a program's text in a terminal does.
            std::string lines = host::sjis_to_utf8(host::text_screen_lines(m));
            if (!terminal.present() && status != 0) {
                // A launcher's log gets the message, and the window keeps
                // it until a key or its close.
                fputs(lines.c_str(), stderr);
                while (m.keyboard && !m.keyboard->take_byte()) m.idle();
            }
            screen.close();
            terminal.restore();
            if (terminal.present() && !dos.stdout_redirected) terminal.write(lines);
        }
    } catch (const pc98::CpuFault& fault) {
        screen.close();
        terminal.restore();
        fprintf(stderr, "%s: %s\n", program_name, fault.what.c_str());
        status = 3;
    } catch (const pc98::MachineFault& fault) {
        screen.close();
        terminal.restore();
        fprintf(stderr, "%s: the simulated machine stopped: %s\n", program_name, fault.what.c_str());
        status = 70;
    } catch (const msdos::ImageError& error) {
        // An image that passed the checks up front and still cannot load.
        screen.close();
        terminal.restore();
        fprintf(stderr, "%s: %s\n", program_name, error.what.c_str());
        status = 2;
    }
    write_stdout(stdout_text->finish());
    host::sound_stop();
    screen.close();
    // What went to a file or a pipe must have reached it.
    if (!output_written(program_name, stdout_error) && status == 0) status = kOutputFailedStatus;
    return status;
}

}  // namespace app
