#pragma once
// Libraries opened on first use instead of linked (FFmpeg, libcurl, the sound server's client): the few
// steps their loaders share.
#include <string>
#include <string_view>

namespace platform {

// Opens `fileName` for the life of the process (never closed, like a linked library: what it made may
// still point into it). Null when it cannot be opened, with the loader's reason in `why`.
void* openLibraryForGood(const char* fileName, std::string& why);

// The address of `name` in the library `handle`, or null with "`name` is missing from `where`" in `why`.
void* findSymbol(void* handle, const char* name, std::string_view where, std::string& why);

}  // namespace platform
