// The system half reaching into the simulated machine instead of the platform interface.
#include "platform/pc98/board.h"

void poke() { pc98::machine().write8(0, 0); }
