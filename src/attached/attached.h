// The files attached to the program image, served while the interception is on.
#pragma once

#include <stdint.h>

#include "memory/segment.h"
#include "platform/platform.h"

void attached_files_on(const char* path);
void attached_files_off();

// The INT 21h handler while the interception is on.
void file_call_dispatcher(Registers& regs);

// The module variables, for tests.
struct InterceptionState {
    FarAddress saved_file_vector;
    uint8_t hook_depth;
    SegmentHandle open_member;
    uint16_t member_handle;
    const char* attached_path;
};
InterceptionState interception_state();

void attached_reset();
