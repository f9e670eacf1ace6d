// Machine profiles: which member of the PC-9801 family, or which other
// machine, the simulated one is: memory and ROM bytes and the answers of the
// probes that tell them apart. Chosen at power-up; null is the ordinary PC-9801.
#pragma once

#include <cstdint>

namespace pc98 {

class Machine;

struct MachineProfile {
    // BIOS work-area bits the ordinary PC-9801 is probed on.
    bool bios_flag_bit3 = false;  // 0000:0501 bit 3
    bool work_0400_bit7 = false;  // 0000:0400 bit 7
    bool work_045c_bit6 = false;  // 0000:045C bit 6
};

void install_profile(Machine& machine, const MachineProfile* profile);

}  // namespace pc98
