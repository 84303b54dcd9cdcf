#include "Platform/Net/CurlLibrary.hpp"

#include "Platform/Net/URLError.hpp"

#include "Platform/SharedLibrary.hpp"

namespace platform::curl {

bool load(const char* fileName, Library& library, std::string& why) {
    void* handle = openLibraryForGood(fileName, why);
    if (handle == nullptr) return false;
#define QUILLO_CURL_FIND(name)                                                                                     \
    library.name = reinterpret_cast<decltype(&::curl_##name)>(findSymbol(handle, "curl_" #name, fileName, why)); \
    if (library.name == nullptr) return false;
    QUILLO_CURL_FUNCTIONS(QUILLO_CURL_FIND)
#undef QUILLO_CURL_FIND
    return true;
}

const Library& library() {
    struct Loaded {
        Library library;
        std::string why;
        bool ok = false;
    };
    static const Loaded loaded = [] {
        Loaded result;
        result.ok = load(libraryFileName, result.library, result.why);
        if (result.ok && result.library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            result.ok = false;
            result.why = "curl_global_init failed";
        }
        return result;
    }();
    if (!loaded.ok) throw URLError(URLError::unknown, "libcurl could not be loaded: " + loaded.why);
    return loaded.library;
}

}  // namespace platform::curl
