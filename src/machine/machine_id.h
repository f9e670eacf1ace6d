// Machine identification: the machine-kind word and the PC-9801 test.
#pragma once

#include <stdint.h>

constexpr uint16_t kMachinePc98 = 0x0020;
constexpr uint16_t kMachinePcAt = 0x0010;
constexpr uint16_t kMachineMultitaskingHost = 0x8000;

uint16_t machine_identify();
uint16_t machine_flags();  // the module word MachineFlags

void machine_id_reset();
