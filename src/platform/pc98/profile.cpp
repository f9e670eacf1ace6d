#include "platform/pc98/profile.h"

#include "platform/pc98/machine.h"

namespace pc98 {

void install_profile(Machine& machine, const MachineProfile* profile) {
    static const MachineProfile ordinary;
    const MachineProfile& p = profile ? *profile : ordinary;
    uint8_t* ram = machine.ram();
    if (p.bios_flag_bit3) ram[0x0501] |= 0x08;
    if (p.work_0400_bit7) ram[0x0400] |= 0x80;
    if (p.work_045c_bit6) ram[0x045C] |= 0x40;
}

}  // namespace pc98
