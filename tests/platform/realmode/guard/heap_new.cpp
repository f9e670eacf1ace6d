// The heap: there is none in the real-mode build.
int* make_buffer(int n) { return new int[n]; }
