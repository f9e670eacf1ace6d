// The option loop on any command line: the bytes split at blanks and NULs
// into arguments, then the whole program. A small reference of the option
// rules says what must come of them: the usage or the option error with
// status 1, or the modes, and a time argument's duration, which runs one
// session without a prompt below 100 minutes and falls back to the prompt
// otherwise.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/session.h"
#include "support/answer_reference.h"
#include "support/program_fuzz.h"

namespace {

enum class Outcome { kRuns, kUsage, kOptionError };

struct Expected {
    Outcome outcome = Outcome::kRuns;
    bool note = false;
    bool silent = false;
    bool has_time = false;
    std::string time;  // the time argument, as far as the answer buffer holds it
};

Expected outcome(Outcome o) {
    Expected e;
    e.outcome = o;
    return e;
}

// Options begin with "/" or "-" and only their second character counts; the
// first argument that begins with a digit or ":" is the time.
Expected reference_options(const std::vector<std::string>& arguments) {
    Expected e;
    for (const std::string& a : arguments) {
        if (a[0] == '/' || a[0] == '-') {
            char letter = a.size() > 1 ? a[1] : '\0';
            if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
            if (letter == '?') return outcome(Outcome::kUsage);
            if (letter == 'N') {
                e.note = true;
            } else if (letter == 'S') {
                e.silent = true;
            } else {
                return outcome(Outcome::kOptionError);
            }
        } else if (!e.has_time && ((a[0] >= '0' && a[0] <= '9') || a[0] == ':')) {
            e.has_time = true;
            e.time = a.substr(0, 6);
        } else {
            return outcome(Outcome::kOptionError);
        }
    }
    return e;
}

const std::string kUsage =
    "usage: velmox [-?] [-n] [-s] [mm][:ssss]\r\noption: -n Note mode\r\n        -s Silent mode\r\n";
// velmox -? でヘルプを表示します.
const std::string kOptionErrorEnd =
    "velmox -? \x82\xC5\x83w\x83\x8B\x83v\x82\xF0\x95\x5C\x8E\xA6\x82\xB5\x82\xDC\x82\xB7.\r\n";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "options: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An MS-DOS command line holds at most 126 characters.
    if (size > 126) return 0;
    std::vector<std::string> arguments;
    std::string current;
    for (size_t i = 0; i <= size; ++i) {
        char c = i < size ? static_cast<char>(data[i]) : '\0';
        if (c == ' ' || c == '\t' || c == '\0') {
            if (!current.empty()) arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    const Expected e = reference_options(arguments);
    fuzz::program_power_up(1000);
    const int status = fuzz::run_program(arguments);
    const fuzz::RunSeen& seen = fuzz::run_seen();

    if (e.outcome == Outcome::kUsage) {
        if (status != 1 || !ends_with(seen.output, kUsage)) fail("the usage and status 1");
        return 0;
    }
    if (e.outcome == Outcome::kOptionError) {
        if (status != 1 || !ends_with(seen.output, kOptionErrorEnd)) fail("the option error and status 1");
        return 0;
    }
    if (status != 0) fail("status 0");
    if (note_mode != (e.note ? 1 : 0) || sound_enabled != (e.silent ? 0 : 1)) fail("the modes");
    if (!e.has_time) {
        if (seen.answers.empty()) fail("a prompt without a time argument");
        for (const fuzz::RunSeen::Session& s : seen.sessions) {
            if (s.answers_before == 0) fail("a session before the first answer");
        }
        return 0;
    }
    std::vector<uint8_t> record = {6, 0};
    record.insert(record.end(), e.time.begin(), e.time.end());
    record.resize(8, 0x0D);
    const uint64_t expected = fuzz::reference_duration(record.data() + 2, e.time.size());
    if (expected <= fuzz::kLongestDuration) {
        if (!seen.answers.empty()) fail("a prompt with a time argument");
        if (seen.sessions.size() != 1) fail("one session for the time argument");
        const std::vector<uint8_t>& answer = seen.sessions.front().answer;
        if (!std::equal(record.begin() + 2, record.begin() + 2 + static_cast<long>(e.time.size()), answer.begin() + 2)) {
            fail("the time argument's characters in the answer");
        }
        if (answer_duration(answer.data()) != expected) fail("the time argument's duration");
    } else {
        if (seen.answers.empty()) fail("the prompt after a time over the limit");
        for (const fuzz::RunSeen::Session& s : seen.sessions) {
            if (s.answers_before == 0) fail("a session for a time over the limit");
        }
    }
    return 0;
}
