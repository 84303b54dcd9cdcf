/*
 * Builds each PocketTTSError case: a factory chooses the Code, keeps one text as message(), and
 * composes the description handed to RuntimeError, which what() returns.
 */
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

PocketTTSError::PocketTTSError(Code code, std::string message, const std::string& description)
    : platform::RuntimeError(description), code_(code), message_(std::move(message)) {}

// Keeps the code and message unchanged and extends only the description, so repeated notes chain,
// as in "Processing failed: x; a; b".
std::exception_ptr PocketTTSError::annotated(const std::string& note) const {
    return std::make_exception_ptr(PocketTTSError(code_, message_, std::string(what()) + "; " + note));
}

PocketTTSError PocketTTSError::downloadFailed(std::string message) {
    const std::string description = "Download failed: " + message;
    return PocketTTSError(Code::downloadFailed, std::move(message), description);
}

PocketTTSError PocketTTSError::corruptedModel(std::string name) {
    const std::string description = "Model " + name + " is corrupted";
    return PocketTTSError(Code::corruptedModel, std::move(name), description);
}

PocketTTSError PocketTTSError::modelNotFound(std::string name) {
    const std::string description = "Model " + name + " not found";
    return PocketTTSError(Code::modelNotFound, std::move(name), description);
}

// Uses Code::modelNotFound, so code() alone cannot tell it from a missing model; only the
// unprefixed description differs.
PocketTTSError PocketTTSError::notInitialized(std::string text) {
    const std::string description = text;
    return PocketTTSError(Code::modelNotFound, std::move(text), description);
}

PocketTTSError PocketTTSError::processingFailed(std::string message) {
    const std::string description = "Processing failed: " + message;
    return PocketTTSError(Code::processingFailed, std::move(message), description);
}

// message() keeps only the name; the reason appears only in the description.
PocketTTSError PocketTTSError::invalidArgument(std::string name, std::string reason) {
    const std::string description = "PocketTTS invalid argument " + name + ": " + reason;
    return PocketTTSError(Code::invalidArgument, std::move(name), description);
}

}  // namespace murmel
