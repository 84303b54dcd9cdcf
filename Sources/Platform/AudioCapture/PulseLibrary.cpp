/*
 * Opens the sound server's client library at run time and fills a table with one function pointer
 * per name in the function list, each looked up as "pa_" plus that name. library() does this once
 * per process and keeps the result, including the reason for a failure.
 */
#include "Platform/AudioCapture/PulseLibrary.hpp"

#include "Platform/SharedLibrary.hpp"

namespace platform::pulse {

bool load(const char* fileName, Library& library, std::string& why) {
    void* handle = openLibraryForGood(fileName, why);
    if (handle == nullptr) return false;
// The first symbol that cannot be found stops loading, so the members after it stay null.
#define QUILLO_PULSE_FIND(name)                                                                                \
    library.name = reinterpret_cast<decltype(&::pa_##name)>(findSymbol(handle, "pa_" #name, fileName, why)); \
    if (library.name == nullptr) return false;
    QUILLO_PULSE_FUNCTIONS(QUILLO_PULSE_FIND)
#undef QUILLO_PULSE_FIND
    return true;
}

const Library* library(std::string& why) {
    struct Loaded {
        Library library;
        std::string why;
        bool ok = false;
    };
    // A function-local static is initialised once, even with concurrent first calls; a failed load
    // is kept and never retried.
    static const Loaded loaded = [] {
        Loaded result;
        result.ok = load(libraryFileName, result.library, result.why);
        return result;
    }();
    if (!loaded.ok) {
        why = loaded.why;
        return nullptr;
    }
    return &loaded.library;
}

}  // namespace platform::pulse
