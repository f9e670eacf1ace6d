// The host side of the console: Shift-JIS to UTF-8 for the terminal, the
// terminal's key sequences to PC-9801 keys, and the terminal put back as it
// was on every way out (checked on a pseudo-terminal in a child process).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/text/sjis.h"
#include "platform/host/terminal/terminal.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/keyboard.h"
#include "platform/assembly.h"
#include "platform/pc98/board.h"
#include "support/case_name.h"
#include "support/child_process.h"
#include "support/machine_fixture.h"

namespace {

using case_print::PrintTo;

using host::KeyParser;
using host::TerminalKey;
using pc98::Pc98Key;
namespace shift = pc98::shift;

// --- Shift-JIS to UTF-8 ----------------------------------------------------------------

TEST(SjisTest, ThePromptComesOutAsUtf8) {
    const std::string prompt_sjis =
        "\x82\xC7\x82\xEA\x82\xBE\x82\xAF\x8C\x76\x91\xAA\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81\x48"
        "[mm[:ss...]] ([Ret]\x82\xC5\x8F\x49\x97\xB9) >";
    EXPECT_EQ(host::sjis_to_utf8(prompt_sjis), "どれだけ計測しますか？[mm[:ss...]] ([Ret]で終了) >");
    EXPECT_EQ(host::utf8_to_sjis("どれだけ計測しますか？[mm[:ss...]] ([Ret]で終了) >"), prompt_sjis);
}

TEST(SjisTest, HalfWidthKatakanaBackslashAndNecCharacters) {
    EXPECT_EQ(host::sjis_to_utf8("\xB6\xB3\xDD\xC4"), "ｶｳﾝﾄ");
    EXPECT_EQ(host::sjis_to_utf8("C:\\VELMOX"), "C:\\VELMOX");
    EXPECT_EQ(host::sjis_to_utf8("\x87\x40"), "①");
}

TEST(SjisTest, ACharacterSplitAcrossWritesComesOutWhole) {
    host::SjisToUtf8 c;
    EXPECT_EQ(c.feed(uint8_t{0x8C}), "");
    EXPECT_EQ(c.feed(uint8_t{0x76}), "計");
    EXPECT_EQ(c.feed(uint8_t{'a'}), "a");
}

TEST(SjisTest, BrokenBytesBecomeReplacementsAndTheNextByteSurvives) {
    // A lead byte followed by a control byte: the control byte still acts.
    EXPECT_EQ(host::sjis_to_utf8("\x82\r\n"), "\xEF\xBF\xBD\r\n");
    EXPECT_EQ(host::sjis_to_utf8(std::string("\x82\x1B[>5h", 6)), "\xEF\xBF\xBD\x1B[>5h");
    EXPECT_EQ(host::sjis_to_utf8("\x80"), "\xEF\xBF\xBD");
}

TEST(SjisTest, Utf8InputWithoutAShiftJisFormIsDropped) {
    EXPECT_EQ(host::utf8_to_sjis("a😀b"), "ab");
    EXPECT_EQ(host::utf8_to_sjis("あ"), "\x82\xA0");
}

// --- terminal keys ------------------------------------------------------------------------

TerminalKey key(Pc98Key k, uint8_t bits = 0) { return TerminalKey{true, k, 0, bits}; }
TerminalKey ch(uint8_t b) { return TerminalKey{false, Pc98Key::kEsc, b, 0}; }

struct SequenceCase {
    const char* name;
    const char* bytes;
    std::vector<TerminalKey> keys;
};

class KeySequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(KeySequenceTest, ParsesAtOnceWithoutWaitingForTheEscapeTimeout) {
    KeyParser p;
    EXPECT_EQ(p.feed(GetParam().bytes, 1000), GetParam().keys);
    EXPECT_EQ(p.deadline_ms(), -1) << "nothing may be left waiting";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeySequenceTest,
    ::testing::Values(
        SequenceCase{"Return", "\r", {key(Pc98Key::kReturn)}},
        SequenceCase{"Backspace", "\x7F", {key(Pc98Key::kBackspace)}},
        SequenceCase{"TextAndCtrlC", "5\x03", {ch('5'), ch(0x03)}},
        SequenceCase{"Utf8TextAsShiftJis", "あ", {ch(0x82), ch(0xA0)}},
        SequenceCase{"Up", "\x1B[A", {key(Pc98Key::kUp)}},
        SequenceCase{"UpApplicationMode", "\x1BOA", {key(Pc98Key::kUp)}},
        SequenceCase{"CtrlLeft", "\x1B[1;5D", {key(Pc98Key::kLeft, shift::kCtrl)}},
        SequenceCase{"ShiftCtrlLeft", "\x1B[1;6D", {key(Pc98Key::kLeft, shift::kShift | shift::kCtrl)}},
        SequenceCase{"Home", "\x1B[H", {key(Pc98Key::kHomeClr)}},
        SequenceCase{"HomeTilde", "\x1B[1~", {key(Pc98Key::kHomeClr)}},
        SequenceCase{"Ins", "\x1B[2~", {key(Pc98Key::kIns)}},
        SequenceCase{"Del", "\x1B[3~", {key(Pc98Key::kDel)}},
        SequenceCase{"PageUpIsRollUp", "\x1B[5~", {key(Pc98Key::kRollUp)}},
        SequenceCase{"ShiftPageDown", "\x1B[6;2~", {key(Pc98Key::kRollDown, shift::kShift)}},
        SequenceCase{"F1", "\x1BOP", {key(Pc98Key::kF1)}},
        SequenceCase{"F4Tilde", "\x1B[14~", {key(Pc98Key::kF4)}},
        SequenceCase{"F5", "\x1B[15~", {key(Pc98Key::kF5)}},
        SequenceCase{"F6", "\x1B[17~", {key(Pc98Key::kF6)}},
        SequenceCase{"F10", "\x1B[21~", {key(Pc98Key::kF10)}},
        SequenceCase{"ShiftF1", "\x1B[1;2P", {key(Pc98Key::kF1, shift::kShift)}},
        SequenceCase{"ShiftF10", "\x1B[21;2~", {key(Pc98Key::kF10, shift::kShift)}},
        SequenceCase{"LinuxConsoleF3", "\x1B[[C", {key(Pc98Key::kF3)}},
        SequenceCase{"EscThenLetter", "\x1Bx", {key(Pc98Key::kEsc), ch('x')}},
        SequenceCase{"UnknownSequenceDropped", "\x1B[?1;2c7", {ch('7')}},
        SequenceCase{"EndHasNoKey", "\x1B[F", {}},
        SequenceCase{"HugeKeyNumberMatchesNothing", "\x1B[99999999999~", {}},
        SequenceCase{"HugeModifierIsNone", "\x1B[1;99999999999A", {key(Pc98Key::kUp)}},
        SequenceCase{"TwoSequencesInOneRead", "\x1B[B\x1B[C", {key(Pc98Key::kDown), key(Pc98Key::kRight)}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

TEST(KeyParserTest, LoneEscapeIsRecognisedAfterTheShortTimeout) {
    KeyParser p;
    EXPECT_TRUE(p.feed("\x1B", 1000).empty());
    EXPECT_EQ(p.deadline_ms(), 1000 + KeyParser::kLoneEscapeMs);
    EXPECT_TRUE(p.expire(1000 + KeyParser::kLoneEscapeMs - 1).empty());
    EXPECT_EQ(p.expire(1000 + KeyParser::kLoneEscapeMs), std::vector<TerminalKey>{key(Pc98Key::kEsc)});
    EXPECT_EQ(p.deadline_ms(), -1);
}

TEST(KeyParserTest, SequenceSplitAcrossReadsWithinTheTimeoutIsOneKey) {
    KeyParser p;
    EXPECT_TRUE(p.feed("\x1B", 1000).empty());
    EXPECT_TRUE(p.feed("[", 1005).empty());
    EXPECT_EQ(p.deadline_ms(), 1000 + KeyParser::kLoneEscapeMs);  // measured from the ESC
    EXPECT_EQ(p.feed("5~", 1010), std::vector<TerminalKey>{key(Pc98Key::kRollUp)});
}

TEST(KeyParserTest, EscapeTwiceIsOneLoneEscapeThenAPendingOne) {
    KeyParser p;
    EXPECT_EQ(p.feed("\x1B\x1B", 1000), std::vector<TerminalKey>{key(Pc98Key::kEsc)});
    EXPECT_EQ(p.expire(1000 + KeyParser::kLoneEscapeMs), std::vector<TerminalKey>{key(Pc98Key::kEsc)});
}

// An ESC that starts waiting in a later read gets its own timeout, not the
// one of the ESC resolved before it.
TEST(KeyParserTest, ANewEscapeInALaterReadWaitsItsOwnTimeout) {
    KeyParser p;
    EXPECT_TRUE(p.feed("\x1B", 1000).empty());
    EXPECT_EQ(p.feed("x\x1B", 1020), (std::vector<TerminalKey>{key(Pc98Key::kEsc), ch('x')}));
    EXPECT_TRUE(p.expire(1030).empty()) << "the second ESC came at 1020";
    EXPECT_EQ(p.feed("[A", 1035), (std::vector<TerminalKey>{key(Pc98Key::kUp)}));
}

TEST(KeyParserTest, UnfinishedSequenceAfterTheTimeoutIsEscAndItsBytes) {
    KeyParser p;
    EXPECT_TRUE(p.feed("\x1B[", 1000).empty());
    EXPECT_EQ(p.expire(1000 + KeyParser::kLoneEscapeMs), (std::vector<TerminalKey>{key(Pc98Key::kEsc), ch('[')}));
}

// --- the terminal itself, on a pseudo-terminal --------------------------------------------

// A child process whose controlling terminal is a fresh pseudo-terminal. The
// parent keeps the terminal's side open to look at its modes afterwards.

// The whole termios: every flag word, every control character, the speeds.
bool same_termios(int fd, const termios& expected) {
    termios now{};
    if (tcgetattr(fd, &now) != 0) return false;
    return now.c_iflag == expected.c_iflag && now.c_oflag == expected.c_oflag && now.c_cflag == expected.c_cflag &&
           now.c_lflag == expected.c_lflag && std::equal(std::begin(now.c_cc), std::end(now.c_cc), expected.c_cc) &&
           cfgetispeed(&now) == cfgetispeed(&expected) && cfgetospeed(&now) == cfgetospeed(&expected);
}

struct PtyChild {
    int master = -1;
    int slave = -1;
    pid_t pid = -1;
    termios original{};
    std::string output;  // what the child wrote to the terminal

    // Runs `body` in the child; it reports being ready by writing "READY".
    template <typename Body>
    void start(Body body) {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave, &original), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(master);
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, STDIN_FILENO);
            dup2(slave, STDOUT_FILENO);
            body();
            _exit(0);
        }
    }
    // Reads until `marker` has appeared (or the child closed the terminal).
    bool read_until(const std::string& marker) {
        while (output.find(marker) == std::string::npos) {
            char buf[256];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) return false;
            output.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        // Whatever is left in the terminal after the child ended.
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            char buf[256];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            output.append(buf, static_cast<size_t>(n));
        }
        return status;
    }
    bool modes_as_found() { return same_termios(slave, original); }
    ~PtyChild() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

void raw_hidden_and_ready(host::Terminal& t) {
    t.enter_raw_mode();
    t.enter_alternate_screen();
    t.show_cursor(false);
    t.write("READY");
}

enum class WayOut { kSignalFromOutside, kAbort, kSegfault, kExit };

struct WayOutCase {
    const char* name;
    WayOut way;
    int signal;
};

class TerminalRestoreTest : public ::testing::TestWithParam<WayOutCase> {};

TEST_P(TerminalRestoreTest, ModesScreenAndCursorComeBack) {
    const WayOutCase c = GetParam();
    PtyChild child;
    child.start([&] {
        host::Terminal t;
        raw_hidden_and_ready(t);
        switch (c.way) {
            case WayOut::kSignalFromOutside:
                for (;;) pause();
            case WayOut::kAbort:
                std::abort();
            case WayOut::kSegfault:
                raise(SIGSEGV);
                break;
            case WayOut::kExit:
                std::exit(3);  // no destructor runs on this way
        }
    });
    ASSERT_TRUE(child.read_until("READY"));
    if (c.way == WayOut::kSignalFromOutside) {
        termios during{};  // the child waits in raw mode
        ASSERT_EQ(tcgetattr(child.slave, &during), 0);
        EXPECT_EQ(during.c_lflag & ICANON, 0u);
        kill(child.pid, c.signal);
    }

    int status = child.wait();
    if (c.way == WayOut::kExit) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << "the signal must end the process as it would have";
        EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    EXPECT_TRUE(child.modes_as_found());
    std::string after = child.output.substr(child.output.find("READY"));
    EXPECT_NE(after.find("\x1B[?25h"), std::string::npos) << "cursor shown again";
    EXPECT_NE(after.find("\x1B[?1049l"), std::string::npos) << "alternate screen left";
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, TerminalRestoreTest,
    ::testing::Values(WayOutCase{"Term", WayOut::kSignalFromOutside, SIGTERM},
                      WayOutCase{"Hup", WayOut::kSignalFromOutside, SIGHUP},
                      WayOutCase{"Int", WayOut::kSignalFromOutside, SIGINT},
                      WayOutCase{"Quit", WayOut::kSignalFromOutside, SIGQUIT},
                      WayOutCase{"Pipe", WayOut::kSignalFromOutside, SIGPIPE},
                      WayOutCase{"Usr1", WayOut::kSignalFromOutside, SIGUSR1},
                      WayOutCase{"Usr2", WayOut::kSignalFromOutside, SIGUSR2},
                      WayOutCase{"Alrm", WayOut::kSignalFromOutside, SIGALRM},
                      WayOutCase{"Abort", WayOut::kAbort, SIGABRT},
                      WayOutCase{"Segfault", WayOut::kSegfault, SIGSEGV},
                      WayOutCase{"Exit", WayOut::kExit, 0}),
    [](const ::testing::TestParamInfo<WayOutCase>& info) { return std::string(info.param.name); });

// Stopped (SIGTSTP) the terminal is the shell's again; continued (SIGCONT)
// it is raw with the alternate screen and hidden cursor, and says so once.
// The program runs in a process group of its own under a parent in the same
// session, as a shell with job control runs it: only there does SIGTSTP stop.
TEST(TerminalTest, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    int pid_pipe[2];
    ASSERT_EQ(pipe(pid_pipe), 0);
    PtyChild shell;
    shell.start([&] {
        pid_t program = fork();
        if (program == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(STDIN_FILENO, getpgrp());
            host::Terminal t;
            raw_hidden_and_ready(t);
            while (!t.take_resumed()) pause();
            termios now{};
            tcgetattr(t.fd(), &now);
            t.write((now.c_lflag & ICANON) == 0 ? "RAW-AGAIN" : "NOT-RAW");
            for (;;) pause();
        }
        ssize_t ignored = ::write(pid_pipe[1], &program, sizeof program);
        (void)ignored;
        int status = 0;
        waitpid(program, &status, 0);
        _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
    });
    pid_t program = -1;
    ASSERT_EQ(::read(pid_pipe[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
    ::close(pid_pipe[0]);
    ::close(pid_pipe[1]);
    ASSERT_TRUE(shell.read_until("READY"));

    ASSERT_EQ(kill(program, SIGTSTP), 0);
    // The stop is seen on the terminal: the main screen and cursor come first.
    ASSERT_TRUE(shell.read_until("\x1B[?1049l"));
    for (int i = 0; i < 200; ++i) {
        char state = 0;
        FILE* f = std::fopen(("/proc/" + std::to_string(program) + "/stat").c_str(), "r");
        if (f) {
            int ignored_pid = 0;
            char name[64];
            if (std::fscanf(f, "%d %63s %c", &ignored_pid, name, &state) != 3) state = 0;
            std::fclose(f);
        }
        if (state == 'T') break;
        usleep(10'000);
    }
    EXPECT_TRUE(shell.modes_as_found()) << "the whole termios as found while stopped";
    size_t stop_at = shell.output.find("READY");
    EXPECT_NE(shell.output.find("\x1B[?25h", stop_at), std::string::npos);

    size_t before_continue = shell.output.size();
    ASSERT_EQ(kill(program, SIGCONT), 0);
    ASSERT_TRUE(shell.read_until("RAW-AGAIN")) << shell.output.substr(before_continue);
    std::string after = shell.output.substr(before_continue);
    EXPECT_NE(after.find("\x1B[?1049h"), std::string::npos);
    EXPECT_NE(after.find("\x1B[?25l"), std::string::npos);

    ASSERT_EQ(kill(program, SIGTERM), 0);
    int status = shell.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(shell.modes_as_found());
}

TEST(TerminalTest, DestructionPutsEverythingBack) {
    PtyChild child;
    child.start([] {
        {
            host::Terminal t;
            raw_hidden_and_ready(t);
        }
        host::Terminal again;  // the same terminal can be taken once more
        again.write("DONE");
    });
    ASSERT_TRUE(child.read_until("DONE"));
    int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(child.modes_as_found());
    std::string between = child.output.substr(child.output.find("READY"));
    EXPECT_NE(between.find("\x1B[?25h"), std::string::npos);
    EXPECT_NE(between.find("\x1B[?1049l"), std::string::npos);
}

TEST(TerminalTest, WithoutAControllingTerminalItIsAbsentAndQuiet) {
    in_child(
        [] {
            setsid();  // no controlling terminal any more
            host::Terminal t;
            t.enter_raw_mode();
            t.show_cursor(false);
            t.write("dropped");
            t.restore();
            return t.present() ? 1 : 0;
        },
        "never skipped");
}

// The glue: console text as UTF-8 on the terminal, the cursor sequence as the
// terminal's cursor, and terminal keys through the machine's idle wait.
TEST(TerminalTest, ConnectedMachineShowsUtf8AndTakesKeys) {
    PtyChild child;
    child.start([] {
        pc98::Machine& m = platform::power_up();
        host::Terminal t;
        t.enter_raw_mode();
        host::connect_terminal(m, t);
        for (char c : std::string("\x82\xC7\x82\xEA\x1B[>5h")) m.console->write_byte(static_cast<uint8_t>(c));
        t.write("READY");
        std::string got;
        for (int i = 0; i < 200 && got.empty(); ++i) {
            m.host_wait(m.now() + m.clock_hz() / 10);
            while (auto b = m.keyboard->take_byte()) got.push_back(static_cast<char>(*b));
        }
        t.write(got == "\x1B" ? "KEYS-OK" : "KEYS-BAD");
    });
    ASSERT_TRUE(child.read_until("READY"));
    EXPECT_NE(child.output.find("どれ"), std::string::npos);
    EXPECT_NE(child.output.find("\x1B[?25l"), std::string::npos);
    EXPECT_EQ(child.output.find("\x1B[>5h"), std::string::npos) << "the console's own sequence is not passed on";
    // A lone ESC: nothing follows it, so the short timeout makes it a key.
    ASSERT_EQ(::write(child.master, "\x1B", 1), 1);
    ASSERT_TRUE(child.read_until("KEYS-"));
    child.wait();
    EXPECT_NE(child.output.find("KEYS-OK"), std::string::npos);
    EXPECT_TRUE(child.modes_as_found());
}

// The idle wait sleeps on all it is told of at once: a line arriving on
// standard input, or the other descriptor (a window's events), ends a wait
// whose deadline is far off, with no terminal at all. Each case runs in a
// child without a controlling terminal; a wait that sleeps past what it
// should see is ended by the alarm, and the case fails.
TEST(TerminalTest, TheIdleWaitWakesForALineOnStandardInputAndTheOtherDescriptor) {
    enum class Case { kLineDuringTheWait, kOtherDescriptor };
    for (Case c : {Case::kLineDuringTheWait, Case::kOtherDescriptor}) {
        SCOPED_TRACE(c == Case::kLineDuringTheWait ? "a line on standard input" : "the other descriptor");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();
            alarm(20);
            int input[2], other[2];
            if (pipe(input) != 0 || pipe(other) != 0) _exit(10);
            dup2(input[0], STDIN_FILENO);
            pc98::PowerUpOptions options;
            options.clock = pc98::ClockSource::kHost;
            pc98::Machine& m = platform::power_up(options);
            host::Terminal t;
            bool written = false;
            // Asked just before the wait sleeps: the line arrives after the
            // wait's own first look at standard input.
            host::connect_terminal(m, t, [&] {
                if (c == Case::kLineDuringTheWait && !written) written = ::write(input[1], "5\n", 2) == 2;
                if (c == Case::kOtherDescriptor && !written) written = ::write(other[1], "x", 1) == 1;
                return host::OtherWake{other[0], -1};
            });
            if (m.keyboard->byte_ready()) _exit(11);  // asks standard input for a line: none yet
            // As the machine's idle does before its wait.
            for (auto& observe : m.idle_observers) observe();
            m.host_wait(m.now() + m.clock_hz() * 600);
            if (!written) _exit(12);
            if (c == Case::kLineDuringTheWait) {
                auto first = m.keyboard->take_byte();
                auto second = m.keyboard->take_byte();
                if (!first || *first != '5' || !second || *second != 0x0D) _exit(13);
            }
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "the wait slept past it";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace

namespace {

TEST(TerminalTest, StandardInputIsATerminalAPipeOrFileOrNothingToAnswerFrom) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    std::string file = make_temp_folder("stdin-kind") + "/answers";
    int regular = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
    int null = ::open("/dev/null", O_RDONLY);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int closed = ::dup(null);
    ::close(closed);
    struct Case {
        const char* name;
        int fd;
        host::StdinKind want;
    };
    const Case cases[] = {
        {"a pipe", fds[0], host::StdinKind::kPipeOrFile},
        {"a socket pair (a shell's pipeline)", sockets[0], host::StdinKind::kPipeOrFile},
        {"a file", regular, host::StdinKind::kPipeOrFile},
        {"/dev/null (a launcher)", null, host::StdinKind::kNothing},
        {"closed", closed, host::StdinKind::kNothing},
        {"a terminal", slave, host::StdinKind::kTerminal},
    };
    for (const Case& c : cases) EXPECT_EQ(host::stdin_kind(c.fd), c.want) << c.name;
    for (int fd : {fds[0], fds[1], sockets[0], sockets[1], regular, null, master, slave}) ::close(fd);
}

// Standard input answers the prompt when it is a pipe or a file, and when it
// is nothing only without a window: a launcher's /dev/null would end the run
// with an empty answer that nobody typed. Each case in a child without a
// controlling terminal, standard input replaced.
TEST(TerminalTest, ALaunchersEmptyInputGivesNoAnswersWhereAWindowTakesTheKeys) {
    enum class Input { kNull, kPipe };
    struct Case {
        Input input;
        bool window;
        bool want_lines;
    };
    const Case cases[] = {
        {Input::kNull, true, false},
        {Input::kNull, false, true},
        {Input::kPipe, true, true},
        {Input::kPipe, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input == Input::kNull ? "/dev/null" : "a pipe") +
                     (c.window ? ", a window" : ", no window"));
        in_child([&c] {
            setsid();
            int fds[2];
            if (pipe(fds) != 0) return 10;
            int in = c.input == Input::kNull ? ::open("/dev/null", O_RDONLY) : fds[0];
            dup2(in, STDIN_FILENO);
            pc98::Machine& m = platform::power_up();
            host::Terminal t;
            host::TerminalRoles roles;
            roles.window_keyboard = c.window;
            host::connect_terminal(m, t, {}, roles);
            bool lines = static_cast<bool>(m.keyboard->line_source);
            if (lines != c.want_lines) return 11;
            // A window's keys are waited for; /dev/null without one ends the line at once.
            uint8_t byte = 0;
            pc98::Keyboard::WaitStatus status = m.keyboard->take_byte_for_wait(byte);
            if (c.input == Input::kNull && !c.window && (status != pc98::Keyboard::WaitStatus::kByte || byte != 0x0D)) return 12;
            return 0;
        }, "never skipped");
    }
}

// While the window shows the text screen the terminal gets none of the
// console's text or cursor; once it does not, the text flows as before.
TEST(TerminalTest, TheConsolesTextStaysOffTheTerminalWhileTheWindowShowsIt) {
    PtyChild child;
    child.start([] {
        pc98::Machine& m = platform::power_up();
        host::Terminal t;
        t.enter_raw_mode();
        bool in_window = true;
        host::TerminalRoles roles;
        roles.text_in_window = [&in_window] { return in_window; };
        host::connect_terminal(m, t, {}, roles);
        // The character split by the change comes out whole.
        for (char c : std::string("HIDDEN\x1B[>5h\x82")) m.console->write_byte(static_cast<uint8_t>(c));
        in_window = false;
        for (char c : std::string("\xC7SHOWN")) m.console->write_byte(static_cast<uint8_t>(c));
        t.write("READY");
    });
    ASSERT_TRUE(child.read_until("READY"));
    child.wait();
    EXPECT_EQ(child.output.find("HIDDEN"), std::string::npos);
    EXPECT_EQ(child.output.find("\x1B[?25l"), std::string::npos) << "the cursor is the window's";
    EXPECT_NE(child.output.find("どSHOWN"), std::string::npos);
}

}  // namespace

// The window's X connection: a SIGPIPE from writing to its ended server is a
// loss the window notes, while a SIGPIPE from anywhere else (a closed pipe on
// standard output while the server is there) still ends the process as the
// signal means.
TEST(BrokenPipeTest, OnlyTheHungUpConnectionsSigpipeIsSpared) {
    for (bool server_ended : {true, false}) {
        SCOPED_TRACE(server_ended ? "the server ended" : "a closed pipe, the server there");
        pid_t pid = fork();
        if (pid == 0) {
            int x[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, x) != 0) _exit(10);
            host::connection_lost_on_broken_pipe(x[0]);
            if (server_ended) {
                close(x[1]);
                if (write(x[0], "x", 1) != -1 || errno != EPIPE) _exit(11);
                _exit(0);
            }
            int out[2];
            if (pipe(out) != 0) _exit(12);
            close(out[0]);
            (void)!write(out[1], "x", 1);
            _exit(13);  // not reached: that SIGPIPE ends the process
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (server_ended) {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), SIGPIPE);
        }
    }
}
