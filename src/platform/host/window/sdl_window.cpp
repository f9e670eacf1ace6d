#include "platform/host/window/sdl_window.h"

#include "platform/host/window/sdl_library.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/keys/host_keys.h"
#include "platform/host/terminal/terminal.h"
#include "platform/host/window/sdl_x11.h"
#include "platform/host/window/sdl_x11_render.h"
#include "platform/host/window/window_settings.h"

namespace host {

namespace {

struct KeyMapping {
    SDL_Keycode sdl;
    HostKey key;
};

constexpr std::array<KeyMapping, 28> kKeyTable = {{
    {SDLK_ESCAPE, HostKey::kEscape},      {SDLK_RETURN, HostKey::kReturn},
    {SDLK_KP_ENTER, HostKey::kKeypadEnter}, {SDLK_BACKSPACE, HostKey::kBackspace},
    {SDLK_TAB, HostKey::kTab},            {SDLK_PAUSE, HostKey::kPause},
    {SDLK_PAGEDOWN, HostKey::kPageDown},  {SDLK_PAGEUP, HostKey::kPageUp},
    {SDLK_INSERT, HostKey::kInsert},      {SDLK_DELETE, HostKey::kDelete},
    {SDLK_UP, HostKey::kUp},              {SDLK_LEFT, HostKey::kLeft},
    {SDLK_RIGHT, HostKey::kRight},        {SDLK_DOWN, HostKey::kDown},
    {SDLK_HOME, HostKey::kHome},          {SDLK_END, HostKey::kEnd},
    {SDLK_F1, HostKey::kF1},              {SDLK_F2, HostKey::kF2},
    {SDLK_F3, HostKey::kF3},              {SDLK_F4, HostKey::kF4},
    {SDLK_F5, HostKey::kF5},              {SDLK_F6, HostKey::kF6},
    {SDLK_F7, HostKey::kF7},              {SDLK_F8, HostKey::kF8},
    {SDLK_F9, HostKey::kF9},              {SDLK_F10, HostKey::kF10},
    {SDLK_F12, HostKey::kF12},            {SDLK_PRINTSCREEN, HostKey::kPrintScreen},
}};

bool is_fullscreen_toggle(const SDL_KeyboardEvent& key) {
    if (key.keysym.sym == SDLK_F11) return true;
    bool alt = (key.keysym.mod & KMOD_ALT) != 0;
    return alt && (key.keysym.sym == SDLK_RETURN || key.keysym.sym == SDLK_KP_ENTER);
}

// Where the picture lies in a surface of `width` x `height`: scaled by whole
// surface pixels where it fits, letterboxed, centred.
SDL_Rect fit_in(int width, int height, int picture_width, int picture_height) {
    SDL_Rect r{0, 0, width, height};
    if (int64_t{width} * picture_height > int64_t{height} * picture_width) {
        r.w = static_cast<int>(int64_t{height} * picture_width / picture_height);
    } else {
        r.h = static_cast<int>(int64_t{width} * picture_height / picture_width);
    }
    r.x = (width - r.w) / 2;
    r.y = (height - r.h) / 2;
    return r;
}

int64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// One channel blended: `a` and `b` with b's weight in 256ths.
inline uint32_t blend(uint32_t a, uint32_t b, int weight) {
    return (a * static_cast<uint32_t>(256 - weight) + b * static_cast<uint32_t>(weight) + 128) >> 8;
}

// The display libraries under SDL complain on stderr about a display that is
// not there (a dead Wayland socket, no runtime folder): the terminal that
// shows the picture instead is no place for that.
bool init_video_quietly() {
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
    bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    return ok;
}

}  // namespace

std::optional<pc98::Pc98Key> pc98_key_for_sdl(int32_t sdl_keycode) {
    for (const KeyMapping& m : kKeyTable) {
        if (m.sdl == sdl_keycode) return pc98_key_for(m.key);
    }
    return std::nullopt;
}

uint8_t pc98_shift_for_sdl(uint16_t mod) {
    return pc98_shift_bits({(mod & KMOD_SHIFT) != 0, (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_CAPS) != 0});
}

std::unique_ptr<SdlWindow> SdlWindow::open(const WindowOptions& options, std::string* error) {
    auto fail = [error](const std::string& what) {
        if (error) *error = what + ": " + SDL_GetError();
        return nullptr;
    };
    if (!sdl_library_open()) return fail("SDL2 cannot be loaded");
    // The window's own surface, never a GL renderer behind it: the picture
    // changes once a second and a GL stack costs a hundred megabytes.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    // SIGINT and SIGTERM end the process as they would without SDL (or as
    // the terminal's handlers do), not as a quit event that nobody may read.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (!init_video_quietly()) return fail("no display for a window");
    // With a dead display SDL falls back to a driver that draws nowhere; a
    // window there would hide the countdown from the terminal.
    if (!video_driver_shows_a_window(SDL_GetCurrentVideoDriver(), std::getenv("SDL_VIDEODRIVER"))) {
        if (error) *error = std::string("no display for a window: only the video driver ") +
                            (SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "(none)");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    std::unique_ptr<SdlWindow> w(new SdlWindow);
    // Until the window is shown, the screensaver may run.
    SDL_EnableScreenSaver();

    int screen = options.screen >= 0 && options.screen < SDL_GetNumVideoDisplays() ? options.screen : 0;
    int width = std::max(options.width, 1), height = std::max(options.height, 1);
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(screen, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        // Shrink to the desktop with the aspect kept.
        if (width > usable.w) {
            height = height * usable.w / width;
            width = usable.w;
        }
        if (height > usable.h) {
            width = width * usable.h / height;
            height = usable.h;
        }
    }
    w->window_ = SDL_CreateWindow("VELMOX", SDL_WINDOWPOS_CENTERED_DISPLAY(screen),
                                  SDL_WINDOWPOS_CENTERED_DISPLAY(screen), width, height,
                                  SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w->window_) return fail("cannot open a window");
    w->fullscreen_when_shown_ = options.fullscreen;
    w->screen_ = screen;
    w->clock_ = options.clock;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w->window_, &info) && info.subsystem == SDL_SYSWM_X11) {
        w->x_display_ = info.info.x11.display;
        w->x_window_ = info.info.x11.window;
        w->event_fd_ = x11::connection_fd(info.info.x11.display);
        // Writing to a server that has ended raises SIGPIPE: a loss, not the end.
        connection_lost_on_broken_pipe(w->event_fd_);
        // The X events themselves, for the one SDL passes over: the window destroyed.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        x11::watch(info.info.x11.display, info.info.x11.window);
        // VELMOX_NO_XRENDER=1 draws as on a server without RENDER (the
        // fallback's test); the window's surface, as large as the window, is
        // made only then.
        if (!std::getenv("VELMOX_NO_XRENDER")) {
            w->scaled_ = x11::ScaledPicture::create(info.info.x11.display, info.info.x11.window);
        }
    }
    if (!w->scaled_ && !SDL_GetWindowSurface(w->window_)) return fail("cannot draw into the window");
    return w;
}

