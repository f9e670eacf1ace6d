// A freshly powered-up simulated machine for each test, and helpers that
// read like table rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/assembly.h"
#include "platform/msdos/dos.h"
#include "platform/pc98/board.h"
#include "platform/platform.h"
#include "platform/transfer_area.h"

// A new empty host folder under the temporary directory, removed with
// everything in it when the test binary ends.
std::string make_temp_folder(const std::string& prefix);

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { power_up(); }

    // Powers up a new machine (test clock) and resets the system's modules.
    pc98::Machine& power_up(pc98::PowerUpOptions options = {}) {
        machine_ = &platform::power_up(options);
        program_load_reset();
        return *machine_;
    }

    pc98::Machine& machine() { return *machine_; }
    msdos::Dos& dos() { return msdos::dos(); }

    // The values written to one port, in order.
    std::vector<uint8_t> writes_to(uint16_t port) const {
        std::vector<uint8_t> out;
        for (const pc98::PortWrite& w : machine_->port_log) {
            if (w.port == port) out.push_back(w.value);
        }
        return out;
    }
    // (port, value) pairs in order, only for the listed ports.
    std::vector<std::pair<uint16_t, uint8_t>> writes_to_ports(std::initializer_list<uint16_t> ports) const {
        std::vector<std::pair<uint16_t, uint8_t>> out;
        for (const pc98::PortWrite& w : machine_->port_log) {
            for (uint16_t p : ports) {
                if (w.port == p) out.emplace_back(w.port, w.value);
            }
        }
        return out;
    }

    // A temporary host folder mapped as drive C: and made current.
    std::string make_drive_c();
    void write_host_file(const std::string& dos_name, const std::string& bytes);

private:
    pc98::Machine* machine_ = nullptr;
    std::string drive_c_;
};
