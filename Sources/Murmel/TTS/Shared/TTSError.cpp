/*
 * Each factory builds the readable description from its text, keeps the bare text and the code for
 * callers that match on them, and passes the description to the platform::RuntimeError base.
 */
#include "Murmel/TTS/Shared/TTSError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

TTSError::TTSError(Code code, std::string text, const std::string& description)
    : platform::RuntimeError(description), code_(code), text_(std::move(text)) {}

TTSError TTSError::downloadFailed(std::string text) {
    // The description is built before `text` is moved into the constructor, since a moved-from
    // string may be empty.
    const std::string description = "Download failed: " + text;
    return TTSError(Code::downloadFailed, std::move(text), description);
}

TTSError TTSError::corruptedModel(std::string text) {
    const std::string description = "Model " + text + " is corrupted";
    return TTSError(Code::corruptedModel, std::move(text), description);
}

TTSError TTSError::modelNotFound(std::string text) {
    const std::string description = "Model " + text + " not found";
    return TTSError(Code::modelNotFound, std::move(text), description);
}

TTSError TTSError::processingFailed(std::string text) {
    const std::string description = "Processing failed: " + text;
    return TTSError(Code::processingFailed, std::move(text), description);
}

}  // namespace murmel
