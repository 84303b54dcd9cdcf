#pragma once
// The PocketTts engine's public error; each case carries one text.
#include "Murmel/TTS/Shared/TtsAnnotatableError.hpp"
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

class PocketTTSError : public platform::RuntimeError, public TtsAnnotatableError {
public:
    enum class Code { downloadFailed, corruptedModel, modelNotFound, processingFailed, invalidArgument };

    // "Download failed: " + message.
    static PocketTTSError downloadFailed(std::string message);
    // "Model " + name + " is corrupted".
    static PocketTTSError corruptedModel(std::string name);
    // "Model " + name + " not found".
    static PocketTTSError modelNotFound(std::string name);
    // A manager's refusal before initialize() (or after a failed one, or cleanup()): the modelNotFound
    // case carrying `text`, described by `text` alone ("PocketTTS model not initialized"), since no
    // model named that way is missing.
    static PocketTTSError notInitialized(std::string text);
    // "Processing failed: " + message.
    static PocketTTSError processingFailed(std::string message);
    // "PocketTTS invalid argument <name>: <reason>": a caller's setting that cannot work, refused before
    // any model runs; message() is the name.
    static PocketTTSError invalidArgument(std::string name, std::string reason);

    Code code() const noexcept { return code_; }
    // The text the case carries.
    const std::string& message() const noexcept { return message_; }
    // The same case and text, described with "; " + `note` after this description.
    std::exception_ptr annotated(const std::string& note) const override;

private:
    PocketTTSError(Code code, std::string message, const std::string& description);

    Code code_;
    std::string message_;
};

}  // namespace murmel
