/*
 * Opens the audio libraries at run time by file name and resolves every function in the function
 * table into a Library. It also routes the libraries' log output to a LogCapture: first the one
 * watching the logging codec context, otherwise the innermost Scope on the calling thread. With a
 * capture, only error-level messages are kept and the rest are dropped; with none, messages go to
 * the libraries' default printer. Loading happens once per process behind a function-local static,
 * so a failed load is remembered and rethrown on every later call.
 */
#include "Platform/AudioIO/FFmpegLibrary.hpp"

#include "Platform/SharedLibrary.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform::ffmpeg {

namespace {

// Two macro levels make the version macro expand to its number before it becomes text, so avutil
// with major N gives "libavutil.so.N".
#define QUILLO_FFMPEG_STRING(x) #x
#define QUILLO_FFMPEG_SONAME(library, major) "lib" library ".so." QUILLO_FFMPEG_STRING(major)

// The capture of the innermost LogCapture made on this thread.
thread_local LogCapture* threadLogCapture = nullptr;

// At most this many distinct messages, each cut to this many bytes, make it into an error.
constexpr std::size_t capturedMessageCount = 3;
constexpr std::size_t capturedMessageLength = 200;

// Set only after a successful load; until then, messages with no capture are not printed at all.
void (*defaultLogPrinter)(void*, int, const char*, va_list) = nullptr;

void captureLogMessage(void* context, int level, const char* format, va_list arguments) {
    LogCapture* capture = nullptr;
    if (context != nullptr) {
        // By the libraries' logging convention, the context's first member points to its AVClass,
        // and the class name tells which kind of context logged.
        const AVClass* kind = *static_cast<const AVClass* const*>(context);
        if (kind != nullptr && kind->class_name != nullptr && std::strcmp(kind->class_name, "AVCodecContext") == 0) {
            // A watched codec context carries its LogCapture in opaque, put there by watch(); that
            // lets frame threads, which have no Scope, still reach it.
            capture = static_cast<LogCapture*>(static_cast<AVCodecContext*>(context)->opaque);
        }
    }
    if (capture == nullptr) capture = threadLogCapture;
    if (capture == nullptr) {
        if (defaultLogPrinter != nullptr) defaultLogPrinter(context, level, format, arguments);
        return;
    }
    // Larger levels are less severe, so warnings and information are dropped even when a capture
    // exists.
    if (level > AV_LOG_ERROR) return;
    char text[1024];
    // Longer messages are cut to 1023 bytes plus the terminator.
    std::vsnprintf(text, sizeof text, format, arguments);
    capture->add(text);
}

}  // namespace

// Scopes nest: each one saves the capture it hides and restores it on destruction, so they must
// end in reverse order.
LogCapture::Scope::Scope(LogCapture& capture) : previous_(threadLogCapture) { threadLogCapture = &capture; }

LogCapture::Scope::~Scope() { threadLogCapture = previous_; }

void LogCapture::watch(AVCodecContext* codec) {
    if (codec != nullptr) codec->opaque = this;
}

void LogCapture::add(const std::string& message) {
    std::string cleaned;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        // Control characters, including the trailing newline most log lines carry, become spaces.
        cleaned += byte < 0x20 || byte == 0x7f ? ' ' : c;
    }
    const auto first = cleaned.find_first_not_of(' ');
    // A message of nothing but spaces is dropped.
    if (first == std::string::npos) return;
    cleaned = cleaned.substr(first, cleaned.find_last_not_of(' ') - first + 1);
    if (cleaned.size() > capturedMessageLength) {
        std::size_t cut = capturedMessageLength;
        while (cut > 0 && (static_cast<unsigned char>(cleaned[cut]) & 0xc0) == 0x80) --cut;  // not inside a character
        cleaned = cleaned.substr(0, cut) + "…";
    }
    // Frame threads of a watched codec call add concurrently, so the list is guarded.
    std::lock_guard lock(mutex_);
    // Only the first three distinct messages are kept; repeats and later messages are ignored.
    if (messages_.size() < capturedMessageCount && std::find(messages_.begin(), messages_.end(), cleaned) == messages_.end()) {
        messages_.push_back(std::move(cleaned));
    }
}

std::string LogCapture::text() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& message : messages_) out += (out.empty() ? "\u201C" : ", \u201C") + message + "\u201D";
    return out;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

std::array<const char*, 4> libraryFileNames() {
    return {QUILLO_FFMPEG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), QUILLO_FFMPEG_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
            QUILLO_FFMPEG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), QUILLO_FFMPEG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR)};
}

bool load(const std::array<const char*, 4>& fileNames, Library& library, std::string& why) {
    std::array<void*, 4> handles{};
    for (std::size_t i = 0; i < fileNames.size(); ++i) {
        // On failure, openLibraryForGood has already set why, and libraries opened so far are not
        // closed here.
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
// Expands once per listed function, casting the symbol to the type its header declares; the first
// missing name ends the load.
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
    // Static initialisation runs once even when several threads call at the same time, and both
    // the outcome and the reason are kept.
    static const Loaded loaded = [] {
        Loaded result;
        result.ok = load(libraryFileNames(), result.library, result.why);
        if (result.ok) {
            // The libraries would print their warnings to standard error; failures reach the caller as
            // AudioFileError instead, so only their errors are kept.
            result.library.av_log_set_level(AV_LOG_ERROR);
            // Errors logged while a file is read are kept for the error that reports the failure.
            defaultLogPrinter = result.library.av_log_default_callback;
            result.library.av_log_set_callback(&captureLogMessage);
        }
        return result;
    }();
    // The caller's code only labels the error, so the same failed load reports as whatever the
    // caller was doing.
    if (!loaded.ok) throw AudioFileError(code, "The audio file libraries could not be loaded: " + loaded.why);
    return loaded.library;
}

}  // namespace platform::ffmpeg
