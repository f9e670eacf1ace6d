#include "platform/pc98/machine.h"
#include "platform/pc98/wiring.h"

namespace pc98 {

void install_display(Machine&) {}

}  // namespace pc98
