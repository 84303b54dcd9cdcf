/*
 * Builds LuxTtsError values. Each factory picks a Code and a description with a fixed prefix,
 * which becomes the base error's message. It also stores the raw parts in text_, underlying_, or
 * featuresLength_ and tokensCount_, so callers can read them without parsing the description.
 * Fields a factory does not set keep their default values.
 */
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Platform/PrintableError.hpp"

namespace murmel {

// Sets only the code and description; each factory fills in its own extra fields afterwards.
LuxTtsError::LuxTtsError(Code code, const std::string& description) : platform::RuntimeError(description), code_(code) {}

LuxTtsError LuxTtsError::downloadFailed(std::string message) {
    LuxTtsError error(Code::downloadFailed, "LuxTTS model download failed: " + message);
    error.text_ = std::move(message);
    return error;
}

LuxTtsError LuxTtsError::modelFileNotFound(std::string message) {
    LuxTtsError error(Code::modelFileNotFound, "LuxTTS model file not found: " + message);
    error.text_ = std::move(message);
    return error;
}

// Here text_ holds the model name, not a message, and underlying_ holds the load error.
LuxTtsError LuxTtsError::corruptedModel(std::string name, std::string underlying) {
    LuxTtsError error(Code::corruptedModel, "LuxTTS model " + name + " failed to load: " + underlying);
    error.text_ = std::move(name);
    error.underlying_ = std::move(underlying);
    return error;
}

LuxTtsError LuxTtsError::tokenizerFailed(std::string message) {
    LuxTtsError error(Code::tokenizerFailed, "LuxTTS tokenizer failure: " + message);
    error.text_ = std::move(message);
    return error;
}

LuxTtsError LuxTtsError::invalidPromptAudio(std::string message) {
    LuxTtsError error(Code::invalidPromptAudio, "LuxTTS prompt audio invalid: " + message);
    error.text_ = std::move(message);
    return error;
}

LuxTtsError LuxTtsError::inputTooLong(std::string message) {
    LuxTtsError error(Code::inputTooLong, "LuxTTS input exceeds the fixed CoreML shape bucket: " + message);
    error.text_ = std::move(message);
    return error;
}

// Keeps both counts as numbers; text_ is not set for this code.
LuxTtsError LuxTtsError::degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount) {
    LuxTtsError error(Code::degenerateDuration,
                      "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) +
                          " < token count " + std::to_string(tokensCount) +
                          " yields < 1 frame per token, which would collapse every frame onto the pad slot (prompt "
                          "too short or too many tokens)");
    error.featuresLength_ = featuresLength;
    error.tokensCount_ = tokensCount;
    return error;
}

// text_ holds the stage name; underlying_ holds the cause.
LuxTtsError LuxTtsError::inferenceFailed(std::string stage, std::string underlying) {
    LuxTtsError error(Code::inferenceFailed, "LuxTTS inference failed at " + stage + ": " + underlying);
    error.text_ = std::move(stage);
    error.underlying_ = std::move(underlying);
    return error;
}

// Delegates to shortestFloatDecimal for the float's text form.
std::string LuxTtsError::floatDescription(float value) { return shortestFloatDecimal(value); }

// Carries no extra fields, only the code and a fixed message.
LuxTtsError LuxTtsError::notInitialized() {
    return LuxTtsError(Code::notInitialized, "LuxTTS is not initialized. Call initialize() first.");
}

}  // namespace murmel
