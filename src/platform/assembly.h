// The one place that puts a simulated machine together: the PC-9801's
// hardware and BIOS (pc98/), MS-DOS installed on it with what the profile
// says about the MS-DOS side (msdos/). A program image then runs on it
// through msdos::run_image, which puts the CPU core in front (pc98/cpu.h)
// and loads the image (msdos/loader.h).
#pragma once

#include "platform/pc98/board.h"

namespace platform {

// Replaces the machine of this process with a new one at its power-on
// state, MS-DOS installed, and returns it (msdos::dos() is its MS-DOS).
pc98::Machine& power_up(const pc98::PowerUpOptions& options = {});

}  // namespace platform
