// The SDL2 window on a virtual X server, mostly without a window manager: the
// picture that reaches the screen, full screen on a kiosk's bare server and
// under a manager, the pointer, keys and closing, and the display going away
// (closed afterwards under openbox and matchbox too). Skipped where SDL2 or
// Xvfb is absent.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "graphics/graphics.h"
#include "platform/host/screen/frame.h"
#include "platform/host/screen/screen.h"
#include "support/child_process.h"
#include "support/machine_fixture.h"
#include "support/virtual_display.h"

#ifdef VELMOX_HAVE_SDL
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/host/window/sdl_window.h"
#include "platform/host/window/sdl_x11.h"
#include "platform/pc98/keyboard.h"
#endif

namespace {

#ifdef VELMOX_HAVE_SDL

// The few Xlib calls the screenshot needs, looked up at run time: SDL itself
// loads Xlib that way, so the test binary is not linked with it.
struct Xlib {
    decltype(&XGetImage) get_image = nullptr;
    decltype(&XGetWindowAttributes) get_window_attributes = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XDefaultRootWindow) root_window = nullptr;
    decltype(&XOpenDisplay) open_display = nullptr;
    decltype(&XCloseDisplay) close_display = nullptr;
    decltype(&XDestroyWindow) destroy_window = nullptr;
    decltype(&XQueryTree) query_tree = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XSelectInput) select_input = nullptr;
    decltype(&XMapWindow) map_window = nullptr;
    decltype(&XCheckTypedEvent) check_typed_event = nullptr;
    decltype(&XInternAtom) intern_atom = nullptr;
    decltype(&XChangeProperty) change_property = nullptr;
    bool load() {
        void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (!lib) return false;
        auto find = [lib](auto& pointer, const char* name) {
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(lib, name));
            return pointer != nullptr;
        };
        return find(get_image, "XGetImage") && find(get_window_attributes, "XGetWindowAttributes") &&
               find(sync, "XSync") && find(root_window, "XDefaultRootWindow") && find(open_display, "XOpenDisplay") &&
               find(close_display, "XCloseDisplay") && find(destroy_window, "XDestroyWindow") &&
               find(query_tree, "XQueryTree") && find(free, "XFree") && find(select_input, "XSelectInput") &&
               find(map_window, "XMapWindow") && find(check_typed_event, "XCheckTypedEvent") &&
               find(intern_atom, "XInternAtom") && find(change_property, "XChangeProperty");
    }

    // What another client on the display does: destroys every window on the
    // screen (a fresh server has only the one under test).
    bool destroy_all_windows(const std::string& display_name) {
        Display* other = open_display(display_name.c_str());
        if (!other) return false;
        Window root = root_window(other), parent = 0, *children = nullptr;
        unsigned int count = 0;
        query_tree(other, root, &root, &parent, &children, &count);
        for (unsigned int i = 0; i < count; ++i) destroy_window(other, children[i]);
        if (children) free(children);
        sync(other, False);
        close_display(other);
        return count > 0;
    }

    // What another client does to one window: destroys it, as a tool that
    // closes a window by its id does.
    bool destroy_window_of(const std::string& display_name, Window window) {
        Display* other = open_display(display_name.c_str());
        if (!other) return false;
        destroy_window(other, window);
        sync(other, False);
        close_display(other);
        return true;
    }

    // The window's parent: the root until a window manager takes it in.
    Window parent_of(Display* x, Window window) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!query_tree(x, window, &root, &parent, &children, &count)) return 0;
        if (children) free(children);
        return parent;
    }

    // What the X server has in `window` (the screen, for the root), as a frame.
    host::Frame image_of(Display* x, Window window) {
        host::Frame shot;
        XWindowAttributes attributes;
        if (!get_window_attributes(x, window, &attributes)) return shot;
        XImage* image = get_image(x, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image) return shot;
        shot.width = attributes.width;
        shot.height = attributes.height;
        shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
        for (int y = 0; y < shot.height; ++y) {
            for (int x0 = 0; x0 < shot.width; ++x0) {
                unsigned long p = XGetPixel(image, x0, y);
                uint8_t* out = &shot.rgb[(static_cast<size_t>(y) * shot.width + x0) * 3];
                out[0] = static_cast<uint8_t>((p & image->red_mask) >> 16);
                out[1] = static_cast<uint8_t>((p & image->green_mask) >> 8);
                out[2] = static_cast<uint8_t>(p & image->blue_mask);
            }
        }
        XDestroyImage(image);
        return shot;
    }
};

// The window's X connection and X window.
SDL_SysWMinfo x11_info(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) info.info.x11 = {};
    return info;
}

// A frame of 640 x 400 in blue with a white box in each corner, the seconds'
// one (bottom right) among them: cut-off or shifted pictures lose a box.
host::Frame corner_frame() {
    host::Frame frame;
    frame.width = 640;
    frame.height = 400;
    frame.rgb.resize(640 * 400 * 3);
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            bool corner = (x < 16 || x >= 624) && (y < 16 || y >= 384);
            uint8_t* p = &frame.rgb[(static_cast<size_t>(y) * 640 + x) * 3];
            p[0] = p[1] = corner ? 255 : 0;
            p[2] = 255;
        }
    }
    return frame;
}

