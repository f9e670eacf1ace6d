// The plain line of a terminal without the picture, as the whole program
// drives it in both builds: the time as the screen shows it, with the plus
// of the overtime wherever the screen shows the time-up colours, also in a
// session of no time, which starts in them.
#include <string>
#include <vector>

#include "platform/host/terminal/plain_line.h"
#include "support/case_name.h"
#include "support/program_run.h"

namespace {

struct LineCase {
    std::vector<std::string> arguments;
    std::string typed;  // the answer at the prompt, where the arguments hold no time
    std::string begins;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    for (const std::string& a : c.arguments) *os << a << ' ';
    if (!c.typed.empty()) *os << "typed " << c.typed;
}

class PlainLineTest : public ProgramTest, public ::testing::WithParamInterface<std::tuple<Build, LineCase>> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        build = std::get<0>(GetParam());
    }
};

TEST_P(PlainLineTest, MarksTheOvertimeWithAPlus) {
    const LineCase& c = std::get<1>(GetParam());
    std::string line;
    host::PlainLine plain([&line](std::string_view bytes) { line.append(bytes); }, digit_reader());
    machine().idle_observers.push_back([&] {
        if (graphics_visible()) {
            plain.show(machine());
        } else {
            plain.leave();
        }
    });
    if (!c.typed.empty()) answer_at(100, c.typed);
    escape_at(3500);
    answer_at(4000, "");
    EXPECT_EQ(run(c.arguments), 0);
    EXPECT_EQ(line.substr(0, c.begins.size()), c.begins);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, PlainLineTest,
    ::testing::Combine(::testing::Values(Build::kNative, Build::kImage),
                       ::testing::Values(LineCase{{"-s", "0:02"}, "", "\r00:02\r00:01\r+00:00\r+00:01"},
                                         LineCase{{"-s", "-n", "0:01"}, "", "\r00:01\r+00:00\r+00:01"},
                                         LineCase{{"-s", "0"}, "", "\r+00:00\r+00:01\r+00:02"},
                                         LineCase{{"-s", "-n", ":"}, "", "\r+00:00\r+00:01"},
                                         LineCase{{"-s"}, "abc", "\r+00:00\r+00:01"})),
    [](const auto& info) {
        const LineCase& c = std::get<1>(info.param);
        std::string name = build_name(std::get<0>(info.param));
        for (const std::string& a : c.arguments) name += "_" + case_name(a);
        if (!c.typed.empty()) name += "_Typed" + case_name(c.typed);
        return name;
    });

}  // namespace
