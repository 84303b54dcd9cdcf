#pragma once
// The one error through which every Supertonic-3 operation fails; what() is the case's English text,
// which always begins "Supertonic3 ".
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmel {

class Supertonic3Error : public platform::RuntimeError {
public:
    enum class Code {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText,
        // A synthesis argument outside what the engine can honour (a negative step count, a pause or
        // speed that is not a number, a pause too long to hold).
        invalidArgument,
    };

    // "Supertonic3 model file not found: " + name
    static Supertonic3Error modelFileNotFound(std::string name);
    // "Supertonic3 model appears corrupted: " + name + " (" + underlying + ")"
    static Supertonic3Error corruptedModel(std::string name, std::string underlying);
    // "Supertonic3 download failed: " + message
    static Supertonic3Error downloadFailed(std::string message);
    // "Supertonic3 unsupported language '" + code + "'. Available: " + the 32 codes joined with ", "
    static Supertonic3Error unsupportedLanguage(std::string code);
    // "Supertonic3 voice style load failed at " + path + ": " + underlying
    static Supertonic3Error voiceStyleLoadFailed(std::string path, std::string underlying);
    // "Supertonic3 voice style " + component + " shape mismatch: expected [..], got [..]"
    static Supertonic3Error voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                    std::vector<std::int64_t> got);
    // "Supertonic3 unicode_indexer.json load failed: " + message
    static Supertonic3Error unicodeIndexerLoadFailed(std::string message);
    // "Supertonic3 tts.json load failed: " + message
    static Supertonic3Error configLoadFailed(std::string message);
    // "Supertonic3 input chunk has " + charCount + " chars; max chunk length is " + maxLength + "."
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
    // "Supertonic3 " + stage + " inference failed: " + underlying
    static Supertonic3Error inferenceFailed(std::string stage, std::string underlying);
    // "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got
    static Supertonic3Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    // "Supertonic3 manager has not been initialized. Call initialize() first."
    static Supertonic3Error notInitialized();
    // "Supertonic3 received empty text after normalization."
    static Supertonic3Error emptyText();
    // "Supertonic3 invalid argument " + name + ": " + reason
    static Supertonic3Error invalidArgument(std::string name, std::string reason);

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }

    // The case's first payload: the file name, message, language code, path, component, stage or
    // argument name; empty for notInitialized, emptyText and textTooLong.
    const std::string& subject() const noexcept { return subject_; }
    // The second text payload: `underlying` (corruptedModel, voiceStyleLoadFailed, inferenceFailed),
    // invalidTensorShape's `expected`, invalidArgument's reason.
    const std::string& detail() const noexcept { return detail_; }
    // invalidTensorShape's `got`.
    const std::string& got() const noexcept { return got_; }
    // voiceStyleShapeMismatch's shapes.
    const std::vector<std::int64_t>& expectedDims() const noexcept { return expectedDims_; }
    const std::vector<std::int64_t>& gotDims() const noexcept { return gotDims_; }
    // textTooLong's numbers.
    std::int64_t charCount() const noexcept { return charCount_; }
    std::int64_t maxLength() const noexcept { return maxLength_; }

    // A list of integers as "[1, 50, 256]".
    static std::string bracketed(const std::vector<std::int64_t>& values);

private:
    Supertonic3Error(Code code, const std::string& description);

    Code code_;
    std::string subject_;
    std::string detail_;
    std::string got_;
    std::vector<std::int64_t> expectedDims_;
    std::vector<std::int64_t> gotDims_;
    std::int64_t charCount_ = 0;
    std::int64_t maxLength_ = 0;
};

}  // namespace murmel