// Where screen pixel `at` of an axis scaled from `size` to `scaled` takes
// its colour: the axis widened by the whole `factor`, each pixel repeated,
// then sampled bilinear at the screen pixel's centre, the edges repeating.
struct Sample {
    int first, second;
    double weight;  // of the second
};
Sample sample(int at, int scaled, int size, int factor) {
    double wide = static_cast<double>(size) * factor;
    double u = std::clamp((at + 0.5) * wide / scaled - 0.5, 0.0, wide - 1);
    int i = static_cast<int>(std::floor(u));
    int j = std::min(i + 1, size * factor - 1);
    Sample s{i / factor, j / factor, u - i};
    if (s.first == s.second) s.weight = 0;
    return s;
}

// The pixels of `shot` in the rectangle at (left, top) that differ from the
// frame scaled to it as above, the whole factor the smaller of the two axes',
// by more than a blend's rounding (the server's bilinear filter weighs in
// 128ths at positions of 16.16 fixed point, whose error grows across a
// large screen; the program's own in 256ths). Nearest neighbour is off by
// far more wherever two pixels blend.
int wrong_pixels(const host::Frame& shot, int left, int top, int width, int height, const host::Frame& frame) {
    int factor = std::max(1, std::min(width / frame.width, height / frame.height));
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        Sample row = sample(y, height, frame.height, factor);
        for (int x = 0; x < width; ++x) {
            Sample column = sample(x, width, frame.width, factor);
            const uint8_t* got = shot.pixel(left + x, top + y);
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int fx, int fy) { return static_cast<double>(frame.pixel(fx, fy)[c]); };
                double upper = at(column.first, row.first) * (1 - column.weight) + at(column.second, row.first) * column.weight;
                double lower = at(column.first, row.second) * (1 - column.weight) + at(column.second, row.second) * column.weight;
                if (std::abs(got[c] - (upper * (1 - row.weight) + lower * row.weight)) > 12) {
                    ++wrong;
                    break;
                }
            }
        }
    }
    return wrong;
}

// Lines of `shot` that are not all black: rows from `first` for `count`, or
// the same of its columns.
enum class Lines { kRows, kColumns };
int lit_lines(const host::Frame& shot, Lines lines, int first, int count) {
    int lit = 0;
    int across = lines == Lines::kRows ? shot.width : shot.height;
    for (int line = first; line < first + count; ++line) {
        bool any = false;
        for (int i = 0; i < across && !any; ++i) {
            const uint8_t* p = lines == Lines::kRows ? shot.pixel(i, line) : shot.pixel(line, i);
            any = p[0] || p[1] || p[2];
        }
        lit += any;
    }
    return lit;
}
int lit_rows(const host::Frame& shot, int top, int count) { return lit_lines(shot, Lines::kRows, top, count); }
int lit_columns(const host::Frame& shot, int left, int count) { return lit_lines(shot, Lines::kColumns, left, count); }

// A window manager on the display (its program's name), ended by its id.
class WindowManager {
public:
    // False with the reason when it is not installed or does not come up.
    bool start(Xlib& xlib, const std::string& display, const std::string& name, std::string& why) {
        std::string path = "/usr/bin/" + name;
        if (access(path.c_str(), X_OK) != 0) {
            why = name + " is not installed";
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            setenv("DISPLAY", display.c_str(), 1);
            int devnull = ::open("/dev/null", O_WRONLY);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            if (name == "matchbox-window-manager") {
                execl(path.c_str(), name.c_str(), "-use_titlebar", "no", nullptr);
            } else {
                execl(path.c_str(), name.c_str(), nullptr);
            }
            _exit(127);
        }
        Display* probe = xlib.open_display(display.c_str());
        if (!probe) {
            why = "cannot open the display";
            return false;
        }
        Window root = xlib.root_window(probe);
        bool up = false;
        for (int i = 0; i < 500 && !(up = host::x11::window_manager_fullscreens(probe, root)); ++i) usleep(10000);
        xlib.close_display(probe);
        if (!up) why = name + " did not come up";
        return up;
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

class WindowTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start({}, 640, 400));
    }
    // An X server with these screens (Xvfb's arguments), and a window of this size on it.
    void start(const std::vector<std::string>& screens, int width, int height, bool fullscreen = false) {
        std::string why;
        if (!xlib_.load()) GTEST_SKIP() << "Xlib (libX11.so.6) is not installed";
        if (!xvfb_.start(why, screens)) GTEST_SKIP() << why;
        setenv("DISPLAY", xvfb_.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        std::string error;
        host::WindowOptions options;
        options.width = width;
        options.height = height;
        options.fullscreen = fullscreen;
        options.clock = [this] { return now_; };
        window_ = host::SdlWindow::open(options, &error);
        ASSERT_TRUE(window_) << error;
    }
    void TearDown() override {
        window_.reset();
        xvfb_.stop();
    }

    // Lets the X server catch up with what the window asked of it.
    void settle(const host::Frame& frame) {
        for (int i = 0; i < 5; ++i) {
            window_->pump(nullptr);
            window_->show(frame);
        }
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window_->sdl_window(), &info)) xlib_.sync(info.info.x11.display, False);
    }

    // What the X server has in the window, as a frame.
    host::Frame screenshot() {
        SDL_SysWMinfo info = x11_info(window_->sdl_window());
        if (!info.info.x11.display) return {};
        return xlib_.image_of(info.info.x11.display, info.info.x11.window);
    }
    // What the screen shows, whatever window is where.
    host::Frame screen_shot() {
        SDL_SysWMinfo info = x11_info(window_->sdl_window());
        if (!info.info.x11.display) return {};
        return xlib_.image_of(info.info.x11.display, xlib_.root_window(info.info.x11.display));
    }

    // Scaled by a fraction, letterboxed, then the seconds' corner changed.
    void changed_area_alone_is_drawn_again();

    std::chrono::nanoseconds now_{std::chrono::seconds(100)};
    Xlib xlib_;
    VirtualDisplay xvfb_;
    std::unique_ptr<host::SdlWindow> window_;
};

