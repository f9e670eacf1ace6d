#include "driver/driver.h"

namespace velmox {

int main(int, char**) { return 0; }

}  // namespace velmox
