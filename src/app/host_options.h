// `--help` and `--version` as the only argument belong to the host program,
// as on any Linux command; every other argument, `-?` included, goes to the
// program on the machine unchanged.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>

#ifndef VELMOX_VERSION
#define VELMOX_VERSION "unknown"
#endif

namespace app {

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
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace app
