// A standard container in the system half.
#include <vector>

std::vector<int> values;
