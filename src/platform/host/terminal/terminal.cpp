#include "platform/host/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/host/terminal/line_reader.h"
#include "platform/msdos/dos.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/board.h"

namespace host {

using pc98::Pc98Key;

// --- key parser --------------------------------------------------------------------

namespace {

constexpr char kEsc = 0x1B;
constexpr size_t kLongestSequence = 16;
// No key number or modifier has more digits; a longer one only has to stay
// a number that matches nothing.
constexpr int kLargestParameter = 9999;

TerminalKey key(Pc98Key k, uint8_t shift_bits = 0) { return TerminalKey{true, k, 0, shift_bits}; }
TerminalKey character(uint8_t b) { return TerminalKey{false, Pc98Key::kEsc, b, 0}; }

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl). Alt stands for GRPH.
uint8_t shift_bits_of(int modifier) {
    if (modifier < 2 || modifier > 16) return 0;
    int m = modifier - 1;
    uint8_t bits = 0;
    if (m & 1) bits |= pc98::shift::kShift;
    if (m & 2) bits |= pc98::shift::kGrph;
    if (m & 4) bits |= pc98::shift::kCtrl;
    return bits;
}

Pc98Key function_key(int i) { return static_cast<Pc98Key>(static_cast<int>(Pc98Key::kF1) + i); }

}  // namespace

void KeyParser::plain_byte(uint8_t b, std::vector<TerminalKey>& out) {
    switch (b) {
        case 0x0D:
        case 0x0A: out.push_back(key(Pc98Key::kReturn)); return;
        case 0x7F:
        case 0x08: out.push_back(key(Pc98Key::kBackspace)); return;
        case 0x09: out.push_back(key(Pc98Key::kTab)); return;
        default: break;
    }
    // Other control bytes (Ctrl-C among them) are typed as they are; text
    // comes as UTF-8 and goes to the machine as Shift-JIS.
    for (char c : to_sjis_.feed(b)) out.push_back(character(static_cast<uint8_t>(c)));
}

void KeyParser::sequence(char introducer, std::string_view params, char final_byte, std::vector<TerminalKey>& out) {
    int numbers[2] = {0, 0};
    int count = 0;
    for (char c : params) {
        if (c >= '0' && c <= '9') {
            if (count == 0) count = 1;
            int& n = numbers[count - 1];
            n = std::min(kLargestParameter + 1, n * 10 + (c - '0'));
        } else if (c == ';' && count < 2) {
            count = count == 0 ? 2 : count + 1;
        } else {
            return;  // a private or unknown form: dropped
        }
    }
    // "ESC [ 1 ; 5 D": the modifier is the second number; "ESC [ 15 ; 2 ~" too.
    uint8_t bits = shift_bits_of(count >= 2 ? numbers[1] : 0);
    if (introducer == '[' && params.size() == 1 && params[0] == '[') return;  // handled by the caller
    switch (final_byte) {
        case 'A': out.push_back(key(Pc98Key::kUp, bits)); return;
        case 'B': out.push_back(key(Pc98Key::kDown, bits)); return;
        case 'C': out.push_back(key(Pc98Key::kRight, bits)); return;
        case 'D': out.push_back(key(Pc98Key::kLeft, bits)); return;
        case 'H': out.push_back(key(Pc98Key::kHomeClr, bits)); return;
        case 'Z': out.push_back(key(Pc98Key::kTab, pc98::shift::kShift)); return;
        case 'P':
        case 'Q':
        case 'R':
        case 'S': out.push_back(key(function_key(final_byte - 'P'), bits)); return;
        case '~': break;
        default: return;  // End and the rest have no PC-9801 key here
    }
    if (introducer != '[') return;
    int n = numbers[0];
    switch (n) {
        case 1:
        case 7: out.push_back(key(Pc98Key::kHomeClr, bits)); return;
        case 2: out.push_back(key(Pc98Key::kIns, bits)); return;
        case 3: out.push_back(key(Pc98Key::kDel, bits)); return;
        case 5: out.push_back(key(Pc98Key::kRollUp, bits)); return;
        case 6: out.push_back(key(Pc98Key::kRollDown, bits)); return;
        case 11: case 12: case 13: case 14: case 15:
            out.push_back(key(function_key(n - 11), bits));
            return;
        case 17: case 18: case 19: case 20: case 21:
            out.push_back(key(function_key(n - 12), bits));
            return;
        default: return;
    }
}

