/*
 * Runs Xvfb as a child process and learns its display number through a pipe. The server picks a
 * free number and writes it, ended by a newline, to the descriptor that -displayfd names, so
 * start() waits until that line comes or the pipe closes. The process id kept from the fork is
 * what stop() later signals and reaps.
 */
#include "support/virtual_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

bool VirtualDisplay::start(std::string& why, const std::vector<std::string>& screens) {
    if (access("/usr/bin/Xvfb", X_OK) != 0 && system("command -v Xvfb >/dev/null 2>&1") != 0) {
        why = "Xvfb is not installed";
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        why = "no pipe";
        return false;
    }
    // -noreset: the server would otherwise reset when its last client leaves and
    // refuse a test's next connection while it does.
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset"};
    if (screens.empty()) {
        args.insert(args.end(), {"-screen", "0", "1024x768x24"});
    } else {
        args.insert(args.end(), screens.begin(), screens.end());
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The server goes with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // The parent's write end must go: while it stayed open, a server that died early would never
    // give end of file, and the read below would hang.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // Nothing was read: the fork or exec failed, or the server ended first; stop() reaps the child
    // if there is one.
    if (number.empty()) {
        why = "Xvfb did not start";
        stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

void VirtualDisplay::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}
