#include "QuilloCore/SpeechServices.hpp"

#include "Platform/PrintableError.hpp"
#include "QuilloCore/QuilloError.hpp"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

// Defined only where the implementation is linked in (LinkedSpeechServices.cpp); null in the program.
extern "C" quillo::SpeechServices* quilloSpeechServices() __attribute__((weak));

namespace quillo {
namespace {

std::filesystem::path runningProgramFolder() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : program.parent_path();
}

// Holds the inner transcriber once the module gave one; everything before that needs no module.
class DeferredTranscriber final : public Transcribing {
public:
    bool isReady() const override {
        const auto inner = current();
        return inner && inner->isReady();
    }

    void prepare(Progress progress) override {
        auto inner = current();
        if (!inner) {
            // Opened outside the lock: isReady() and transcribe() keep answering at once meanwhile.
            auto made = SpeechServices::shared().makeTranscriber();
            std::lock_guard lock(mutex_);
            if (!inner_) inner_ = std::move(made);
            inner = inner_;
        }
        inner->prepare(std::move(progress));
    }

    TranscriptionOutput transcribe(std::span<const float> samples, DictationLanguage language) override {
        const auto inner = current();
        if (!inner) throw QuilloError::modelNotLoaded();
        return inner->transcribe(samples, language);
    }

private:
    std::shared_ptr<Transcribing> current() const {
        std::lock_guard lock(mutex_);
        return inner_;
    }

    mutable std::mutex mutex_;
    std::shared_ptr<Transcribing> inner_;
};

std::mutex loadMutex;
SpeechServices* loaded = nullptr;

}  // namespace

SpeechModuleError::SpeechModuleError(const std::filesystem::path& module, const std::string& reason)
    : platform::RuntimeError("Quillo's speech module " + module.string() + " cannot be used (" + reason +
                         "); reinstall Quillo."),
      module_(module) {}

bool SpeechServices::linkedIn() { return quilloSpeechServices != nullptr; }

std::vector<std::filesystem::path> SpeechServices::moduleCandidates() {
    const auto folder = runningProgramFolder();
    std::vector<std::filesystem::path> candidates{folder / moduleFileName};
#ifdef QUILLO_SPEECH_MODULE_DIR
    candidates.push_back((folder / QUILLO_SPEECH_MODULE_DIR / moduleFileName).lexically_normal());
#endif
    return candidates;
}

SpeechServices& SpeechServices::load(const std::filesystem::path& module) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(module, ec)) throw SpeechModuleError(module, "no such file");
    // Every symbol is bound now, so a module that does not fit this program fails here, with the
    // loader's words, and not at some later call.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw SpeechModuleError(module, why ? why : "it could not be loaded");
    }
    using Entry = SpeechServices* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, entryPointName));
    SpeechServices* services = entry ? entry() : nullptr;
    if (!services) {
        dlclose(handle);
        throw SpeechModuleError(module, std::string("it has no ") + entryPointName);
    }
    return *services;  // never closed: the services and what they made live until the process ends
}

SpeechServices& SpeechServices::shared() {
    std::lock_guard lock(loadMutex);
    if (loaded) return *loaded;
    if (quilloSpeechServices) {
        loaded = quilloSpeechServices();
        return *loaded;
    }
    const auto candidates = moduleCandidates();
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) continue;
        loaded = &load(candidate);
        return *loaded;
    }
    throw SpeechModuleError(candidates.front(), "no such file");
}

std::shared_ptr<Transcribing> SpeechServices::deferredTranscriber() { return std::make_shared<DeferredTranscriber>(); }

}  // namespace quillo