void KeyParser::parse(std::vector<TerminalKey>& out, bool timed_out) {
    while (!pending_.empty()) {
        if (pending_[0] != kEsc) {
            plain_byte(static_cast<uint8_t>(pending_[0]), out);
            pending_.erase(0, 1);
            continue;
        }
        if (pending_.size() == 1) {
            if (!timed_out) return;
            out.push_back(key(Pc98Key::kEsc));
            pending_.clear();
            return;
        }
        char introducer = pending_[1];
        if (introducer != '[' && introducer != 'O') {
            // ESC then another key (or another ESC): the first is a lone ESC.
            out.push_back(key(Pc98Key::kEsc));
            pending_.erase(0, 1);
            continue;
        }
        // The Linux console's F1-F5: ESC [ [ A..E.
        if (introducer == '[' && pending_.size() >= 3 && pending_[2] == '[') {
            if (pending_.size() < 4) {
                if (!timed_out) return;
            } else {
                char f = pending_[3];
                if (f >= 'A' && f <= 'E') out.push_back(key(function_key(f - 'A')));
                pending_.erase(0, 4);
                continue;
            }
        }
        size_t end = 2;
        while (end < pending_.size() && !(pending_[end] >= 0x40 && pending_[end] <= 0x7E)) ++end;
        if (end < pending_.size()) {
            sequence(introducer, std::string_view(pending_).substr(2, end - 2), pending_[end], out);
            pending_.erase(0, end + 1);
            continue;
        }
        if (timed_out || pending_.size() > kLongestSequence) {
            // Not a sequence after all: ESC, then the bytes as typed.
            out.push_back(key(Pc98Key::kEsc));
            pending_.erase(0, 1);
            continue;
        }
        return;
    }
}

std::vector<TerminalKey> KeyParser::feed(std::string_view bytes, int64_t now_ms) {
    std::vector<TerminalKey> out;
    pending_.append(bytes);
    size_t before = pending_.size();
    bool was_pending = before > bytes.size();
    parse(out, false);
    // What waits now is a new escape unless it is the old one, untouched.
    bool consumed = pending_.size() < before;
    if (!pending_.empty() && (!was_pending || consumed)) escape_at_ms_ = now_ms;
    return out;
}

std::vector<TerminalKey> KeyParser::expire(int64_t now_ms) {
    std::vector<TerminalKey> out;
    if (!pending_.empty() && now_ms >= escape_at_ms_ + kLoneEscapeMs) parse(out, true);
    return out;
}

// --- restoring the terminal on every way out ------------------------------------

namespace {

// What the handlers need, kept where a signal handler may read it.
struct Saved {
    int fd = -1;
    termios original{};
    termios raw_modes{};
    std::atomic<bool> raw{false};
    // Raw mode asked for while the process was not in the terminal's
    // foreground: entered once it is (setting modes from the background
    // stops the process with SIGTTOU).
    std::atomic<bool> raw_wanted{false};
    std::atomic<bool> alternate{false};
    std::atomic<bool> cursor_hidden{false};
};
Saved saved;
std::atomic<bool> resized{false};
// Counts SIGWINCH: the size is asked of the terminal only after a change.
std::atomic<unsigned> resize_generation{0};
std::atomic<bool> resumed{false};
bool handlers_installed = false;

// Every signal whose default action ends the process (SIGKILL aside, which
// cannot be caught).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                                  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
                                  SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS, SIGSTKFLT};

void write_all(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s += w;
        n -= static_cast<size_t>(w);
    }
}

// The process group in the terminal's foreground is this one's (or the
// terminal has no job control). Async-signal-safe.
bool in_foreground(int fd) {
    pid_t group = tcgetpgrp(fd);
    return group < 0 || group == getpgrp();
}

// Async-signal-safe: only write(), tcgetpgrp() and tcsetattr(). In the
// background the modes are the shell's to keep.
void restore_terminal_state() {
    if (saved.fd < 0) return;
    if (saved.cursor_hidden.exchange(false)) write_all(saved.fd, "\x1B[?25h", 6);
    if (saved.alternate.exchange(false)) write_all(saved.fd, "\x1B[?1049l", 8);
    if (saved.raw.exchange(false) && in_foreground(saved.fd)) tcsetattr(saved.fd, TCSAFLUSH, &saved.original);
}

