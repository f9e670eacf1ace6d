// The bitmap font reader: every glyph of a BFNT font becomes a pattern.
#pragma once

#include "common/types.h"

ResultCode font_load_bfnt(const char* name);

void font_reset();
