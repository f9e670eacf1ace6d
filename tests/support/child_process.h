// A test body run in a child process, for state that is the process's own
// (SDL's video, signal handlers, an X server of its own).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Runs `body` in a child and expects it to end with 0; 77 skips the test
// with `skip_reason`. Any other status is the number of the check that
// failed, which `status_means` explains.
template <typename Body>
void in_child(Body body, const char* skip_reason, const char* status_means = "which check failed") {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << skip_reason;
    EXPECT_EQ(WEXITSTATUS(status), 0) << status_means;
}
