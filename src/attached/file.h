// Plain file operations over MS-DOS (they pass through any INT 21h hook).
#pragma once

#include <stdint.h>

#include "common/types.h"
#include "platform/platform.h"

ResultCode file_open_read(const char* name);
ResultCode file_close(int16_t handle);
ResultCode file_read(int16_t handle, FarAddress destination, uint16_t count);
int32_t file_seek(int16_t handle, int32_t offset, uint8_t method);