// The set of just `sig`, for unblocking it while its handler runs.
sigset_t only(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

void on_ending_signal(int sig) {
    int saved_errno = errno;
    restore_terminal_state();
    // The default action now: the process ends as the signal meant.
    signal(sig, SIG_DFL);
    const sigset_t just_this = only(sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(sig);
    errno = saved_errno;
}

// The window's X connection: a SIGPIPE while its server has hung up is that
// connection's loss, which the window notes from the failed write.
std::atomic<int> connection_lost_on_pipe{-1};

// Async-signal-safe: only poll() besides what on_ending_signal does.
void on_broken_pipe(int sig) {
    int saved_errno = errno;
    int fd = connection_lost_on_pipe.load();
    if (fd >= 0) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0) {
            errno = saved_errno;
            return;  // the write fails with EPIPE instead
        }
    }
    errno = saved_errno;
    on_ending_signal(sig);
}

void on_stop_signal(int sig) {
    int saved_errno = errno;
    bool was_raw = saved.raw, was_alternate = saved.alternate, was_hidden = saved.cursor_hidden;
    // The shell gets its terminal as it gave it, before the process stops.
    restore_terminal_state();
    struct sigaction dfl{}, ours{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, &ours);
    const sigset_t just_this = only(sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(sig);
    // Continued (or never stopped, in a group without a shell to go back to).
    sigprocmask(SIG_BLOCK, &just_this, nullptr);
    sigaction(sig, &ours, nullptr);
    if (saved.fd >= 0) {
        // Continued in the background (bg): raw mode waits for the foreground.
        if (was_raw && in_foreground(saved.fd) && tcsetattr(saved.fd, TCSAFLUSH, &saved.raw_modes) == 0) {
            saved.raw = true;
        }
        if (was_alternate) {
            saved.alternate = true;
            write_all(saved.fd, "\x1B[?1049h", 8);
        }
        if (was_hidden) {
            saved.cursor_hidden = true;
            write_all(saved.fd, "\x1B[?25l", 6);
        }
    }
    resumed = true;
    errno = saved_errno;
}

void on_resize(int) {
    resized = true;
    resize_generation.fetch_add(1);
}

// Stays in place (no SA_RESETHAND): each lost connection's write raises one.
void install_broken_pipe_handler() {
    static bool installed = false;
    if (installed) return;
    struct sigaction before{};
    if (sigaction(SIGPIPE, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return;
    installed = true;
    struct sigaction pipe{};
    pipe.sa_handler = on_broken_pipe;
    sigemptyset(&pipe.sa_mask);
    pipe.sa_flags = SA_NODEFER;
    sigaction(SIGPIPE, &pipe, nullptr);
}

void install_handlers() {
    if (handlers_installed) return;
    handlers_installed = true;
    struct sigaction sa{};
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : kEndingSignals) {
        if (sig == SIGPIPE) continue;  // its own handler, below
        // A signal the caller chose to ignore (nohup, a shell's trap) stays ignored.
        struct sigaction before{};
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    install_broken_pipe_handler();
    struct sigaction stop{};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    struct sigaction before{};
    if (sigaction(SIGTSTP, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(SIGTSTP, &stop, nullptr);
    struct sigaction winch{};
    winch.sa_handler = on_resize;
    sigemptyset(&winch.sa_mask);
    winch.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &winch, nullptr);
    std::atexit(restore_terminal_state);
}

int64_t host_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void connection_lost_on_broken_pipe(int fd) {
    connection_lost_on_pipe = fd;
    if (fd >= 0) install_broken_pipe_handler();
}

Terminal::Terminal() {
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0 && !isatty(fd_)) {
        ::close(fd_);
        fd_ = -1;
    }
}

Terminal::~Terminal() {
    restore();
    if (fd_ >= 0) {
        if (saved.fd == fd_) saved.fd = -1;
        ::close(fd_);
    }
}

void Terminal::enter_raw_mode() {
    if (!present() || saved.raw) return;
    saved.fd = fd_;
    install_handlers();
    saved.raw_wanted = true;
    if (!in_foreground()) return;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return;
    saved.original = t;
    t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    saved.raw_modes = t;
    saved.raw = true;
    if (tcsetattr(fd_, TCSAFLUSH, &t) != 0) saved.raw = false;
}

void Terminal::enter_alternate_screen() {
    if (!present() || plain_ || saved.alternate) return;
    saved.fd = fd_;
    install_handlers();
    saved.alternate = true;
    write("\x1B[?1049h");
}

void Terminal::leave_alternate_screen() {
    if (!present() || !saved.alternate.exchange(false)) return;
    write("\x1B[?1049l");
}

void Terminal::show_cursor(bool shown) {
    if (!present() || plain_) return;
    if (!shown) {
        saved.fd = fd_;
        install_handlers();
        saved.cursor_hidden = true;
        write("\x1B[?25l");
    } else if (saved.cursor_hidden.exchange(false)) {
        write("\x1B[?25h");
    }
}

void Terminal::restore() {
    if (present() && saved.fd == fd_) restore_terminal_state();
}

void Terminal::write(std::string_view bytes) {
    if (present()) write_all(fd_, bytes.data(), bytes.size());
}

Terminal::Size Terminal::size() const {
    unsigned generation = resize_generation.load();
    // Without the SIGWINCH handler a change would go unnoticed: ask each time.
    if (size_known_ && handlers_installed && generation == size_generation_) return size_;
    Size s;
    winsize w{};
    if (present() && ioctl(fd_, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0) {
        s.columns = w.ws_col;
        s.rows = w.ws_row;
    }
    size_ = s;
    size_known_ = true;
    size_generation_ = generation;
    return s;
}

bool Terminal::in_foreground() const { return present() && host::in_foreground(fd_); }

bool Terminal::follow_foreground() {
    if (!in_foreground()) return false;
    if (saved.raw_wanted && !saved.raw) {
        enter_raw_mode();
        // The shell drew on the terminal meanwhile.
        if (saved.raw) resumed = true;
    }
    return true;
}

bool Terminal::take_resized() { return resized.exchange(false); }

bool Terminal::take_resumed() { return resumed.exchange(false); }

std::vector<TerminalKey> Terminal::read_keys(int timeout_ms) {
    if (!present()) return {};
    // The keys typed while another job has the terminal are that job's (a
    // read from the background stops the process with SIGTTIN).
    if (!in_foreground()) return parser_.expire(host_ms());
    int64_t deadline = parser_.deadline_ms();
    if (deadline >= 0) {
        int64_t left = deadline - host_ms();
        if (left < timeout_ms) timeout_ms = static_cast<int>(left < 0 ? 0 : left);
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) {
        char buf[256];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) return parser_.feed(std::string_view(buf, static_cast<size_t>(n)), host_ms());
    }
    return parser_.expire(host_ms());
}

// --- the glue to the machine ----------------------------------------------------------

namespace {

// Standard input that is not the terminal: lines for the prompts.
class StdinLines {
public:
    // `paced`: input that may never end (a pipe, a device) is taken as a
    // keyboard is typed on, a look at it (a read or a line) each time the
    // machine waits; the rest stays in the pipe, whose writer then waits.
    // A program that polls the keyboard in a loop would otherwise find a key
    // at every poll and never let time pass.
    explicit StdinLines(bool paced) : paced_(paced) {}
    // The machine waited: the next look may come.
    void machine_waited() { turn_ = true; }
    pc98::Keyboard::LineStatus next(std::string& line) {
        wanted_ = true;
        if (paced_ && !turn_) return pc98::Keyboard::LineStatus::kNotYet;
        turn_ = false;
        // One read per look at most: input that never ends a line must not
        // keep the machine from its terminal keys and timer.
        for (int reads = 0;; ++reads) {
            switch (reader_.take(line)) {
                case LineReader::Next::kLine:
                    wanted_ = false;
                    return pc98::Keyboard::LineStatus::kLine;
                case LineReader::Next::kEnded: return pc98::Keyboard::LineStatus::kEnded;
                case LineReader::Next::kNotYet: break;
            }
            if (reads == 1 || !read_some(0)) return pc98::Keyboard::LineStatus::kNotYet;
        }
    }
    bool wanted() const { return wanted_ && !reader_.ended(); }
    // Reads what is there within `timeout_ms`; true when something changed.
    bool read_some(int timeout_ms) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) return false;
            reader_.end();
            return true;
        }
        if (n == 0) {
            reader_.end();
            return true;
        }
        reader_.feed(std::string_view(buf, static_cast<size_t>(n)));
        return true;
    }
    // A line is complete (or the input over): the program can take it.
    bool line_ready() const { return reader_.line_ready() || reader_.ended(); }
    bool paced() const { return paced_; }

private:
    LineReader reader_;
    bool wanted_ = false;
    bool paced_;
    bool turn_ = true;
};

void deliver(pc98::Keyboard& keyboard, const std::vector<TerminalKey>& keys) {
    for (const TerminalKey& k : keys) {
        if (k.is_key) {
            keyboard.press(k.key, k.shift_bits);
        } else {
            keyboard.type_byte(k.byte, k.shift_bits);
        }
    }
}

}  // namespace

