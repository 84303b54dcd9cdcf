/*
 * Builds each recogniser error through a static factory, because the constructor is private. The
 * factory passes the fixed description to RuntimeError, which makes it the text of what(), and
 * fills only the payload fields that belong to its case. Cases without a payload leave message_
 * and url_ empty and underlying_ null.
 */
#include "Murmel/Shared/ASRError.hpp"

#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Platform/PrintableError.hpp"

namespace murmel {

ASRError::ASRError(Code code, std::string description) : platform::RuntimeError(std::move(description)), code_(code) {}

ASRError ASRError::processingFailed(std::string message) {
    // message_ keeps the caller's text without the prefix, while the description carries the
    // prefixed version.
    ASRError error(Code::processingFailed, "ASR processing failed: " + message);
    error.message_ = std::move(message);
    return error;
}

ASRError ASRError::unsupportedPlatform(std::string message) {
    // The description is built from a copy of message before message is moved into message_, so
    // both hold the same text.
    ASRError error(Code::unsupportedPlatform, message);
    error.message_ = std::move(message);
    return error;
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
    // The description is computed from underlying before the pointer is moved into the error.
    ASRError error(Code::streamingConversionFailed, "Streaming audio conversion failed: " + describeException(underlying));
    error.underlying_ = std::move(underlying);
    return error;
}

ASRError ASRError::fileAccessFailed(std::filesystem::path url, std::exception_ptr underlying) {
    // The path is rendered with string() into the description and is also kept whole in url_.
    ASRError error(Code::fileAccessFailed,
                   "Failed to access audio file at " + url.string() + ": " + describeException(underlying));
    error.url_ = std::move(url);
    error.underlying_ = std::move(underlying);
    return error;
}

ASRError ASRError::encoderInstantiationFailed(std::string message) {
    ASRError error(Code::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + message);
    error.message_ = std::move(message);
    return error;
}

ASRError ASRError::notInitialized() {
    return ASRError(Code::notInitialized, "AsrManager not initialized. Call initialize() first.");
}

ASRError ASRError::invalidAudioData() {
    return ASRError(Code::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

ASRError ASRError::modelLoadFailed() { return ASRError(Code::modelLoadFailed, "Failed to load Parakeet CoreML models."); }

ASRError ASRError::modelCompilationFailed() {
    return ASRError(Code::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.");
}

}  // namespace murmel
