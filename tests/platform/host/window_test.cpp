// The SDL2 window on a virtual X server: the picture that reaches the screen,
// fullscreen toggling, keys and closing. Skipped where SDL2 or Xvfb is absent.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "graphics/graphics.h"
#include "platform/host/frame.h"
#include "support/machine_fixture.h"
#include "support/virtual_display.h"

#ifdef VELMOX_HAVE_SDL
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/host/sdl_window.h"
#include "platform/pc98/keyboard.h"
#endif

namespace {

#ifdef VELMOX_HAVE_SDL

// The few Xlib calls the screenshot needs, looked up at run time: SDL itself
// loads Xlib that way, so the test binary is not linked with it.
struct Xlib {
    // The types come from the Xlib headers' own declarations, so a call through a pointer is
    // checked like a direct one. All four stay null until load() has run.
    decltype(&XGetImage) get_image = nullptr;
    decltype(&XGetWindowAttributes) get_window_attributes = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XDefaultRootWindow) root_window = nullptr;
    // Succeeds only if the library and all four symbols are found. The handle is left open,
    // because the pointers are valid only while the library stays loaded.
    bool load() {
        void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (!lib) return false;
        get_image = reinterpret_cast<decltype(get_image)>(dlsym(lib, "XGetImage"));
        get_window_attributes = reinterpret_cast<decltype(get_window_attributes)>(dlsym(lib, "XGetWindowAttributes"));
        sync = reinterpret_cast<decltype(sync)>(dlsym(lib, "XSync"));
        root_window = reinterpret_cast<decltype(root_window)>(dlsym(lib, "XDefaultRootWindow"));
        return get_image && get_window_attributes && sync && root_window;
    }
};

class WindowTest : public MachineTest {
protected:
    // The order matters: SDL reads DISPLAY and SDL_VIDEODRIVER when its video starts, so the
    // server must run and both variables be set before the window opens. A skip or a failed
    // assertion returns from here and the test body is not run, but TearDown() still is, possibly
    // with a null window_.
    void SetUp() override {
        MachineTest::SetUp();
        std::string why;
        if (!xlib_.load()) GTEST_SKIP() << "Xlib (libX11.so.6) is not installed";
        if (!xvfb_.start(why)) GTEST_SKIP() << why;
        setenv("DISPLAY", xvfb_.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        std::string error;
        window_ = host::SdlWindow::open(host::WindowOptions{640, 400}, &error);
        ASSERT_TRUE(window_) << error;
    }
    void TearDown() override {
        // The window goes first, while the server its connection leads to still runs.
        window_.reset();
        xvfb_.stop();
    }

    // Lets the X server catch up with what the window asked of it.
    void settle(const host::Frame& frame) {
        // Several rounds, because showing or resizing a window brings events back from the server,
        // and a picture drawn before they are handled may be lost or have the old size.
        for (int i = 0; i < 5; ++i) {
            window_->pump(nullptr);
            window_->show(frame);
        }
        SDL_SysWMinfo info;
        // SDL_GetWindowWMInfo() fails unless the caller has filled in the version.
        SDL_VERSION(&info.version);
        // XSync waits until the server has processed every request sent so far; False keeps the
        // queued events for SDL to read.
        if (SDL_GetWindowWMInfo(window_->sdl_window(), &info)) xlib_.sync(info.info.x11.display, False);
    }

    // What the X server has in the window, as a frame.
    host::Frame screenshot() {
        host::Frame shot;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        // Failure gives an empty frame, which the callers' check of the width turns into a test
        // failure.
        if (!SDL_GetWindowWMInfo(window_->sdl_window(), &info) || info.subsystem != SDL_SYSWM_X11) return shot;
        Display* x = info.info.x11.display;
        XWindowAttributes attributes;
        xlib_.get_window_attributes(x, info.info.x11.window, &attributes);
        // XGetImage wants the whole rectangle on the screen, or the server answers with an error.
        // Tests that enlarge the window therefore move it to 0,0 first.
        XImage* image = xlib_.get_image(x, info.info.x11.window, 0, 0, attributes.width, attributes.height, AllPlanes,
                                  ZPixmap);
        if (!image) return shot;
        shot.width = attributes.width;
        shot.height = attributes.height;
        shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
        for (int y = 0; y < shot.height; ++y) {
            for (int x0 = 0; x0 < shot.width; ++x0) {
                // XGetPixel and XDestroyImage are macros that call through the image's own
                // function pointers, so they need no lookup in Xlib.
                unsigned long p = XGetPixel(image, x0, y);
                uint8_t* out = &shot.rgb[(static_cast<size_t>(y) * shot.width + x0) * 3];
                // The fixed shifts rely on a visual with 8 bits a channel and red on top: 0x0000FF
                // becomes 0, 0, 255.
                out[0] = static_cast<uint8_t>((p & image->red_mask) >> 16);
                out[1] = static_cast<uint8_t>((p & image->green_mask) >> 8);
                out[2] = static_cast<uint8_t>(p & image->blue_mask);
            }
        }
        XDestroyImage(image);
        return shot;
    }

    Xlib xlib_;
    VirtualDisplay xvfb_;
    // Declared after xvfb_, so that it is also destroyed before it.
    std::unique_ptr<host::SdlWindow> window_;
};

TEST_F(WindowTest, ShowsTheFramePixelForPixel) {
    // Leaves the graphics picture alone in the frame.
    machine().text_layer_shown = false;
    graphics_start();
    grcg_set_colour(kGrcgReadModifyWrite, 1);
    box_fill(0, 0, 639, 399);
    grcg_set_colour(kGrcgReadModifyWrite, 7);
    box_fill(100, 50, 300, 200);
    grcg_set_colour(kGrcgReadModifyWrite, 10);
    // The corners come lower right first, at the very last pixel of the screen.
    box_fill(639, 399, 630, 390);
    grcg_off();
    host::Frame frame = host::compose_frame(machine());

    settle(frame);
    ASSERT_TRUE(window_->visible());
    host::Frame shot = screenshot();
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 400);
    // Counts differing channels, not pixels, so a bad picture gives one failure instead of up to
    // 768,000.
    int wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            for (int c = 0; c < 3; ++c) wrong += shot.pixel(x, y)[c] != frame.pixel(x, y)[c];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(shot.pixel(200, 100)[0], 255) << "white box";
    EXPECT_EQ(shot.pixel(10, 10)[2], 255) << "blue background";
    if (wrong) host::write_png(shot, testing::TempDir() + "velmox_window_shot.png");
}

