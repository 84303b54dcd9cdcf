/*
 * Builds each Supertonic3Error through a named factory that composes the readable message, hands
 * it to the platform::RuntimeError base, and keeps the raw pieces (subject, detail, received text,
 * shape dimensions or character counts) in fields so a caller can read them without parsing the
 * message. The code records which factory made the error.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"

#include "Murmel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Platform/PrintableError.hpp"

#include <utility>

namespace murmel {

// The factories in this file fill the other fields afterwards; a field a factory leaves alone
// keeps its default value.
Supertonic3Error::Supertonic3Error(Code code, const std::string& description)
    : platform::RuntimeError(description), code_(code) {}

// Formats dimensions for shape messages: {1, 50, 256} becomes "[1, 50, 256]" and an empty list
// becomes "[]".
std::string Supertonic3Error::bracketed(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k > 0) out += ", ";
        out += std::to_string(values[k]);
    }
    return out + "]";
}

Supertonic3Error Supertonic3Error::modelFileNotFound(std::string name) {
    // The message is built from `name` before it is moved into subject_; moving first would leave
    // the message with an empty name, and the same order holds in every factory below.
    Supertonic3Error error(Code::modelFileNotFound, "Supertonic3 model file not found: " + name);
    error.subject_ = std::move(name);
    return error;
}

Supertonic3Error Supertonic3Error::corruptedModel(std::string name, std::string underlying) {
    Supertonic3Error error(Code::corruptedModel,
                           "Supertonic3 model appears corrupted: " + name + " (" + underlying + ")");
    error.subject_ = std::move(name);
    error.detail_ = std::move(underlying);
    return error;
}

Supertonic3Error Supertonic3Error::downloadFailed(std::string message) {
    Supertonic3Error error(Code::downloadFailed, "Supertonic3 download failed: " + message);
    error.subject_ = std::move(message);
    return error;
}

Supertonic3Error Supertonic3Error::unsupportedLanguage(std::string code) {
    std::string available;
    // Lists every accepted code in table order, separated by ", ", so the message stays in step
    // with Supertonic3Constants.
    for (std::size_t k = 0; k < Supertonic3Constants::availableLanguages.size(); ++k) {
        if (k > 0) available += ", ";
        available += Supertonic3Constants::availableLanguages[k];
    }
    Supertonic3Error error(Code::unsupportedLanguage,
                           "Supertonic3 unsupported language '" + code + "'. Available: " + available);
    error.subject_ = std::move(code);
    return error;
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(std::string path, std::string underlying) {
    Supertonic3Error error(Code::voiceStyleLoadFailed,
                           "Supertonic3 voice style load failed at " + path + ": " + underlying);
    error.subject_ = std::move(path);
    error.detail_ = std::move(underlying);
    return error;
}

Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                           std::vector<std::int64_t> got) {
    Supertonic3Error error(Code::voiceStyleShapeMismatch, "Supertonic3 voice style " + component +
                                                              " shape mismatch: expected " + bracketed(expected) +
                                                              ", got " + bracketed(got));
    error.subject_ = std::move(component);
    // Both shapes are kept as numbers as well as in the text, for callers that compare them.
    error.expectedDims_ = std::move(expected);
    error.gotDims_ = std::move(got);
    return error;
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(std::string message) {
    Supertonic3Error error(Code::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + message);
    error.subject_ = std::move(message);
    return error;
}

Supertonic3Error Supertonic3Error::configLoadFailed(std::string message) {
    Supertonic3Error error(Code::configLoadFailed, "Supertonic3 tts.json load failed: " + message);
    error.subject_ = std::move(message);
    return error;
}

Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    Supertonic3Error error(Code::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                                  " chars; max chunk length is " + std::to_string(maxLength) + ".");
    // The counts go into their own fields; subject_ and detail_ are not set here.
    error.charCount_ = charCount;
    error.maxLength_ = maxLength;
    return error;
}

Supertonic3Error Supertonic3Error::inferenceFailed(std::string stage, std::string underlying) {
    Supertonic3Error error(Code::inferenceFailed, "Supertonic3 " + stage + " inference failed: " + underlying);
    error.subject_ = std::move(stage);
    error.detail_ = std::move(underlying);
    return error;
}

Supertonic3Error Supertonic3Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    Supertonic3Error error(Code::invalidTensorShape,
                           "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got);
    error.subject_ = std::move(stage);
    // detail_ carries the expected shape and got_ the received one, both as the caller's text.
    error.detail_ = std::move(expected);
    error.got_ = std::move(got);
    return error;
}

Supertonic3Error Supertonic3Error::notInitialized() {
    // Carries the code and message only; no other field is filled.
    return Supertonic3Error(Code::notInitialized,
                            "Supertonic3 manager has not been initialized. Call initialize() first.");
}

Supertonic3Error Supertonic3Error::emptyText() {
    return Supertonic3Error(Code::emptyText, "Supertonic3 received empty text after normalization.");
}

Supertonic3Error Supertonic3Error::invalidArgument(std::string name, std::string reason) {
    Supertonic3Error error(Code::invalidArgument, "Supertonic3 invalid argument " + name + ": " + reason);
    error.subject_ = std::move(name);
    error.detail_ = std::move(reason);
    return error;
}

}  // namespace murmel
