#pragma once
// libcurl, opened on the first transfer rather than linked: with the TLS, LDAP, Kerberos and SSH libraries
// it pulls in (some thirty-five), it cost every process that links the platform about 15 ms at start, and
// most of them (every test process among them) never make a request. Include only from the files that
// call it.
#include <curl/curl.h>

#include <string>

namespace platform::curl {

#define QUILLO_CURL_FUNCTIONS(F)                                                                              \
    F(global_init) F(slist_append) F(slist_free_all) F(easy_init) F(easy_cleanup) F(easy_setopt) F(easy_getinfo) \
    F(easy_strerror) F(multi_init) F(multi_cleanup) F(multi_add_handle) F(multi_remove_handle) F(multi_perform)  \
    F(multi_poll) F(multi_info_read) F(multi_wakeup)

// The functions the platform calls, each with the type its header declares, named without "curl_" (the
// header makes some of the full names macros).
struct Library {
#define QUILLO_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    QUILLO_CURL_FUNCTIONS(QUILLO_CURL_MEMBER)
#undef QUILLO_CURL_MEMBER
};

// The file name of the library this header belongs to.
inline constexpr const char* libraryFileName = "libcurl.so.4";

// The library, loaded and globally initialised once per process. When it cannot be loaded, throws
// URLError (unknown) with the loader's reason.
const Library& library();

// Loads the library from `fileName` (exposed to test the failure): false when it is missing or lacks a
// function, with the reason in `why`.
bool load(const char* fileName, Library& library, std::string& why);

}  // namespace platform::curl
