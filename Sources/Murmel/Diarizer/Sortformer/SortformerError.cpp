/*
 * Builds each SortformerError from its code, the caller's text and a description with a fixed
 * prefix. The description goes to the RuntimeError base, so what() and errorDescription() return
 * it, while text() keeps the bare payload. notInitialized and invalidAudioData carry empty text.
 */
#include "Murmel/Diarizer/Sortformer/SortformerError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

SortformerError::SortformerError(Code code, std::string text, const std::string& description)
    : platform::RuntimeError(description), code_(code), text_(std::move(text)) {}

SortformerError SortformerError::modelLoadFailed(std::string text) {
    // The text is stored unchanged as the payload and is also appended to the prefix to form the
    // description.
    return {Code::modelLoadFailed, text, "Failed to load Sortformer model: " + text};
}
SortformerError SortformerError::preprocessorFailed(std::string text) {
    return {Code::preprocessorFailed, text, "Preprocessor failed: " + text};
}
SortformerError SortformerError::inferenceFailed(std::string text) {
    return {Code::inferenceFailed, text, "Inference failed: " + text};
}
SortformerError SortformerError::invalidState(std::string text) {
    return {Code::invalidState, text, "Invalid state: " + text};
}
SortformerError SortformerError::configurationError(std::string text) {
    return {Code::configurationError, text, "Configuration error: " + text};
}
SortformerError SortformerError::insufficientChunkLength(std::string text) {
    return {Code::insufficientChunkLength, text, "Insufficient chunk length: " + text};
}
SortformerError SortformerError::insufficientPredsLength(std::string text) {
    return {Code::insufficientPredsLength, text, "Insufficient preds length: " + text};
}
SortformerError SortformerError::notInitialized() {
    return {Code::notInitialized, {}, "Sortformer diarizer not initialized. Call initialize() first."};
}
SortformerError SortformerError::invalidAudioData() { return {Code::invalidAudioData, {}, "Invalid audio data provided."}; }

}  // namespace murmel
