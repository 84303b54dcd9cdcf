#include "Platform/AudioIO/FFmpegLibrary.hpp"

#include "Platform/SharedLibrary.hpp"

#include <dlfcn.h>

#include <string>

namespace platform::ffmpeg {

namespace {

#define QUILLO_FFMPEG_STRING(x) #x
#define QUILLO_FFMPEG_SONAME(library, major) "lib" library ".so." QUILLO_FFMPEG_STRING(major)

}  // namespace

std::array<const char*, 4> libraryFileNames() {
    return {QUILLO_FFMPEG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), QUILLO_FFMPEG_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
            QUILLO_FFMPEG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), QUILLO_FFMPEG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR)};
}

bool load(const std::array<const char*, 4>& fileNames, Library& library, std::string& why) {
    std::array<void*, 4> handles{};
    for (std::size_t i = 0; i < fileNames.size(); ++i) {
        handles[i] = openLibraryForGood(fileNames[i], why);
        if (handles[i] == nullptr) return false;
    }
    // Each name in the first library that has it: the libraries export distinct prefixes.
    const auto find = [&](const char* name) -> void* {
        for (void* handle : handles) {
            if (void* symbol = ::dlsym(handle, name)) return symbol;
        }
        why = std::string(name) + " is missing from the audio libraries";
        return nullptr;
    };
#define QUILLO_FFMPEG_FIND(name)                                                     \
    library.name = reinterpret_cast<decltype(&::name)>(find(#name));                 \
    if (library.name == nullptr) return false;
    QUILLO_FFMPEG_FUNCTIONS(QUILLO_FFMPEG_FIND)
#undef QUILLO_FFMPEG_FIND
    return true;
}

const Library& library(AudioFileError::Code code) {
    struct Loaded {
        Library library;
        std::string why;
        bool ok = false;
    };
    static const Loaded loaded = [] {
        Loaded result;
        result.ok = load(libraryFileNames(), result.library, result.why);
        if (result.ok) {
            // The libraries would print their warnings to standard error; failures reach the caller as
            // AudioFileError instead, so only their errors are kept.
            result.library.av_log_set_level(AV_LOG_ERROR);
        }
        return result;
    }();
    if (!loaded.ok) throw AudioFileError(code, "The audio file libraries could not be loaded: " + loaded.why);
    return loaded.library;
}

}  // namespace platform::ffmpeg
