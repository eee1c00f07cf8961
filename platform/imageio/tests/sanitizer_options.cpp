// Leak-checker settings for the image I/O tests: libx265 keeps some allocations of its encoder
// set-up until the process ends, outside anything this layer owns or can release.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
