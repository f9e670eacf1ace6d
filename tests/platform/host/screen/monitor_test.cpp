// The window as the machine's monitor: it shows the text screen as well as
// the graphics and stays up between talks; the terminal takes the text
// screen over as it stands when the window's display goes; and a run shown
// nowhere can say why.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/screen/screen.h"
#include "platform/host/text/sjis.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/display.h"
#include "support/child_process.h"
#include "support/machine_fixture.h"
#include "support/virtual_display.h"

#ifdef VELMOX_HAVE_SDL
#include "platform/host/window/sdl_window.h"
#endif

namespace {

class MonitorTest : public MachineTest {
protected:
    void write(std::string_view sjis) {
        for (char c : sjis) machine().console->write_byte(static_cast<uint8_t>(c));
    }
    void graphics_up() {
        machine().display->set_graphics_on(true);
        machine().text_layer_shown = false;
    }
};

// The terminal's cursor ends where the machine's stands, so that the text
// that follows lands where it would on the machine.
TEST_F(MonitorTest, TheTextScreenAsTheTerminalTakesItOver) {
    struct Case {
        const char* name;
        const char* written;
        const char* want;
    };
    const Case cases[] = {
        {"nothing written", "", ""},
        {"the cursor after the prompt", "banner\r\n\x82\xC7\x82\xEA >", "banner\r\n\x82\xC7\x82\xEA >"},
        {"the cursor at the start of the next row", "banner\r\nprompt>5\r\n", "banner\r\nprompt>5\r\n"},
        {"rows left blank between", "a\r\n\r\n\r\nb", "a\r\n\r\n\r\nb"},
        {"the cursor back at the row's start", "banner\r\nprompt>5\r", "banner\r\nprompt>5\r"},
        {"the cursor within the row", "abcdef\x1B[1;3H", "abcdef\rab"},
        {"the cursor right of the row's text", "ab\x1B[1;6H", "ab   "},
    };
    for (const Case& c : cases) {
        power_up();
        write("\x1B*");  // a clear screen to start from
        write(c.written);
        EXPECT_EQ(host::text_screen_for_terminal(machine()), c.want) << c.name;
    }
}

TEST_F(MonitorTest, ARunWithNeitherWindowNorTerminalSaysWhyOnceTheTimeIsUp) {
    setenv("VELMOX_NO_WINDOW", "1", 1);
    host::ScreenOptions options;
    options.allow_window = false;
    host::Screen screen(machine(), options);
    unsetenv("VELMOX_NO_WINDOW");
    EXPECT_EQ(screen.kind(), host::ScreenKind::kHeadless);
#ifdef VELMOX_HAVE_SDL
    EXPECT_EQ(screen.nowhere_reason(), "no window (VELMOX_NO_WINDOW is set) and no terminal");
#else
    EXPECT_EQ(screen.nowhere_reason(), "no window (built without SDL2) and no terminal");
#endif
    EXPECT_FALSE(screen.time_shown_nowhere()) << "the prompt is no time";
    graphics_up();
    EXPECT_TRUE(screen.time_shown_nowhere());

    host::ScreenOptions with_terminal;
    with_terminal.allow_window = false;
    with_terminal.terminal.write = [](std::string_view) {};
    with_terminal.terminal.size = [] { return host::TerminalSize{80, 25}; };
    host::Screen shown(machine(), with_terminal);
    EXPECT_EQ(shown.nowhere_reason(), "");
    EXPECT_FALSE(shown.time_shown_nowhere());
}

#ifdef VELMOX_HAVE_SDL

// In a child: SDL's video state is the process's own. 77 skips.
template <typename Body>
void in_child(Body body) {
    ::in_child(body, "Xvfb is not installed");
}

// The window stays up through the prompt, the countdown and the prompt
// again; when its server ends at the prompt, the terminal gets the text
// screen's rows (as UTF-8) and takes the text over.
TEST_F(MonitorTest, TheWindowStaysUpAndTheTerminalTakesTheTextScreenOverWhenItGoes) {
    in_child([this] {
        VirtualDisplay xvfb;
        std::string why;
        if (!xvfb.start(why)) return 77;
        setenv("DISPLAY", xvfb.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        std::string written;
        host::ScreenOptions options;
        options.terminal.write = [&written](std::string_view bytes) { written += bytes; };
        options.terminal.size = [] { return host::TerminalSize{80, 25}; };
        std::chrono::nanoseconds t{0};
        options.clock = [&t] { return t += std::chrono::seconds(1); };
        host::Screen screen(machine(), options);
        if (screen.kind() != host::ScreenKind::kWindow || !screen.text_in_window()) return 10;
        write("banner\r\n\x82\xC7\x82\xEA >");
        screen.refresh();
        graphics_up();
        screen.refresh();
        machine().text_layer_shown = true;
        screen.text_screen_back();
        screen.refresh();
        if (!written.empty()) return 11;  // all of it was in the window
        if (screen.quit_requested()) return 12;

        xvfb.stop();
        for (int i = 0; i < 50 && screen.kind() == host::ScreenKind::kWindow; ++i) {
            pollfd p{screen.window_event_fd(), POLLIN, 0};
            poll(&p, 1, 100);
            screen.take_window_events();
        }
        if (screen.kind() != host::ScreenKind::kTerminal || screen.text_in_window()) return 13;
        if (written != "banner\r\nどれ >") return 14;
        if (screen.quit_requested()) return 15;
        return 0;
    });
}

#endif

}  // namespace