TEST_F(WindowTest, ShowsTheFramePixelForPixel) {
    machine().text_layer_shown = false;
    graphics_start();
    grcg_set_colour(kGrcgReadModifyWrite, 1);
    box_fill(0, 0, 639, 399);
    grcg_set_colour(kGrcgReadModifyWrite, 7);
    box_fill(100, 50, 300, 200);
    grcg_set_colour(kGrcgReadModifyWrite, 10);
    box_fill(639, 399, 630, 390);
    grcg_off();
    host::Frame frame = host::compose_frame(machine());

    settle(frame);
    ASSERT_TRUE(window_->visible());
    host::Frame shot = screenshot();
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 400);
    int wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            for (int c = 0; c < 3; ++c) wrong += shot.pixel(x, y)[c] != frame.pixel(x, y)[c];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(shot.pixel(200, 100)[0], 255) << "white box";
    EXPECT_EQ(shot.pixel(10, 10)[2], 255) << "blue background";
    if (wrong) host::write_png(shot, testing::TempDir() + "velmox_window_shot.png");
}

// The same through the program's own scaling into the window's surface, as on
// a server without RENDER.
class SurfaceWindowTest : public WindowTest {
protected:
    void SetUp() override {
        setenv("VELMOX_NO_XRENDER", "1", 1);
        WindowTest::SetUp();
    }
    void TearDown() override {
        WindowTest::TearDown();
        unsetenv("VELMOX_NO_XRENDER");
    }
};

TEST_F(WindowTest, AChangedAreaAloneIsDrawnAgainAndTheWholeStillMatches) {
    ASSERT_TRUE(window_->server_scales()) << "Xvfb has RENDER: the server scales";
    changed_area_alone_is_drawn_again();
}
TEST_F(SurfaceWindowTest, AChangedAreaAloneIsDrawnAgainAndTheWholeStillMatches) {
    ASSERT_FALSE(window_->server_scales());
    changed_area_alone_is_drawn_again();
}

void WindowTest::changed_area_alone_is_drawn_again() {
    machine().text_layer_shown = false;
    graphics_start();
    host::FrameComposer composer;
    settle(composer.update(machine()));
    SDL_SetWindowPosition(window_->sdl_window(), 0, 0);
    SDL_SetWindowSize(window_->sdl_window(), 1000, 700);  // scaled by a fraction, letterboxed
    settle(composer.update(machine()));
    grcg_set_colour(kGrcgReadModifyWrite, 7);
    box_fill(480, 272, 639, 399);  // the seconds' corner
    box_fill(0, 272, 47, 287);     // and apart from it, in the same rows: two areas to send
    grcg_off();
    const host::Frame& changed = composer.update(machine());
    ASSERT_LT(changed.changed_last_row - changed.changed_first_row, 399) << "an update, not a whole frame";
    window_->show(changed);
    settle(composer.update(machine()));
    host::Frame shot = screenshot();
    ASSERT_EQ(shot.width, 1000);
    host::Frame whole = host::compose_frame(machine());
    // 1000 x 625 at rows 37..661: the nearest frame pixel of each.
    EXPECT_EQ(wrong_pixels(shot, 0, 37, 1000, 625, whole), 0);
    EXPECT_EQ(shot.pixel(999, 661)[0], 255) << "white corner";
    EXPECT_EQ(shot.pixel(500, 30)[0], 0) << "black bar above";
}

TEST_F(WindowTest, KeepsTheAspectInAWideWindow) {
    host::Frame frame;
    frame.width = 640;
    frame.height = 400;
    frame.rgb.assign(640 * 400 * 3, 255);
    settle(frame);
    SDL_SetWindowPosition(window_->sdl_window(), 0, 0);
    SDL_SetWindowSize(window_->sdl_window(), 960, 400);
    settle(frame);
    host::Frame shot = screenshot();
    ASSERT_EQ(shot.width, 960);
    EXPECT_EQ(shot.pixel(10, 200)[0], 0) << "black bar at the left";
    EXPECT_EQ(shot.pixel(480, 200)[0], 255) << "picture in the middle";
    EXPECT_EQ(shot.pixel(950, 200)[0], 0) << "black bar at the right";
}

