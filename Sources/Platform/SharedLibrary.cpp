/*
 * Wraps dlopen and dlsym, writing a reason into `why` only when the call fails.
 */
#include "Platform/SharedLibrary.hpp"

#include <dlfcn.h>

namespace platform {

void* openLibraryForGood(const char* fileName, std::string& why) {
    // RTLD_NOW binds every symbol here, so an unresolvable one fails this open rather than a later
    // call.
    void* handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        why = reason != nullptr ? reason : std::string(fileName) + " could not be opened";
    }
    return handle;
}

void* findSymbol(void* handle, const char* name, std::string_view where, std::string& why) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) why = std::string(name) + " is missing from " + std::string(where);
    return symbol;
}

}  // namespace platform
