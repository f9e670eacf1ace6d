// The program driver: the entry operation, the options, start-up and shutdown.
#pragma once

namespace velmox {

// The system's entry operation: argument 0 is the MS-DOS path of the program
// image, the rest the command-line arguments. Returns the exit status.
int main(int argc, char** argv);

}  // namespace velmox

// Puts every module variable of the system back to its value at program load.
void program_load_reset();
