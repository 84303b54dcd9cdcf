/*
 * Builds each StyleTTS2Error through a named factory. The factory composes the full message for
 * the base runtime error, then stores the raw pieces in the payload fields that the accessors
 * read. Each factory fills only the fields its accessor comment names; the rest keep their empty
 * or zero defaults.
 */
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include "Murmel/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Platform/PrintableError.hpp"

namespace murmel {

// Private, so only the factories below create errors, and a code always comes with its matching
// message.
StyleTTS2Error::StyleTTS2Error(Code code, const std::string& description) : platform::RuntimeError(description), code_(code) {}

StyleTTS2Error StyleTTS2Error::modelFileNotFound(std::string file) {
    // The message is built from file before file is moved into the payload; swapping these two
    // lines would leave the message without the path.
    StyleTTS2Error error(Code::modelFileNotFound, "StyleTTS2 model file not found: " + file);
    error.text_ = std::move(file);
    return error;
}

StyleTTS2Error StyleTTS2Error::corruptedModel(std::string name, std::string underlying) {
    // Same order rule: both strings feed the message first, then move into text_ and second_,
    // which underlying() and expected() both read.
    StyleTTS2Error error(Code::corruptedModel, "StyleTTS2 model appears corrupted: " + name + " (" + underlying + ")");
    error.text_ = std::move(name);
    error.second_ = std::move(underlying);
    return error;
}

StyleTTS2Error StyleTTS2Error::downloadFailed(std::string detail) {
    StyleTTS2Error error(Code::downloadFailed, "StyleTTS2 download failed: " + detail);
    error.text_ = std::move(detail);
    return error;
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(std::string detail) {
    StyleTTS2Error error(Code::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + detail);
    error.text_ = std::move(detail);
    return error;
}

StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokenCount, std::int64_t maxLength) {
    // Example: textTooLong(600, 512) reads "Text produced 600 tokens; StyleTTS2 max bucket holds
    // 512."
    StyleTTS2Error error(Code::textTooLong, "Text produced " + std::to_string(tokenCount) +
                                                " tokens; StyleTTS2 max bucket holds " + std::to_string(maxLength) + ".");
    error.tokenCount_ = tokenCount;
    error.maxLength_ = maxLength;
    return error;
}

StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokenCount) {
    StyleTTS2Error error(Code::noBucketAvailable, "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                                                      " tokens (max bucket = " +
                                                      std::to_string(StyleTTS2Constants::largestBucket()) + ").");
    error.tokenCount_ = tokenCount;
    return error;
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(std::string detail) {
    StyleTTS2Error error(Code::phonemizationFailed, "StyleTTS2 phonemization failed: " + detail);
    error.text_ = std::move(detail);
    return error;
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(std::string stage, std::string underlying) {
    StyleTTS2Error error(Code::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying);
    error.text_ = std::move(stage);
    error.second_ = std::move(underlying);
    return error;
}

StyleTTS2Error StyleTTS2Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    StyleTTS2Error error(Code::invalidTensorShape,
                         "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got);
    error.text_ = std::move(stage);
    error.second_ = std::move(expected);
    error.third_ = std::move(got);
    return error;
}

StyleTTS2Error StyleTTS2Error::notInitialized() {
    // No payload: text() is empty and both counts are 0.
    return StyleTTS2Error(Code::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first.");
}

StyleTTS2Error StyleTTS2Error::invalidArgument(std::string name, std::string reason) {
    StyleTTS2Error error(Code::invalidArgument, "StyleTTS2 invalid argument " + name + ": " + reason);
    error.text_ = std::move(name);
    error.second_ = std::move(reason);
    return error;
}

}  // namespace murmel