SdlWindow::~SdlWindow() {
    // Without its connection SDL would wait for ever on the server's answer
    // to closing the window: what SDL holds stays until the process ends.
    if (x11::loss() == x11::Loss::kServer && x_display_) return;
    scaled_.reset();
    if (window_) {
        // Destroying hides the window first; the loss may not have reached us yet.
        if (x_display_) x11::answer_unmap_wait(static_cast<Display*>(x_display_), x_window_);
        SDL_DestroyWindow(window_);
    }
    // The errors of destroying a window that is gone arrive now, while they
    // are known for what they are; SDL's end puts Xlib's handler back.
    if (x_display_) x11::sync(static_cast<Display*>(x_display_));
    SDL_EnableScreenSaver();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (x_display_) x11::unwatch();
    connection_lost_on_broken_pipe(-1);
}

std::chrono::nanoseconds SdlWindow::now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

bool SdlWindow::check_lost() {
    if (lost_ || !x_display_) return lost_;
    switch (x11::loss()) {
        case x11::Loss::kNone: return false;
        case x11::Loss::kServer: lost_reason_ = "the connection to the X server broke"; break;
        case x11::Loss::kWindow: lost_reason_ = "another program destroyed the window"; break;
    }
    lost_ = true;
    visible_ = false;
    // Nothing writes to the connection any more: a SIGPIPE now is another's.
    connection_lost_on_broken_pipe(-1);
    return true;
}

std::optional<std::chrono::nanoseconds> SdlWindow::wake_at() const {
    if (lost_ || !visible_) return std::nullopt;
    std::optional<std::chrono::nanoseconds> at;
    if (pointer_shown_) at = pointer_moved_at_ + kPointerRest;
    if (map_pending_ && (!at || map_asked_at_ + kMapPatience < *at)) at = map_asked_at_ + kMapPatience;
    return at;
}

