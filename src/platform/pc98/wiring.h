// The parts of the machine that power_up() wires together (wiring.cpp).
#pragma once

namespace pc98 {

class Machine;

void install_console(Machine& machine);       // console device, INT 29h, INT DCh, text layer
void install_keyboard(Machine& machine);      // key buffer, shift state, MS-DOS console input
void install_display(Machine& machine);       // planes, graphic charger, palette, CRT BIOS graphics

}  // namespace pc98
