/*
 * Builds each offline diarizer failure from its case. A factory prefixes the caller's message with
 * the case's label to form the description, which goes to the runtime-error base so what() returns
 * it, while the bare message is kept for message(). The constructor is private, so these factories
 * are the only way to create one.
 */
#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

OfflineDiarizationError::OfflineDiarizationError(Code code, std::string message, const std::string& description)
    : platform::RuntimeError(description), code_(code), message_(std::move(message)) {}

OfflineDiarizationError OfflineDiarizationError::modelNotLoaded(std::string message) {
    // The description is built before the next line moves message, which could leave message
    // empty, so these two steps must stay in this order.
    const std::string description = "Model not loaded: " + message;
    return {Code::modelNotLoaded, std::move(message), description};
}
OfflineDiarizationError OfflineDiarizationError::invalidConfiguration(std::string message) {
    const std::string description = "Invalid configuration: " + message;
    return {Code::invalidConfiguration, std::move(message), description};
}
OfflineDiarizationError OfflineDiarizationError::invalidBatchSize(std::string message) {
    const std::string description = "Invalid batch size: " + message;
    return {Code::invalidBatchSize, std::move(message), description};
}
OfflineDiarizationError OfflineDiarizationError::processingFailed(std::string message) {
    const std::string description = "Processing failed: " + message;
    return {Code::processingFailed, std::move(message), description};
}
OfflineDiarizationError OfflineDiarizationError::exportFailed(std::string message) {
    const std::string description = "Failed to export data: " + message;
    return {Code::exportFailed, std::move(message), description};
}
OfflineDiarizationError OfflineDiarizationError::invalidSpan(std::string message) {
    const std::string description = "Invalid span: " + message;
    return {Code::invalidSpan, std::move(message), description};
}
OfflineDiarizationError OfflineDiarizationError::noSpeechDetected() {
    // This is the only case with no payload, so message() stays empty and the description is
    // fixed.
    return {Code::noSpeechDetected, {}, "No speech detected in audio"};
}

}  // namespace murmel
