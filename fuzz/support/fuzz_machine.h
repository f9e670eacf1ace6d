// A fresh simulated machine for one fuzz input, and a host folder as drive C:
// into which the input is written as a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Powers up a new machine (test clock) and resets the system's modules.
void power_up();
// Writes the bytes as a file of the current folder (drive C:).
void write_file(const std::string& dos_name, const uint8_t* data, size_t size);

}  // namespace fuzz