SDL_Event key_event(SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

// A kiosk: an X server of 1280 x 1024 with no window manager and the window
// at its usual 1280 x 800. Full screen puts the whole picture on the screen,
// scaled 2:1 with bars of 112 rows, the seconds' corner included, however it
// is asked for; the second toggle gives the window back as it was.
class KioskWindowTest : public WindowTest {
protected:
    void SetUp() override { MachineTest::SetUp(); }
    void open(bool fullscreen_at_showing) {
        start({"-screen", "0", "1280x1024x24"}, 1280, 800, fullscreen_at_showing);
    }
};

TEST_F(KioskWindowTest, FullScreenFillsABareServerLetterboxedAndTogglesBack) {
    struct Way {
        const char* name;
        bool at_showing;
        SDL_Keycode key;
        uint16_t mod;
    };
    const Way ways[] = {
        {"F11", false, SDLK_F11, KMOD_NONE},
        {"Alt+Enter", false, SDLK_RETURN, KMOD_LALT},
        {"VELMOX_FULLSCREEN=1 (at showing)", true, SDLK_UNKNOWN, KMOD_NONE},
    };
    const host::Frame frame = corner_frame();
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(open(way.at_showing));
        settle(frame);
        if (!way.at_showing) window_->handle(key_event(way.key, way.mod), nullptr);
        settle(frame);
        ASSERT_TRUE(window_->fullscreen());
        SDL_SysWMinfo info = x11_info(window_->sdl_window());
        XWindowAttributes at;
        ASSERT_TRUE(xlib_.get_window_attributes(info.info.x11.display, info.info.x11.window, &at));
        EXPECT_EQ(at.x, 0);
        EXPECT_EQ(at.y, 0);
        EXPECT_EQ(at.width, 1280);
        EXPECT_EQ(at.height, 1024);
        host::Frame shot = screen_shot();
        ASSERT_EQ(shot.height, 1024);
        EXPECT_EQ(wrong_pixels(shot, 0, 112, 1280, 800, frame), 0) << "the whole picture, 2:1, below a bar of 112";
        EXPECT_EQ(lit_rows(shot, 0, 112), 0) << "black bar above";
        EXPECT_EQ(lit_rows(shot, 912, 112), 0) << "black bar below";
        EXPECT_EQ(shot.pixel(1279, 911)[0], 255) << "the seconds' corner";

        window_->handle(key_event(SDLK_F11), nullptr);
        settle(frame);
        EXPECT_FALSE(window_->fullscreen());
        shot = screenshot();
        ASSERT_EQ(shot.width, 1280);
        ASSERT_EQ(shot.height, 800);
        EXPECT_EQ(wrong_pixels(shot, 0, 0, 1280, 800, frame), 0) << "the window as before";
        ASSERT_TRUE(xlib_.get_window_attributes(info.info.x11.display, info.info.x11.window, &at));
        EXPECT_EQ(at.y, 112) << "back where it was, centred";
        window_.reset();
        xvfb_.stop();
    }
}

// Full screen at 1920 x 1080 scales the picture 2.7 times: every picture
// pixel gives the same light, 2.7 columns' worth, so that strokes of one
// pixel come out even (nearest neighbour alone makes them 2 or 3 wide), by
// the X server and by the program alike.
TEST_F(KioskWindowTest, AStrokeOfOnePixelIsAsWideEverywhereAtAScaleThatIsNotWhole) {
    host::Frame frame;
    frame.width = 640;
    frame.height = 400;
    frame.rgb.assign(640 * 400 * 3, 0);
    for (int y = 0; y < 400; ++y) {
        for (int x = 3; x < 640; x += 8) std::memset(&frame.rgb[(static_cast<size_t>(y) * 640 + x) * 3], 255, 3);
    }
    for (bool server : {true, false}) {
        SCOPED_TRACE(server ? "the X server scales" : "the program scales");
        if (!server) setenv("VELMOX_NO_XRENDER", "1", 1);
        start({"-screen", "0", "1920x1080x24"}, 1280, 800, true);
        unsetenv("VELMOX_NO_XRENDER");
        if (HasFatalFailure() || IsSkipped()) return;
        settle(frame);
        ASSERT_TRUE(window_->fullscreen());
        host::Frame shot = screen_shot();
        ASSERT_EQ(shot.width, 1920);
        // The picture 1728 x 1080 from column 96; its middle row.
        double least = 99, most = 0;
        for (int x = 3; x < 640; x += 8) {
            double light = 0;
            for (int column = 96 + x * 27 / 10 - 2; column <= 96 + (x + 1) * 27 / 10 + 2; ++column) {
                light += shot.pixel(column, 540)[0] / 255.0;
            }
            least = std::min(least, light);
            most = std::max(most, light);
        }
        EXPECT_NEAR(least, 2.7, 0.15);
        EXPECT_NEAR(most, 2.7, 0.15);
        window_.reset();
        xvfb_.stop();
    }
}

// VELMOX_FULLSCREEN=1 acts at every countdown: F11 leaves full screen at the
// prompt, the next countdown fills the screen again. Without it, a countdown
// leaves the window as the speaker left it.
TEST_F(KioskWindowTest, EachCountdownIsFullScreenAgainWhereAskedFor) {
    const host::Frame frame = corner_frame();
    for (bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "VELMOX_FULLSCREEN=1" : "not asked for");
        ASSERT_NO_FATAL_FAILURE(open(asked));
        settle(frame);
        if (!asked) window_->handle(key_event(SDLK_F11), nullptr);
        settle(frame);
        ASSERT_TRUE(window_->fullscreen());
        window_->handle(key_event(SDLK_F11), nullptr);
        settle(frame);
        ASSERT_FALSE(window_->fullscreen());
        window_->countdown_started();
        settle(frame);
        EXPECT_EQ(window_->fullscreen(), asked);
        window_.reset();
        xvfb_.stop();
    }
}

