// Leaks inside system libraries that the tests cannot free (fontconfig's caches, loaded by Qt; the codec
// options Qt's FFmpeg media backend leaves behind when it opens a file for playback). The leak checker of
// a sanitizer build asks for this function at start; other builds never call it.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libffmpegmediaplugin.so\n"; }

#ifdef QUILLO_FULL_ALLOCATION_STACKS
// The media backend's allocations happen inside FFmpeg, built without frame pointers: only the slow
// unwinder reaches the backend's frame that the suppression above names. Set for the few tests that play.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

#ifdef QUILLO_TSAN_SUPPRESSIONS
// ThreadSanitizer reads Tests/tsan.supp: races it reports inside libraries built without it, whose own
// threads (decoders, BLAS workers, D-Bus) it cannot follow. Its environment variable still overrides.
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_options() { return "suppressions=" QUILLO_TSAN_SUPPRESSIONS; }
#endif

#ifdef QUILLO_TSAN_SUPPRESSIONS
#include <cstdlib>

namespace {
// The programs a test starts (the real Quillo, helper processes) are built with ThreadSanitizer too but
// have no default options of their own: hand them the same suppressions through the environment.
const bool suppressionsForChildren = [] {
    setenv("TSAN_OPTIONS", "suppressions=" QUILLO_TSAN_SUPPRESSIONS, 0);
    return true;
}();
}  // namespace
#endif