void SdlWindow::show_pointer(bool shown) {
    pointer_shown_ = shown;
    if (shown) pointer_moved_at_ = now();
    SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

void SdlWindow::show(const Frame& frame) {
    if (check_lost() || frame.width <= 0 || frame.height <= 0) return;
    bool whole = !has_picture_ || !visible_ || frame.width != picture_.width || frame.height != picture_.height;
    FrameArea changed{std::max(frame.changed_first_column, 0), std::max(frame.changed_first_row, 0), 0, 0};
    changed.width = std::min(frame.changed_last_column, frame.width - 1) + 1 - changed.x;
    changed.height = std::min(frame.changed_last_row, frame.height - 1) + 1 - changed.y;
    std::vector<FrameArea> areas;
    if (whole) {
        picture_ = frame;
        areas.push_back(FrameArea{0, 0, frame.width, frame.height});
    } else {
        // The composer's area holds what may have changed; the server scales
        // and writes only the tiles that did.
        areas = differing_tiles(picture_, frame, changed);
        if (areas.empty()) return;
        for (const FrameArea& area : areas) {
            for (int y = area.y; y < area.y + area.height; ++y) {
                const uint8_t* from = frame.pixel(area.x, y);
                std::copy(from, from + area.width * 3,
                          &picture_.rgb[(static_cast<size_t>(y) * frame.width + area.x) * 3]);
            }
        }
    }
    has_picture_ = true;
    if (scaled_) {
        for (const FrameArea& area : areas) {
            scaled_->upload(picture_.rgb.data(), picture_.width, picture_.height,
                            {area.x, area.y, area.width, area.height});
        }
    }
    if (!visible_) {
        Display* x = static_cast<Display*>(x_display_);
        if (x) x11::answer_map_wait(x, x_window_);
        SDL_ShowWindow(window_);
        // Under a window manager the map may come later; its MapNotify tells then.
        map_pending_ = x && !x11::viewable(x, x_window_);
        map_asked_at_ = now();
        if (mapped_ns_ == 0 && !map_pending_) mapped_ns_ = monotonic_ns();
        SDL_RaiseWindow(window_);
        // A countdown on the screen must not be blanked by the screensaver.
        SDL_DisableScreenSaver();
        visible_ = true;
        // Shown for a while where the window appears, then out of the way.
        show_pointer(true);
        if (fullscreen_when_shown_ && !fullscreen_) toggle_fullscreen();
    }
    present(whole, areas);
}

void SdlWindow::present(bool whole, const std::vector<FrameArea>& areas_asked) {
    if (check_lost() || !has_picture_) return;
    // Sized as the window is now, after its last change of size: the server
    // draws into the window itself, the program into SDL's surface of it.
    SDL_Surface* surface = nullptr;
    int target_width = 0, target_height = 0;
    if (scaled_) {
        SDL_GetWindowSize(window_, &target_width, &target_height);
    } else {
        surface = SDL_GetWindowSurface(window_);
        if (!surface || surface->format->BytesPerPixel != 4) return;
        target_width = surface->w;
        target_height = surface->h;
    }
    if (target_width != surface_width_ || target_height != surface_height_) {
        whole = true;
        surface_width_ = target_width;
        surface_height_ = target_height;
    }
    const int width = picture_.width, height = picture_.height;
    SDL_Rect fit = fit_in(target_width, target_height, width, height);
    if (fit.w <= 0 || fit.h <= 0) return;
    const FrameArea everything{0, 0, width, height};
    const std::span<const FrameArea> areas = whole ? std::span(&everything, 1) : std::span(areas_asked);
    if (fit.w != taps_width_ || fit.h != taps_height_) {
        const int factor = whole_factor(width, height, fit.w, fit.h);
        column_taps_ = sharp_scale_taps(width, fit.w, factor);
        row_taps_ = sharp_scale_taps(height, fit.h, factor);
        taps_width_ = fit.w;
        taps_height_ = fit.h;
    }
    // The first scaled pixel that takes from frame pixel `frame_at` or a later one.
    auto first_showing = [](const std::vector<ScaleTap>& taps, int frame_at) {
        auto at = std::lower_bound(taps.begin(), taps.end(), frame_at,
                                   [](const ScaleTap& tap, int frame) { return tap.second < frame; });
        return static_cast<int>(at - taps.begin());
    };
    auto first_past = [](const std::vector<ScaleTap>& taps, int frame_end) {
        auto at = std::lower_bound(taps.begin(), taps.end(), frame_end,
                                   [](const ScaleTap& tap, int frame) { return tap.first < frame; });
        return static_cast<int>(at - taps.begin());
    };
    if (surface && whole) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    std::vector<SDL_Rect> drawn;
    for (const FrameArea& area : areas) {
        int left = first_showing(column_taps_, area.x), right = first_past(column_taps_, area.x + area.width);
        int top = first_showing(row_taps_, area.y), bottom = first_past(row_taps_, area.y + area.height);
        if (scaled_) {
            // One more pixel each side: the server samples at pixel centres.
            scaled_->draw({fit.x, fit.y, fit.w, fit.h}, {left - 1, top - 1, right - left + 2, bottom - top + 2},
                          target_width, target_height, whole);
        } else if (bottom > top && right > left) {
            draw_into_surface(surface, fit, left, right, top, bottom);
            drawn.push_back(SDL_Rect{fit.x + left, fit.y + top, right - left, bottom - top});
        }
    }
    if (scaled_) {
        scaled_->flush();
    } else if (whole) {
        SDL_UpdateWindowSurface(window_);
    } else if (!drawn.empty()) {
        SDL_UpdateWindowSurfaceRects(window_, drawn.data(), static_cast<int>(drawn.size()));
    }
    // Drawn into a window not yet mapped is seen by nobody; its Expose draws again.
    if (mapped_ns_ != 0) presented_ns_ = monotonic_ns();
}

void SdlWindow::draw_into_surface(SDL_Surface* surface, const SDL_Rect& fit, int left, int right, int top,
                                  int bottom) {
    const SDL_PixelFormat& f = *surface->format;
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    for (int y = top; y < bottom; ++y) {
        const ScaleTap& row = row_taps_[static_cast<size_t>(y)];
        const uint8_t* upper = picture_.pixel(0, row.first);
        const uint8_t* lower = picture_.pixel(0, row.second);
        auto* out = reinterpret_cast<uint32_t*>(pixels + static_cast<ptrdiff_t>(fit.y + y) * surface->pitch) + fit.x;
        for (int x = left; x < right; ++x) {
            const ScaleTap& column = column_taps_[static_cast<size_t>(x)];
            const uint8_t* p = upper + column.first * 3;
            uint32_t rgb[3] = {p[0], p[1], p[2]};
            if (column.weight != 0 || row.weight != 0) {
                // At a picture pixel's edge: the fraction of the next one.
                const uint8_t* q = upper + column.second * 3;
                const uint8_t* s = lower + column.first * 3;
                const uint8_t* t = lower + column.second * 3;
                for (int c = 0; c < 3; ++c) {
                    rgb[c] = blend(blend(p[c], q[c], column.weight), blend(s[c], t[c], column.weight), row.weight);
                }
            }
            out[x] = (rgb[0] << f.Rshift) | (rgb[1] << f.Gshift) | (rgb[2] << f.Bshift) | f.Amask;
        }
    }
}

void SdlWindow::hide() {
    if (check_lost() || !visible_) return;
    if (fullscreen_) toggle_fullscreen();
    if (x_display_) x11::answer_unmap_wait(static_cast<Display*>(x_display_), x_window_);
    SDL_HideWindow(window_);
    SDL_EnableScreenSaver();
    visible_ = false;
    map_pending_ = false;
}

void SdlWindow::countdown_started() {
    if (check_lost() || !visible_) return;
    if (fullscreen_when_shown_ && !fullscreen_) toggle_fullscreen();
}

void SdlWindow::toggle_fullscreen() {
    if (check_lost()) return;
    set_fullscreen(!fullscreen_);
    // Full screen starts with the pointer out of the picture; motion brings it back.
    show_pointer(!fullscreen_);
}

void SdlWindow::set_fullscreen(bool on) {
    fullscreen_ = on;
    if (on) {
        // Without a window manager that does it (a kiosk's bare X server),
        // SDL would take the window for full screen while the server keeps
        // it as it was: the window is put over the screen instead.
        own_fullscreen_ = x_display_ && !x11::window_manager_fullscreens(static_cast<Display*>(x_display_), x_window_);
        if (!own_fullscreen_) {
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
            return;
        }
        SDL_GetWindowPosition(window_, &windowed_x_, &windowed_y_);
        SDL_GetWindowSize(window_, &windowed_width_, &windowed_height_);
        // The screen it was opened on while it still lies there: X screens
        // side by side all start at 0,0, which SDL cannot tell apart.
        SDL_Rect bounds;
        SDL_Point centre{windowed_x_ + windowed_width_ / 2, windowed_y_ + windowed_height_ / 2};
        if (SDL_GetDisplayBounds(screen_, &bounds) != 0 || !SDL_PointInRect(&centre, &bounds)) {
            if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(window_), 0), &bounds) != 0) return;
        }
        SDL_SetWindowBordered(window_, SDL_FALSE);
        SDL_SetWindowPosition(window_, bounds.x, bounds.y);
        SDL_SetWindowSize(window_, bounds.w, bounds.h);
        SDL_RaiseWindow(window_);
    } else if (own_fullscreen_) {
        own_fullscreen_ = false;
        SDL_SetWindowBordered(window_, SDL_TRUE);
        SDL_SetWindowSize(window_, windowed_width_, windowed_height_);
        SDL_SetWindowPosition(window_, windowed_x_, windowed_y_);
    } else {
        SDL_SetWindowFullscreen(window_, 0);
    }
}

