// Program images on the CPU core as the tests run them: strict about segment
// ends as a 386 is, and within a budget, so that a program (or a loader)
// gone wrong fails its test with the CPU's message instead of spinning until
// the test runner's timeout.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/pc98/cpu.h"
#include "platform/pc98/board.h"

// Far more than any test's program runs: the longest countdowns run some
// millions of basic blocks and an hour or two of simulated time.
constexpr uint64_t kTestBlockBudget = 400'000'000;
constexpr uint64_t kTestBudgetSeconds = 4 * 60 * 60;

// The machine's CPU, made ready for a test's image: strict mode on, the
// budget set from now on.
pc98::Cpu& test_cpu(pc98::Machine& machine, uint64_t blocks = kTestBlockBudget,
                    uint64_t seconds = kTestBudgetSeconds);

// Runs an image with `run` on the test CPU; its exit status. A CPU fault (the
// budget spent among them) or a machine fault fails the test with its
// message and gives -1.
int run_on_test_cpu(pc98::Machine& machine, const std::function<int()>& run, uint64_t blocks = kTestBlockBudget,
                    uint64_t seconds = kTestBudgetSeconds);
