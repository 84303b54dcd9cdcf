// Leaks inside system libraries that the tests cannot free (fontconfig's caches, loaded by Qt). The
// leak checker of a sanitizer build asks for this function at start; other builds never call it.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