// The same under a window manager that does full screen itself (matchbox,
// where installed): asked of it, with the picture laid out once the window
// has the size the manager gave it.
TEST_F(KioskWindowTest, FullScreenUnderAWindowManagerToo) {
    std::string why;
    if (!xlib_.load()) GTEST_SKIP() << "Xlib (libX11.so.6) is not installed";
    if (access("/usr/bin/matchbox-window-manager", X_OK) != 0) GTEST_SKIP() << "matchbox-window-manager is not installed";
    if (!xvfb_.start(why, {"-screen", "0", "1280x1024x24"})) GTEST_SKIP() << why;
    WindowManager manager;
    ASSERT_TRUE(manager.start(xlib_, xvfb_.name(), "matchbox-window-manager", why)) << why;

    setenv("DISPLAY", xvfb_.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    host::WindowOptions options;
    options.width = 1280;
    options.height = 800;
    window_ = host::SdlWindow::open(options);
    ASSERT_TRUE(window_);
    const host::Frame frame = corner_frame();
    settle(frame);
    window_->handle(key_event(SDLK_F11), nullptr);
    SDL_SysWMinfo info = x11_info(window_->sdl_window());
    XWindowAttributes at{};
    for (int i = 0; i < 50; ++i) {
        pollfd p{window_->event_fd(), POLLIN, 0};
        poll(&p, 1, 100);
        settle(frame);
        xlib_.get_window_attributes(info.info.x11.display, info.info.x11.window, &at);
        if (at.width == 1280 && at.height == 1024) break;
    }
    ASSERT_EQ(at.width, 1280);
    ASSERT_EQ(at.height, 1024);
    settle(frame);
    host::Frame shot = screen_shot();
    EXPECT_EQ(wrong_pixels(shot, 0, 112, 1280, 800, frame), 0);
    EXPECT_EQ(lit_rows(shot, 0, 112), 0);
    EXPECT_EQ(lit_rows(shot, 912, 112), 0);
}

// A picture whose every pixel differs from its neighbours, so that a pixel
// taken from the wrong place shows; `seed` gives another one.
host::Frame busy_frame(int seed) {
    host::Frame frame;
    frame.width = 640;
    frame.height = 400;
    frame.rgb.resize(640 * 400 * 3);
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            uint8_t* p = &frame.rgb[(static_cast<size_t>(y) * 640 + x) * 3];
            p[0] = static_cast<uint8_t>(x * 37 + y * 11 + seed);
            p[1] = static_cast<uint8_t>(x * 5 + y * 71 + seed * 3);
            p[2] = static_cast<uint8_t>((x ^ y) * 13 + seed);
        }
    }
    return frame;
}

// Full screen on a 3840 x 2160 kiosk, scaled by the X server and by the
// program: the picture at 3456 x 2160 between black bars of 192 columns,
// each screen pixel the frame pixel under its centre, and a changed corner
// alone sent again reaching the screen.
TEST_F(KioskWindowTest, ALargeScreenShowsThePictureScaledAndLetterboxedEitherWay) {
    struct Path {
        const char* name;
        bool server;
    };
    for (const Path& path : {Path{"the X server scales", true}, Path{"the program scales", false}}) {
        SCOPED_TRACE(path.name);
        if (!path.server) setenv("VELMOX_NO_XRENDER", "1", 1);
        start({"-screen", "0", "3840x2160x24"}, 1280, 800, true);
        unsetenv("VELMOX_NO_XRENDER");
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_EQ(window_->server_scales(), path.server);
        host::Frame frame = busy_frame(0);
        settle(frame);
        ASSERT_TRUE(window_->fullscreen());
        host::Frame shot = screen_shot();
        ASSERT_EQ(shot.width, 3840);
        ASSERT_EQ(shot.height, 2160);
        EXPECT_EQ(wrong_pixels(shot, 192, 0, 3456, 2160, frame), 0) << "the whole picture";
        EXPECT_EQ(lit_columns(shot, 0, 192), 0) << "black bar at the left";
        EXPECT_EQ(lit_columns(shot, 3648, 192), 0) << "black bar at the right";

        // The seconds' corner changes; only it is sent.
        host::Frame changed = frame;
        const host::Frame other = busy_frame(101);
        for (int y = 272; y < 400; ++y)
            std::memcpy(&changed.rgb[(static_cast<size_t>(y) * 640 + 480) * 3], other.pixel(480, y), 160 * 3);
        changed.changed_first_row = 272;
        changed.changed_last_row = 399;
        changed.changed_first_column = 480;
        changed.changed_last_column = 639;
        window_->show(changed);
        settle(changed);
        shot = screen_shot();
        EXPECT_EQ(wrong_pixels(shot, 192, 0, 3456, 2160, changed), 0) << "the picture with its new corner";
        EXPECT_EQ(lit_columns(shot, 0, 192) + lit_columns(shot, 3648, 192), 0) << "the bars still black";
        if (HasFailure()) host::write_png(shot, testing::TempDir() + "velmox_large_screen.png");
        window_.reset();
        xvfb_.stop();
    }
}

SDL_Event motion_event() {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 300;
    e.motion.y = 200;
    return e;
}

// The pointer shows where the window appears and on motion, and hides once
// it has rested 2 s; hidden, it asks for no more wakeups.
TEST_F(WindowTest, ThePointerHidesAfterRestingAndComesBackOnMotion) {
    using std::chrono::milliseconds;
    settle(corner_frame());
    const std::chrono::nanoseconds shown_at = now_;
    EXPECT_TRUE(window_->pointer_shown());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    EXPECT_EQ(window_->wake_at(), shown_at + milliseconds(2000));

    now_ += milliseconds(1999);
    window_->pump(nullptr);
    EXPECT_TRUE(window_->pointer_shown()) << "not yet";
    now_ += milliseconds(1);
    window_->pump(nullptr);
    EXPECT_FALSE(window_->pointer_shown());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    EXPECT_FALSE(window_->wake_at().has_value()) << "nothing more to wake for";

    now_ += milliseconds(60000);
    window_->handle(motion_event(), nullptr);
    EXPECT_TRUE(window_->pointer_shown());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    EXPECT_EQ(window_->wake_at(), now_ + milliseconds(2000));
    now_ += milliseconds(1500);
    window_->handle(motion_event(), nullptr);
    EXPECT_EQ(window_->wake_at(), now_ + milliseconds(2000)) << "each motion starts the rest anew";

    // Full screen starts with the pointer out of the way; motion brings it back.
    window_->toggle_fullscreen();
    EXPECT_FALSE(window_->pointer_shown());
    window_->handle(motion_event(), nullptr);
    EXPECT_TRUE(window_->pointer_shown());
    window_->toggle_fullscreen();

    // Hidden at the prompt, nothing to wake for.
    window_->hide();
    EXPECT_FALSE(window_->wake_at().has_value());
}

