// The files attached to the program image, served while the interception is on.
#pragma once

void attached_files_on(const char* path);
void attached_files_off();

void attached_reset();
