/*
 * Builds each DiarizerError kind with its code and fixed description, and passes that description
 * to platform::RuntimeError while keeping the message separately.
 */
#include "Murmel/Diarizer/DiarizerError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

DiarizerError::DiarizerError(Code code, std::string message, const std::string& description)
    : platform::RuntimeError(description), code_(code), message_(std::move(message)) {}

DiarizerError DiarizerError::processingFailed(std::string message) {
    // The description is built before the message is moved into the error.
    const std::string description = "Processing failed: " + message;
    return DiarizerError(Code::processingFailed, std::move(message), description);
}

DiarizerError DiarizerError::notInitialized() {
    // Every kind except processingFailed carries an empty message.
    return DiarizerError(Code::notInitialized, {}, "Diarization system not initialized. Call initialize() first.");
}

DiarizerError DiarizerError::modelDownloadFailed() {
    return DiarizerError(Code::modelDownloadFailed, {}, "Failed to download required models.");
}

DiarizerError DiarizerError::modelCompilationFailed() {
    return DiarizerError(Code::modelCompilationFailed, {}, "Failed to compile CoreML models.");
}

DiarizerError DiarizerError::embeddingExtractionFailed() {
    return DiarizerError(Code::embeddingExtractionFailed, {}, "Failed to extract speaker embedding from audio.");
}

DiarizerError DiarizerError::invalidAudioData() {
    return DiarizerError(Code::invalidAudioData, {}, "Invalid audio data provided.");
}

DiarizerError DiarizerError::memoryAllocationFailed() {
    return DiarizerError(Code::memoryAllocationFailed, {}, "Failed to allocate ANE-aligned memory.");
}

DiarizerError DiarizerError::invalidArrayBounds() {
    return DiarizerError(Code::invalidArrayBounds, {}, "Array bounds exceeded for zero-copy view.");
}

}  // namespace murmel