TEST_F(WindowTest, AChangedAreaAloneIsDrawnAgainAndTheWholeStillMatches) {
    machine().text_layer_shown = false;
    graphics_start();
    // One composer serves the whole test, since a changed area only has meaning against its
    // previous update.
    host::FrameComposer composer;
    settle(composer.update(machine()));
    SDL_SetWindowPosition(window_->sdl_window(), 0, 0);
    // The width limits the scale: 1000 / 640 = 1.5625 against 700 / 400 = 1.75. The picture is 400
    // * 1.5625 = 625 rows high, and the 75 left over split into 37 above and 38 below.
    SDL_SetWindowSize(window_->sdl_window(), 1000, 700);  // scaled by a fraction, letterboxed
    settle(composer.update(machine()));
    grcg_set_colour(kGrcgReadModifyWrite, 7);
    box_fill(480, 272, 639, 399);  // the seconds' corner
    grcg_off();
    const host::Frame& changed = composer.update(machine());
    // The box covers rows 272 to 399, a difference of 127; a whole frame would give 399.
    ASSERT_LT(changed.changed_last_row - changed.changed_first_row, 399) << "an update, not a whole frame";
    // Shown before the next update(), so that the partial frame itself has to reach the window.
    window_->show(changed);
    settle(composer.update(machine()));
    host::Frame shot = screenshot();
    ASSERT_EQ(shot.width, 1000);
    host::Frame whole = host::compose_frame(machine());
    // 1000 x 625 at rows 37..661: the nearest frame pixel of each.
    int wrong = 0;
    // The division rounds down: column 999 takes frame column 639, and row 624, on screen row 661,
    // takes frame row 399. Red alone is compared, which is 255 in the white box.
    for (int y = 0; y < 625; ++y)
        for (int x = 0; x < 1000; ++x)
            wrong += shot.pixel(x, 37 + y)[0] != whole.pixel(x * 640 / 1000, y * 400 / 625)[0];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(shot.pixel(999, 661)[0], 255) << "white corner";
    EXPECT_EQ(shot.pixel(500, 30)[0], 0) << "black bar above";
}