StdinKind stdin_kind(int fd) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return StdinKind::kNothing;
    if (isatty(fd)) return StdinKind::kTerminal;
    // Some shells give a pipeline a socket pair.
    if (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode)) return StdinKind::kPipeOrFile;
    return StdinKind::kNothing;
}

void connect_terminal(pc98::Machine& machine, Terminal& terminal, std::function<OtherWake()> other,
                      TerminalRoles roles) {
    auto to_utf8 = std::make_shared<SjisToUtf8>();
    msdos::Dos* dos = msdos::installed_dos();
    bool stdout_is_screen = dos && !dos->stdout_redirected;
    Terminal* t = &terminal;
    auto in_window = std::make_shared<std::function<bool()>>(std::move(roles.text_in_window));
    auto text_in_window = [in_window] { return *in_window && (*in_window)(); };
    if (machine.console) {
        machine.console->host_output = [to_utf8, t, stdout_is_screen, text_in_window](uint8_t byte) {
            // Fed all the same: a character split by the window's loss comes out whole.
            std::string text = to_utf8->feed(byte);
            if (text.empty() || text_in_window()) return;
            if (t->present()) {
                t->write(text);
            } else if (stdout_is_screen) {
                write_all(STDOUT_FILENO, text.data(), text.size());
            }
        };
        machine.console->host_cursor = [t, text_in_window](bool shown) {
            if (!text_in_window()) t->show_cursor(shown);
        };
    }

    pc98::Keyboard* keyboard = machine.keyboard;
    std::shared_ptr<StdinLines> lines;
    StdinKind input = stdin_kind(STDIN_FILENO);
    if (keyboard) {
        keyboard->host_input = keyboard->host_input || terminal.present();
        if (input == StdinKind::kPipeOrFile || (input == StdinKind::kNothing && !roles.window_keyboard)) {
            struct stat st{};
            bool file = fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
            lines = std::make_shared<StdinLines>(!file);
            keyboard->line_source = [lines](std::string& line) { return lines->next(line); };
            machine.idle_observers.push_back([lines] { lines->machine_waited(); });
        }
    }

    pc98::Machine* m = &machine;
    machine.host_wait = [m, t, keyboard, lines, other = std::move(other)](uint64_t deadline_tick) {
        // Rounded up: a wake before the deadline would only wait again.
        int timeout_ms = static_cast<int>((m->host_ns_until(deadline_tick) + 999999) / 1000000);
        bool watch_lines = lines && lines->wanted();
        if (watch_lines) {
            // Standard input first, then the terminal, so that input that
            // never ends a line leaves the keys working.
            bool progressed = lines->read_some(0);
            // A line for a program that waits for one is taken now; one that
            // polls the keyboard gets the next line as time passes.
            if (lines->line_ready() && (!lines->paced() || (keyboard && keyboard->waiting_for_key()))) return;
            watch_lines = lines->wanted();
            // Input that came and made no line (one longer than any answer,
            // being dropped): a file is read on at once, a pipe at the next wait.
            if (progressed && lines->paced()) {
                watch_lines = false;
            } else if (progressed) {
                timeout_ms = 0;
            }
        }
        OtherWake also = other ? other() : OtherWake{};
        if (also.by_ms >= 0) timeout_ms = static_cast<int>(std::clamp<int64_t>(also.by_ms - host_ms(), 0, timeout_ms));
        // A lone ESC typed in the terminal is told by the time after it.
        if (int64_t escape_ms = t->parser().deadline_ms(); escape_ms >= 0) {
            timeout_ms = static_cast<int>(std::clamp<int64_t>(escape_ms - host_ms(), 0, timeout_ms));
        }
        pollfd fds[3];
        nfds_t count = 0;
        if (t->follow_foreground()) fds[count++] = {t->fd(), POLLIN, 0};
        if (watch_lines) fds[count++] = {STDIN_FILENO, POLLIN, 0};
        if (also.fd >= 0) fds[count++] = {also.fd, POLLIN, 0};
        if (count > 0 || timeout_ms > 0) ::poll(count > 0 ? fds : nullptr, count, timeout_ms);
        if (watch_lines) lines->read_some(0);
        if (!t->present()) return;
        std::vector<TerminalKey> keys = t->read_keys(0);
        if (keyboard) deliver(*keyboard, keys);
    };
}

}  // namespace host
