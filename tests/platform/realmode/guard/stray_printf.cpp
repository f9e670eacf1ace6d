// A host call left in the system half: it compiles, and no library answers it.
extern "C" int printf(const char* format, ...);

void report_progress(int percent) { printf("%d%%\n", percent); }
