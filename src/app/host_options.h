// `--help` and `--version` as the only argument belong to the host program,
// as on any Linux command; every other argument, `-?` included, goes to the
// program on the machine unchanged.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#ifndef VELMOX_VERSION
#define VELMOX_VERSION "unknown"
#endif

namespace app {

// The status of a run whose output could not be written (a full disk, a
// closed pipe), as sysexits.h has it.
constexpr int kOutputFailedStatus = 74;

// After the last write to standard output: false, and said on standard
// error, when some of it was not written (`earlier_error`: the errno of a
// write that failed before).
inline bool output_written(const char* program_name, int earlier_error = 0) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && earlier_error == 0) return true;
    int error = earlier_error ? earlier_error : errno;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program_name,
                 error ? std::strerror(error) : "write error");
    return false;
}

// The exit status when the host answered the command line itself, else nothing.
inline std::optional<int> answer_host_option(int argc, char** argv, const char* program_name, const char* help) {
    if (argc != 2) return std::nullopt;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(help, stdout);
    } else if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", program_name, VELMOX_VERSION);
    } else {
        return std::nullopt;
    }
    // A full disk or a closed pipe is a failure, not a help shown.
    return output_written(program_name) ? 0 : kOutputFailedStatus;
}

}  // namespace app
