// Leaks inside system libraries that the tests cannot free (fontconfig's caches, loaded by Qt). The
// leak checker of a sanitizer build asks for this function at start; other builds never call it.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

#ifdef QUILLO_TSAN_SUPPRESSIONS
// ThreadSanitizer reads Tests/tsan.supp: races it reports inside libraries built without it, whose own
// threads (decoders, BLAS workers, D-Bus) it cannot follow. Its environment variable still overrides.
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_options() { return "suppressions=" QUILLO_TSAN_SUPPRESSIONS; }
#endif