void SdlWindow::pump(pc98::Keyboard* keyboard) {
    if (check_lost()) return;
    // SDL asks the server about some of the events it takes (a window
    // manager's property changes) and crashes on the empty answer of a
    // connection that broke meanwhile: a round trip finds a broken one first.
    // With no event from the server there is nothing to ask about, and the
    // look into the queue finds a broken connection as well.
    if (x_display_ && x11::pending(static_cast<Display*>(x_display_)) > 0 && !check_lost()) {
        x11::sync(static_cast<Display*>(x_display_));
    }
    if (check_lost()) return;
    SDL_Event event;
    while (!check_lost() && SDL_PollEvent(&event)) handle(event, keyboard);
    if (check_lost()) return;
    if (pointer_shown_ && visible_ && now() >= pointer_moved_at_ + kPointerRest) show_pointer(false);
    if (map_pending_ && visible_ && now() >= map_asked_at_ + kMapPatience) ask_for_the_map_again();
}

void SdlWindow::ask_for_the_map_again() {
    map_asked_at_ = now();
    auto* x = static_cast<Display*>(x_display_);
    // One it took in (WM_STATE) it keeps as it chose: iconic, on another desktop.
    if (x11::managed(x, x_window_)) {
        map_pending_ = false;
        return;
    }
    x11::map(x, x_window_);
}

