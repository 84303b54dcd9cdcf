#include "Platform/AudioCapture/PulseLibrary.hpp"

#include <dlfcn.h>

namespace platform::pulse {

bool load(const char* fileName, Library& library, std::string& why) {
    // Kept open for the life of the process, like a linked library.
    void* handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        why = reason != nullptr ? reason : std::string(fileName) + " could not be opened";
        return false;
    }
#define QUILLO_PULSE_FIND(name)                                                              \
    library.name = reinterpret_cast<decltype(&::pa_##name)>(::dlsym(handle, "pa_" #name)); \
    if (library.name == nullptr) {                                                           \
        why = "pa_" #name " is missing from " + std::string(fileName);                       \
        return false;                                                                        \
    }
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
