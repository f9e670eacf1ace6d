/*
 * Gives the CPU fresh limits for a test's image, then turns the faults thrown while it runs into
 * test failures.
 */
#include "support/image_run.h"

#include <gtest/gtest.h>

pc98::Cpu& test_cpu(pc98::Machine& machine, uint64_t blocks, uint64_t seconds) {
    pc98::Cpu& cpu = pc98::machine_cpu(machine);
    cpu.set_strict_segments(true);
    // Both budgets are absolute marks, so adding the current counts gives a reused CPU its full
    // allowance.
    cpu.block_budget = cpu.blocks() + blocks;
    cpu.tick_budget = machine.now() + seconds * machine.clock_hz();
    return cpu;
}

int run_on_test_cpu(pc98::Machine& machine, const std::function<int()>& run, uint64_t blocks, uint64_t seconds) {
    test_cpu(machine, blocks, seconds);
    try {
        return run();
    } catch (const pc98::CpuFault& f) {
        ADD_FAILURE() << f.what;
    } catch (const pc98::MachineFault& f) {
        ADD_FAILURE() << "the machine stopped: " << f.what;
    }
    return -1;
}
