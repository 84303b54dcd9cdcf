#pragma once
// The one error of the StyleTTS2 engine; every description names the engine.
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace murmel {

class StyleTTS2Error : public platform::RuntimeError {
public:
    enum class Code {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        invalidArgument,
    };

    // "StyleTTS2 model file not found: " + file.
    static StyleTTS2Error modelFileNotFound(std::string file);
    // "StyleTTS2 model appears corrupted: <name> (<underlying>)".
    static StyleTTS2Error corruptedModel(std::string name, std::string underlying);
    // "StyleTTS2 download failed: " + detail.
    static StyleTTS2Error downloadFailed(std::string detail);
    // "StyleTTS2 reference audio could not be loaded: " + detail.
    static StyleTTS2Error unsupportedReferenceAudio(std::string detail);
    // "Text produced <tokenCount> tokens; StyleTTS2 max bucket holds <maxLength>."
    static StyleTTS2Error textTooLong(std::int64_t tokenCount, std::int64_t maxLength);
    // "No StyleTTS2 token-axis bucket fits <tokenCount> tokens (max bucket = <largest bucket>)."
    static StyleTTS2Error noBucketAvailable(std::int64_t tokenCount);
    // "StyleTTS2 phonemization failed: " + detail.
    static StyleTTS2Error phonemizationFailed(std::string detail);
    // "StyleTTS2 <stage> inference failed: <underlying>".
    static StyleTTS2Error inferenceFailed(std::string stage, std::string underlying);
    // "StyleTTS2 <stage> tensor shape mismatch: expected <expected>, got <got>".
    static StyleTTS2Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    // "StyleTTS2 manager has not been initialized. Call initialize() first."
    static StyleTTS2Error notInitialized();
    // "StyleTTS2 invalid argument <name>: <reason>": a caller's setting or input that cannot work,
    // refused before any model runs.
    static StyleTTS2Error invalidArgument(std::string name, std::string reason);

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The string payload: the file or model name, the detail, the stage or the argument's name; empty for
    // the others.
    const std::string& text() const noexcept { return text_; }
    // corruptedModel's and inferenceFailed's `underlying`, invalidTensorShape's `expected`, invalidArgument's
    // reason.
    const std::string& underlying() const noexcept { return second_; }
    const std::string& expected() const noexcept { return second_; }
    // invalidTensorShape's `got`.
    const std::string& got() const noexcept { return third_; }
    // textTooLong's and noBucketAvailable's token count, textTooLong's maximum length.
    std::int64_t tokenCount() const noexcept { return tokenCount_; }
    std::int64_t maxLength() const noexcept { return maxLength_; }

private:
    StyleTTS2Error(Code code, const std::string& description);

    Code code_;
    std::string text_;
    std::string second_;
    std::string third_;
    std::int64_t tokenCount_ = 0;
    std::int64_t maxLength_ = 0;
};

}  // namespace murmel