void SdlWindow::handle(const SDL_Event& event, pc98::Keyboard* keyboard) {
    switch (event.type) {
    case SDL_QUIT:
        quit_requested_ = true;
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) quit_requested_ = true;
        if (visible_ && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                         event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
            present(true, {});
        }
        break;
    case SDL_KEYDOWN: {
        const SDL_KeyboardEvent& key = event.key;
        if (is_fullscreen_toggle(key)) {
            if (!key.repeat) toggle_fullscreen();
            break;
        }
        if (!keyboard) break;
        uint8_t shift_bits = pc98_shift_for_sdl(key.keysym.mod);
        keyboard->set_shift_state(shift_bits);
        if (auto mapped = pc98_key_for_sdl(key.keysym.sym)) {
            keyboard->press(*mapped, shift_bits);
        } else if ((shift_bits & pc98::shift::kCtrl) && key.keysym.sym >= SDLK_a && key.keysym.sym <= SDLK_z) {
            // No text event comes with CTRL held; the letter gives its control code.
            keyboard->type_byte(static_cast<uint8_t>(key.keysym.sym), shift_bits);
        }
        break;
    }
    case SDL_KEYUP:
        if (keyboard) keyboard->set_shift_state(pc98_shift_for_sdl(event.key.keysym.mod));
        break;
    case SDL_MOUSEMOTION:
        if (visible_) show_pointer(true);
        break;
    case SDL_SYSWMEVENT: {
        if (!event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11) break;
        const XEvent& x = event.syswm.msg->msg.x11.event;
        if (x.type == DestroyNotify) {
            x11::note_destroyed(x.xdestroywindow.window);
            check_lost();
        } else if (x.type == MapNotify && !x.xmap.send_event && x.xmap.window == x_window_) {
            map_pending_ = false;
            if (mapped_ns_ == 0) mapped_ns_ = monotonic_ns();
        }
        break;
    }
    case SDL_TEXTINPUT:
        if (!keyboard) break;
        // Plain characters; the text side reads Shift-JIS, so only ASCII passes as is.
        for (const char* c = event.text.text; *c; ++c) {
            auto byte = static_cast<uint8_t>(*c);
            if (byte >= 0x20 && byte < 0x7F) keyboard->type_byte(byte, pc98_shift_for_sdl(SDL_GetModState()));
        }
        break;
    default:
        break;
    }
}

}  // namespace host