// Waits on the window's connection for what the server sends, and takes it.
void pump_until_lost(host::SdlWindow& window) {
    for (int i = 0; i < 50 && !window.lost(); ++i) {
        pollfd p{window.event_fd(), POLLIN, 0};
        if (p.fd >= 0) poll(&p, 1, 100);
        window.pump(nullptr);
    }
}

TEST_F(WindowTest, AnotherClientDestroyingTheWindowIsALossNotTheEnd) {
    host::Frame frame = corner_frame();
    settle(frame);
    ASSERT_TRUE(xlib_.destroy_all_windows(xvfb_.name()));
    // Drawn once more before the news arrives: the server's error about it
    // must not end the process either.
    frame.rgb[0] = 0;
    frame.changed_first_row = frame.changed_last_row = 0;
    frame.changed_first_column = frame.changed_last_column = 0;
    window_->show(frame);
    pump_until_lost(*window_);
    ASSERT_TRUE(window_->lost());
    EXPECT_STREQ(window_->lost_reason(), "another program destroyed the window");
    EXPECT_EQ(window_->event_fd(), -1) << "nothing left to sleep on";
    EXPECT_FALSE(window_->visible());
    window_->show(corner_frame());
    window_->toggle_fullscreen();
    window_->hide();
    window_.reset();  // closing what is gone raises no error that ends the process
}

// The window's DestroyNotify alone tells of the loss (SDL's own requests on
// a window truly destroyed would bring the news as errors too, so the event
// comes here by itself); another window's is none of its business.
TEST_F(WindowTest, ItsOwnDestroyNotifyAloneIsALoss) {
    settle(corner_frame());
    const Window own = x11_info(window_->sdl_window()).info.x11.window;
    ASSERT_NE(own, 0u);
    auto destroyed = [](SDL_SysWMmsg& message, Window window) {
        message = SDL_SysWMmsg{};
        SDL_VERSION(&message.version);
        message.subsystem = SDL_SYSWM_X11;
        message.msg.x11.event.xdestroywindow.type = DestroyNotify;
        message.msg.x11.event.xdestroywindow.event = window;
        message.msg.x11.event.xdestroywindow.window = window;
        SDL_Event e{};
        e.type = SDL_SYSWMEVENT;
        e.syswm.msg = &message;
        return e;
    };
    SDL_SysWMmsg message;
    window_->handle(destroyed(message, own + 1), nullptr);
    EXPECT_FALSE(window_->lost()) << "another window's end";
    window_->handle(destroyed(message, own), nullptr);
    ASSERT_TRUE(window_->lost());
    EXPECT_STREQ(window_->lost_reason(), "another program destroyed the window");
    EXPECT_EQ(window_->event_fd(), -1);
}

// In a child: SDL's video state is the process's own. 77 skips.
template <typename Body>
void in_child(Body body) {
    ::in_child(body, "Xvfb or Xlib is not installed", "1 is Xlib ending the process; others, which check failed");
}

// Closing a window that another client destroyed returns, with a window
// manager or without, whether the window had taken the news in or not. A
// hang ends the child by its alarm, which the test reports as a failure.
struct ClosingCase {
    const char* manager;  // "" for none
    bool loss_seen;       // the window's events were taken before it is closed
};

class ClosingADestroyedWindow : public testing::TestWithParam<ClosingCase> {};

