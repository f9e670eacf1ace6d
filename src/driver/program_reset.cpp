#include "driver/driver.h"

// Each module's load-time reset, in one place.
void program_load_reset() {}
