#pragma once
// The speech and audio-file stack as the application reaches it: the recogniser (with the graph engine,
// oneDNN, protobuf and the model hub's HTTP client), AAC encoding and audio-file reading (FFmpeg).
// Those libraries are well over a hundred shared objects, and the dynamic loader's work on them would
// be most of the program's start-up; none of them is needed until the first model load, recording or
// playback. So the program holds only this interface; the implementation lives in the speech module,
// a shared object opened on first use beside the program ("libQuilloSpeech.so" in the build tree, or
// in the installed library folder given by QUILLO_SPEECH_MODULE_DIR, relative to the program).
//
// A binary that links the implementation in (the tests, the benchmarks) uses it directly and opens no
// module: it links QuilloSpeechLinked (see Sources/QuilloCore/CMakeLists.txt).
#include "Platform/PrintableError.hpp"
#include "QuilloCore/Transcribing.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillo {

// The speech module could not be opened or is not one: missing, unreadable, built for another version
// of the program, or lacking its entry point. what() says which file and why.
class SpeechModuleError : public platform::RuntimeError {
public:
    SpeechModuleError(const std::filesystem::path& module, const std::string& reason);
    const std::filesystem::path& module() const noexcept { return module_; }

private:
    std::filesystem::path module_;
};

class SpeechServices {
public:
    static constexpr const char* moduleFileName = "libQuilloSpeech.so";
    static constexpr const char* entryPointName = "quilloSpeechServices";

    virtual ~SpeechServices() = default;

    // A new transcriber (Transcriber) with its own recogniser.
    virtual std::shared_ptr<Transcribing> makeTranscriber() = 0;
    // The full check whether the application's speech model is complete on disk.
    virtual bool modelFilesComplete() = 0;
    // Encodes 16 kHz mono samples as AAC at 32000 bit/s in an MPEG-4 file at `target`, built under a
    // temporary name so a failure leaves nothing there. False when it could not be written.
    virtual bool writeAac(const std::filesystem::path& target, std::span<const float> samples) = 0;
    // The length of an audio file in seconds; nullopt when it is not a readable audio file.
    virtual std::optional<double> audioFileDuration(const std::filesystem::path& file) = 0;

    // The process's services: the implementation linked into this binary when there is one, otherwise
    // the module, opened on the first call (thread-safe; a failure is not remembered, so a later call
    // tries again). Throws SpeechModuleError when the module cannot be used.
    static SpeechServices& shared();
    // Opens the module at `module` and returns its services; the module stays loaded. Throws
    // SpeechModuleError when the file is missing, is no loadable shared object or has no entry point.
    static SpeechServices& load(const std::filesystem::path& module);
    // Where shared() looks for the module, in order: beside the running program, then in the installed
    // library folder relative to it.
    static std::vector<std::filesystem::path> moduleCandidates();
    // True when this binary carries the implementation itself.
    static bool linkedIn();

    // A transcriber for the application that opens the module only when the model is first prepared:
    // before that it is not ready, and transcribing says so as Transcriber does (modelNotLoaded).
    // prepare() throws SpeechModuleError when the module cannot be used.
    static std::shared_ptr<Transcribing> deferredTranscriber();
};

}  // namespace quillo

// The module's (and a linked-in implementation's) entry point.
extern "C" quillo::SpeechServices* quilloSpeechServices();