TEST_P(ClosingADestroyedWindow, Returns) {
    const ClosingCase c = GetParam();
    if (*c.manager && access(("/usr/bin/" + std::string(c.manager)).c_str(), X_OK) != 0) {
        GTEST_SKIP() << c.manager << " is not installed";
    }
    in_child([c] {
        alarm(60);
        Xlib xlib;
        VirtualDisplay xvfb;
        std::string why;
        if (!xlib.load() || !xvfb.start(why)) return 77;
        WindowManager manager;
        if (*c.manager && !manager.start(xlib, xvfb.name(), c.manager, why)) return 30;
        setenv("DISPLAY", xvfb.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        auto window = host::SdlWindow::open(host::WindowOptions{});
        if (!window) return 10;
        SDL_SysWMinfo info = x11_info(window->sdl_window());
        Display* x = info.info.x11.display;
        const Window root = xlib.root_window(x);
        for (int i = 0; i < 500; ++i) {
            window->show(corner_frame());
            window->pump(nullptr);
            xlib.sync(x, False);
            // Under a manager, once it has taken the window into a frame of its own.
            if (!*c.manager || xlib.parent_of(x, info.info.x11.window) != root) break;
            usleep(10000);
        }
        if (*c.manager && xlib.parent_of(x, info.info.x11.window) == root) return 31;
        if (!xlib.destroy_window_of(xvfb.name(), info.info.x11.window)) return 32;
        if (c.loss_seen) {
            pump_until_lost(*window);
            if (!window->lost()) return 11;
        }
        window.reset();
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(Managers, ClosingADestroyedWindow,
                         testing::Values(ClosingCase{"", true}, ClosingCase{"", false},
                                         ClosingCase{"openbox", true}, ClosingCase{"openbox", false},
                                         ClosingCase{"matchbox-window-manager", true},
                                         ClosingCase{"matchbox-window-manager", false}),
                         [](const testing::TestParamInfo<ClosingCase>& info) {
                             std::string name = *info.param.manager ? info.param.manager : "no_manager";
                             for (char& ch : name) ch = ch == '-' ? '_' : ch;
                             return name + (info.param.loss_seen ? "_loss_seen" : "_loss_not_yet_seen");
                         });

// A window manager that leaves the window unmapped for a while (one still
// starting, say): showing returns at once, the map is asked for again until
// the manager takes the window in, the window counts as shown only once it
// is mapped, and then it shows the picture. SDL alone would wait for the map
// for ever; the alarm ends such a hang as a failure.
TEST(WindowUnderASlowManagerTest, ShowingReturnsAndThePictureComesWithTheMap) {
    in_child([] {
        alarm(60);
        Xlib xlib;
        VirtualDisplay xvfb;
        std::string why;
        if (!xlib.load() || !xvfb.start(why)) return 77;
        // The manager: it takes the requests to map windows, and keeps them.
        Display* manager = xlib.open_display(xvfb.name().c_str());
        if (!manager) return 20;
        xlib.select_input(manager, xlib.root_window(manager), SubstructureRedirectMask);
        xlib.sync(manager, False);
        setenv("DISPLAY", xvfb.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        std::chrono::nanoseconds now{0};
        host::WindowOptions options;
        options.clock = [&now] { return now; };
        auto window = host::SdlWindow::open(options);
        if (!window) return 10;
        SDL_SysWMinfo info = x11_info(window->sdl_window());
        const Window own = info.info.x11.window;
        // The map requests that reached the manager since it last asked.
        auto requests = [&] {
            window->pump(nullptr);
            xlib.sync(info.info.x11.display, False);
            xlib.sync(manager, False);
            int count = 0;
            XEvent e;
            while (xlib.check_typed_event(manager, MapRequest, &e)) count += e.xmaprequest.window == own;
            return count;
        };
        window->show(corner_frame());
        if (requests() != 1) return 11;
        if (window->mapped_monotonic_ns() != 0 || window->presented_monotonic_ns() != 0) return 12;
        now += host::SdlWindow::kMapPatience / 2;
        if (requests() != 0) return 13;
        now += host::SdlWindow::kMapPatience;
        if (requests() != 1) return 14;
        // Taken in, kept iconic: not asked for again.
        Atom state = xlib.intern_atom(manager, "WM_STATE", False);
        long iconic[2] = {IconicState, 0};
        xlib.change_property(manager, own, state, state, 32, PropModeReplace,
                             reinterpret_cast<unsigned char*>(iconic), 2);
        xlib.sync(manager, False);
        now += host::SdlWindow::kMapPatience * 2;
        if (requests() != 0) return 15;
        now += host::SdlWindow::kMapPatience * 2;
        if (requests() != 0) return 16;
        xlib.map_window(manager, own);
        xlib.sync(manager, False);
        for (int i = 0; i < 100 && window->presented_monotonic_ns() == 0; ++i) {
            pollfd p{window->event_fd(), POLLIN, 0};
            poll(&p, 1, 100);
            window->pump(nullptr);
        }
        if (window->mapped_monotonic_ns() == 0) return 17;
        if (window->presented_monotonic_ns() < window->mapped_monotonic_ns()) return 18;
        host::Frame shot = xlib.image_of(manager, own);
        if (shot.width <= 0 || lit_rows(shot, 0, shot.height) == 0) return 19;
        window.reset();
        xlib.close_display(manager);
        return 0;
    });
}

TEST(WindowLossTest, TheServerEndingIsALossNotTheEnd) {
    in_child([] {
        Xlib xlib;
        VirtualDisplay xvfb;
        std::string why;
        if (!xlib.load() || !xvfb.start(why)) return 77;
        setenv("DISPLAY", xvfb.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        auto window = host::SdlWindow::open(host::WindowOptions{});
        if (!window) return 10;
        for (int i = 0; i < 3; ++i) {
            window->show(corner_frame());
            window->pump(nullptr);
        }
        xvfb.stop();
        pump_until_lost(*window);
        if (!window->lost()) return 11;
        if (std::string(window->lost_reason()) != "the connection to the X server broke") return 12;
        if (window->event_fd() != -1) return 13;
        window->show(corner_frame());
        window->hide();
        window.reset();
        return 0;
    });
}

// The screen that had the window: the terminal takes the picture over, or,
// without a terminal, the run is asked to end and told why.
class ScreenLossTest : public MachineTest {};

TEST_F(ScreenLossTest, TheTerminalTakesOverOrTheRunEnds) {
    for (bool with_terminal : {true, false}) {
        SCOPED_TRACE(with_terminal ? "with a terminal" : "without a terminal");
        in_child([this, with_terminal] {
            VirtualDisplay xvfb;
            std::string why;
            if (!xvfb.start(why)) return 77;
            setenv("DISPLAY", xvfb.name().c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            machine().text_layer_shown = false;
            graphics_start();
            std::string written;
            host::ScreenOptions options;
            if (with_terminal) {
                options.terminal.write = [&written](std::string_view bytes) { written += bytes; };
                options.terminal.size = [] { return host::TerminalSize{80, 25}; };
            }
            std::chrono::nanoseconds t{0};
            options.clock = [&t] { return t += std::chrono::seconds(1); };
            host::Screen screen(machine(), options);
            if (screen.kind() != host::ScreenKind::kWindow) return 20;
            screen.refresh();
            if (!written.empty()) return 21;  // the picture was in the window
            xvfb.stop();
            for (int i = 0; i < 50 && screen.kind() == host::ScreenKind::kWindow; ++i) {
                pollfd p{screen.window_event_fd(), POLLIN, 0};
                poll(&p, 1, 100);
                screen.take_window_events();
            }
            if (std::string(screen.window_lost_reason()) != "the connection to the X server broke") return 22;
            if (screen.window_event_fd() != -1) return 23;
            box_fill(0, 0, 100, 100);
            screen.refresh();
            if (with_terminal) {
                if (screen.kind() != host::ScreenKind::kTerminal) return 24;
                if (written.find("\x1b[?1049h") == std::string::npos) return 25;  // the picture in the terminal
                if (screen.quit_requested()) return 26;
            } else {
                if (screen.kind() != host::ScreenKind::kHeadless) return 27;
                if (!screen.quit_requested()) return 28;
            }
            return 0;
        });
    }
}

// The server ends between two of the window's calls, before it is first
// shown: showing maps it and waits for the server's answer, which SDL waited
// for for ever on the dead connection (or its write ended the process with
// SIGPIPE). The screen makes each call so that the call is left instead.
TEST(WindowLossTest, AServerThatEndsJustBeforeAShowingLeavesTheCall) {
    for (const char* manager : {"", "openbox"}) {
        if (*manager && access(("/usr/bin/" + std::string(manager)).c_str(), X_OK) != 0) continue;
        SCOPED_TRACE(*manager ? manager : "no window manager");
        in_child([manager] {
            alarm(60);
            Xlib xlib;
            VirtualDisplay xvfb;
            std::string why;
            if (!xlib.load() || !xvfb.start(why)) return 77;
            WindowManager wm;
            if (*manager && !wm.start(xlib, xvfb.name(), manager, why)) return 30;
            setenv("DISPLAY", xvfb.name().c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            auto window = host::SdlWindow::open(host::WindowOptions{});
            if (!window) return 10;
            xvfb.stop();
            if (host::x11::surviving_server_loss([&window] { window->show(corner_frame()); })) return 11;
            window->pump(nullptr);
            if (!window->lost()) return 12;
            if (std::string(window->lost_reason()) != "the connection to the X server broke") return 13;
            // Later calls are not made at all.
            if (host::x11::surviving_server_loss([&window] { window->show(corner_frame()); })) return 14;
            window.reset();
            return 0;
        });
    }
}

TEST_F(WindowTest, ScreensaverIsHeldOffOnlyWhileShown) {
    EXPECT_TRUE(SDL_IsScreenSaverEnabled());
    settle(host::compose_frame(machine()));
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
    window_->hide();
    EXPECT_TRUE(SDL_IsScreenSaverEnabled());
    EXPECT_FALSE(window_->visible());
}

TEST_F(WindowTest, KeysBecomePc98PressesAndClosingAsksToQuit) {
    pc98::Keyboard& keyboard = *machine().keyboard;
    window_->handle(key_event(SDLK_ESCAPE), &keyboard);
    ASSERT_TRUE(keyboard.byte_ready());
    EXPECT_EQ(keyboard.take_byte(), 0x1B);
    window_->handle(key_event(SDLK_RETURN), &keyboard);
    EXPECT_EQ(keyboard.take_byte(), 0x0D);
    window_->handle(key_event(SDLK_c, KMOD_LCTRL), &keyboard);
    EXPECT_EQ(keyboard.take_byte(), 0x03);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    strcpy(text.text.text, "5:");
    window_->handle(text, &keyboard);
    EXPECT_EQ(keyboard.take_byte(), '5');
    EXPECT_EQ(keyboard.take_byte(), ':');

    EXPECT_FALSE(window_->quit_requested());
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    window_->handle(close, &keyboard);
    EXPECT_TRUE(window_->quit_requested());
}

TEST(WindowKeyTable, MapsTheEditingAndFunctionKeys) {
    EXPECT_EQ(host::pc98_key_for_sdl(SDLK_PAGEDOWN), pc98::Pc98Key::kRollUp);
    EXPECT_EQ(host::pc98_key_for_sdl(SDLK_PAGEUP), pc98::Pc98Key::kRollDown);
    EXPECT_EQ(host::pc98_key_for_sdl(SDLK_F10), pc98::Pc98Key::kF10);
    EXPECT_EQ(host::pc98_key_for_sdl(SDLK_HOME), pc98::Pc98Key::kHomeClr);
    EXPECT_FALSE(host::pc98_key_for_sdl(SDLK_F11).has_value()) << "the window's own";
    EXPECT_FALSE(host::pc98_key_for_sdl(SDLK_a).has_value()) << "characters come as text";
    EXPECT_EQ(host::pc98_shift_for_sdl(KMOD_LSHIFT | KMOD_RCTRL), pc98::shift::kShift | pc98::shift::kCtrl);
    EXPECT_EQ(host::pc98_shift_for_sdl(KMOD_LALT), pc98::shift::kGrph);
}

#else

TEST(WindowTest, NeedsSdl2) { GTEST_SKIP() << "built without SDL2: no window to test"; }

#endif

}  // namespace
