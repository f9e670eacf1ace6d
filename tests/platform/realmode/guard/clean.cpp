// What the system half may do: plain code on its own data.
#include <string.h>

static char name[13];
size_t name_length() { return strlen(name); }