TEST_F(WindowTest, KeepsTheAspectInAWideWindow) {
    host::Frame frame;
    frame.width = 640;
    frame.height = 400;
    // All white, so black in the screenshot can only come from the bars.
    frame.rgb.assign(640 * 400 * 3, 255);
    settle(frame);
    SDL_SetWindowPosition(window_->sdl_window(), 0, 0);
    // The height holds the scale at 1, so the picture keeps its 640 columns, 160 to 799, with a
    // bar of 160 on each side.
    SDL_SetWindowSize(window_->sdl_window(), 960, 400);
    settle(frame);
    host::Frame shot = screenshot();
    ASSERT_EQ(shot.width, 960);
    EXPECT_EQ(shot.pixel(10, 200)[0], 0) << "black bar at the left";
    EXPECT_EQ(shot.pixel(480, 200)[0], 255) << "picture in the middle";
    EXPECT_EQ(shot.pixel(950, 200)[0], 0) << "black bar at the right";
}

// The event goes straight to handle(), past SDL's queue, so the tests need no keyboard focus.
// Fields not set here are zero.
SDL_Event key_event(SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

// Either shortcut undoes the other's work, and both must do without a keyboard, which is null
// here.
TEST_F(WindowTest, FullscreenTogglesOnAltEnterAndF11) {
    settle(host::compose_frame(machine()));
    window_->handle(key_event(SDLK_RETURN, KMOD_LALT), nullptr);
    EXPECT_TRUE(window_->fullscreen());
    // This flag contains the plain fullscreen bit too, so the check below for false demands that
    // both are clear.
    EXPECT_TRUE(SDL_GetWindowFlags(window_->sdl_window()) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    window_->handle(key_event(SDLK_F11), nullptr);
    EXPECT_FALSE(window_->fullscreen());
    EXPECT_FALSE(SDL_GetWindowFlags(window_->sdl_window()) & SDL_WINDOW_FULLSCREEN_DESKTOP);
}

TEST_F(WindowTest, ScreensaverIsHeldOffOnlyWhileShown) {
    // SDL2 by default disables the screen saver when video starts, so an opened but unshown window
    // must already have it enabled.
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
    // Ctrl with a letter has to be handled from the key press, as the control code: 'C' is 0x43,
    // and its low five bits are 0x03.
    window_->handle(key_event(SDLK_c, KMOD_LCTRL), &keyboard);
    EXPECT_EQ(keyboard.take_byte(), 0x03);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    // One text event may carry several characters; each becomes a byte, in order.
    strcpy(text.text.text, "5:");
    window_->handle(text, &keyboard);
    EXPECT_EQ(keyboard.take_byte(), '5');
    EXPECT_EQ(keyboard.take_byte(), ':');

    EXPECT_FALSE(window_->quit_requested());
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    // Closing only records the request, which is read back through quit_requested().
    window_->handle(close, &keyboard);
    EXPECT_TRUE(window_->quit_requested());
}

// Needs no display, as the mappings are plain functions. The PC-98 names tell which way the text
// rolls, so Page Down is Roll Up.
TEST(WindowKeyTable, MapsTheEditingAndFunctionKeys) {
    EXPECT_EQ(host::pc98_key_for_sdl(SDLK_PAGEDOWN), pc98::Pc98Key::kRollUp);
    EXPECT_EQ(host::pc98_key_for_sdl(SDLK_PAGEUP), pc98::Pc98Key::kRollDown);
    EXPECT_EQ(host::pc98_key_for_sdl(SDLK_F10), pc98::Pc98Key::kF10);
    EXPECT_EQ(host::pc98_key_for_sdl(SDLK_HOME), pc98::Pc98Key::kHomeClr);
    EXPECT_FALSE(host::pc98_key_for_sdl(SDLK_F11).has_value()) << "the window's own";
    EXPECT_FALSE(host::pc98_key_for_sdl(SDLK_a).has_value()) << "characters come as text";
    // Left and right modifiers fold into one PC-98 shift bit each.
    EXPECT_EQ(host::pc98_shift_for_sdl(KMOD_LSHIFT | KMOD_RCTRL), pc98::shift::kShift | pc98::shift::kCtrl);
    EXPECT_EQ(host::pc98_shift_for_sdl(KMOD_LALT), pc98::shift::kGrph);
}

#else

// Keeps the suite in the report as skipped instead of letting it vanish.
TEST(WindowTest, NeedsSdl2) { GTEST_SKIP() << "built without SDL2: no window to test"; }

#endif

}  // namespace
