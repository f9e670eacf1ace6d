// The parts of the machine that power_up() wires together (wiring.cpp).
#pragma once

#include <cstdint>

namespace pc98 {

class Machine;

// Where the BIOS handlers' far addresses lie (the ROM at F8000h):
//   0000 IRET  0020 timer  0060 CRT BIOS  0080 INT 29h  0084 INT DCh  0100 the CPU's return trap
constexpr uint16_t kBiosSegment = 0xF800;

void install_console(Machine& machine);       // console device, INT 29h, INT DCh, text layer
void install_keyboard(Machine& machine);      // key buffer, shift state
void install_display(Machine& machine);       // planes, graphic charger, palette, CRT BIOS graphics

}  // namespace pc98
