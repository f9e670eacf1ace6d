// Which screen the picture goes to: a window only through a video driver that
// shows it to somebody (a dead or garbage display leaves the picture in the
// terminal), and the speaker's screen and full screen from the environment,
// checked on an Xvfb with two screens.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/screen/screen.h"
#include "platform/host/window/window_settings.h"
#include "platform/assembly.h"
#include "support/machine_fixture.h"
#include "support/virtual_display.h"

#ifdef VELMOX_HAVE_SDL
#include <SDL.h>

#include "platform/host/window/sdl_window.h"
#endif

namespace {

using host::window_placement_from;

TEST(WindowPlacementTest, ScreenAndFullscreenFromTheEnvironmentValues) {
    struct Case {
        const char* screen;
        const char* fullscreen;
        int want_screen;
        bool want_fullscreen;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, false}, {"1", nullptr, 0, false}, {"2", "1", 1, true}, {"3", "yes", 2, true},
        {"", "", 0, false},           {"0", "0", 0, false},     {"-1", nullptr, 0, false},
        {"2x", nullptr, 0, false},    {"x", nullptr, 0, false}, {"99999999999999999999", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        host::WindowPlacement p = window_placement_from(c.screen, c.fullscreen);
        EXPECT_EQ(p.screen, c.want_screen) << (c.screen ? c.screen : "(unset)");
        EXPECT_EQ(p.fullscreen, c.want_fullscreen) << (c.fullscreen ? c.fullscreen : "(unset)");
    }
}

TEST(WindowPlacementTest, OnlyDriversThatShowSomethingCount) {
    EXPECT_TRUE(host::video_driver_shows_a_window("x11", nullptr));
    EXPECT_TRUE(host::video_driver_shows_a_window("wayland", nullptr));
    EXPECT_FALSE(host::video_driver_shows_a_window("offscreen", nullptr));
    EXPECT_FALSE(host::video_driver_shows_a_window("dummy", nullptr));
    EXPECT_FALSE(host::video_driver_shows_a_window("offscreen", "offscreen")) << "draws nowhere even when asked";
    EXPECT_FALSE(host::video_driver_shows_a_window("kmsdrm", nullptr)) << "not what a display variable asks for";
    EXPECT_TRUE(host::video_driver_shows_a_window("kmsdrm", "kmsdrm"));
    EXPECT_FALSE(host::video_driver_shows_a_window(nullptr, nullptr));
}

#ifdef VELMOX_HAVE_SDL

// A display number with no server behind it (no socket, no lock).
std::string dead_display() {
    for (int n = 90; n < 400; ++n) {
        std::string s = std::to_string(n);
        if (access(("/tmp/.X11-unix/X" + s).c_str(), F_OK) != 0 && access(("/tmp/.X" + s + "-lock").c_str(), F_OK) != 0) {
            return ":" + s;
        }
    }
    return ":399";
}

// The kind of screen a run gets with these display variables (null: unset),
// in a child process: SDL's video state is the process's own.
host::ScreenKind screen_kind_with(const char* display, const char* wayland) {
    pid_t pid = fork();
    if (pid == 0) {
        display ? setenv("DISPLAY", display, 1) : unsetenv("DISPLAY");
        wayland ? setenv("WAYLAND_DISPLAY", wayland, 1) : unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("VELMOX_NO_WINDOW");
        pc98::Machine& m = platform::power_up();
        host::ScreenOptions options;
        options.allow_window = host::window_wanted_by_environment();
        options.terminal.write = [](std::string_view) {};
        options.terminal.size = [] { return host::TerminalSize{80, 25}; };
        host::Screen screen(m, options);
        _exit(static_cast<int>(screen.kind()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? static_cast<host::ScreenKind>(WEXITSTATUS(status)) : host::ScreenKind::kHeadless;
}

TEST(ScreenChoiceTest, ADisplayThatIsNotThereLeavesThePictureInTheTerminal) {
    VirtualDisplay xvfb;
    std::string why;
    if (!xvfb.start(why)) GTEST_SKIP() << why;
    // The check can see a window at all: with a live server the run gets one.
    ASSERT_EQ(screen_kind_with(xvfb.name().c_str(), nullptr), host::ScreenKind::kWindow);

    const std::string dead = dead_display();
    const std::string dead_wayland = "velmox-no-compositor-" + std::to_string(getpid());
    struct Case {
        const char* name;
        const char* display;
        const char* wayland;
    };
    const Case cases[] = {
        {"a display number without a server", dead.c_str(), nullptr},
        {"a garbage display", "no such display at all!", nullptr},
        {"a dead Wayland display", nullptr, dead_wayland.c_str()},
        {"both dead", dead.c_str(), dead_wayland.c_str()},
    };
    for (const Case& c : cases) EXPECT_EQ(screen_kind_with(c.display, c.wayland), host::ScreenKind::kTerminal) << c.name;
}

// Two screens of different sizes, 640 x 480 and 800 x 600, which SDL sees as
// two displays. (Xvfb's Xinerama lays its heads over each other at 0,0 and
// offers SDL a single RandR output, so it cannot stand for two monitors;
// two X screens can, as far as the choice of screen goes.) The window is
// centred on the screen it is placed on, so its position tells which.
class SpeakerScreenTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        std::string why;
        if (!xvfb_.start(why, {"-screen", "0", "640x480x24", "-screen", "1", "800x600x24"})) GTEST_SKIP() << why;
        setenv("DISPLAY", xvfb_.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    void TearDown() override {
        window_.reset();
        xvfb_.stop();
    }
    // Opens the window as the environment's values say and shows a frame.
    void open_and_show(const char* screen, const char* fullscreen) {
        host::WindowPlacement p = window_placement_from(screen, fullscreen);
        host::WindowOptions options;
        options.width = 320;
        options.height = 200;
        options.screen = p.screen;
        options.fullscreen = p.fullscreen;
        std::string error;
        window_ = host::SdlWindow::open(options, &error);
        ASSERT_TRUE(window_) << error;
        ASSERT_EQ(SDL_GetNumVideoDisplays(), 2) << "the two screens";
        host::Frame frame = host::compose_frame(machine());
        for (int i = 0; i < 5; ++i) {
            window_->show(frame);
            window_->pump(nullptr);
        }
    }
    SDL_Point position() {
        SDL_Point p{};
        SDL_GetWindowPosition(window_->sdl_window(), &p.x, &p.y);
        return p;
    }

    VirtualDisplay xvfb_;
    std::unique_ptr<host::SdlWindow> window_;
};

TEST_F(SpeakerScreenTest, TheChosenScreenTakesTheWindow) {
    ASSERT_NO_FATAL_FAILURE(open_and_show("2", nullptr));
    SDL_Point p = position();
    EXPECT_EQ(p.x, (800 - 320) / 2) << "centred on the 800 x 600 screen";
    EXPECT_EQ(p.y, (600 - 200) / 2);
    EXPECT_FALSE(window_->fullscreen());
}

TEST_F(SpeakerScreenTest, TheFirstScreenWithoutAChoiceAndForOneNotThere) {
    for (const char* screen : {static_cast<const char*>(nullptr), "1", "3"}) {
        ASSERT_NO_FATAL_FAILURE(open_and_show(screen, nullptr));
        SDL_Point p = position();
        EXPECT_EQ(p.x, (640 - 320) / 2) << (screen ? screen : "(unset)");
        EXPECT_EQ(p.y, (480 - 200) / 2) << (screen ? screen : "(unset)");
        window_.reset();
    }
}

TEST_F(SpeakerScreenTest, FullScreenFromTheFirstShowing) {
    ASSERT_NO_FATAL_FAILURE(open_and_show("2", "1"));
    EXPECT_TRUE(window_->fullscreen());
    // No window manager runs here: the window itself covers that screen.
    SDL_Point p = position();
    int width = 0, height = 0;
    SDL_GetWindowSize(window_->sdl_window(), &width, &height);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    // The window is the machine's monitor: the next frames (the prompt, a
    // countdown) keep it full screen.
    machine().text_layer_shown = false;
    window_->show(host::compose_frame(machine()));
    window_->pump(nullptr);
    EXPECT_TRUE(window_->fullscreen());
    EXPECT_TRUE(window_->visible());
}

#endif

}  // namespace
