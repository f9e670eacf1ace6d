// The native build's side of passing the program's own data to a call: the
// program's data is host memory there, so a call that takes a buffer in DS:DX
// gets a copy of it in the transfer area of the program's data segment,
// copied in before the call and, unless the flow is kToCall, back after it.
// MS-DOS, the BIOS and any installed handler see exactly what they would see
// on the machine. The real-mode build has no such area.
#pragma once

#include "platform/platform.h"

#if defined(VELMOX_REALMODE)
#error "the transfer area exists only in the native build"
#endif

constexpr uint16_t kTransferAreaBytes = kCallDataBytes;

// The transfer area of the outermost call: tests and tools put far data there.
FarAddress transfer_area();
