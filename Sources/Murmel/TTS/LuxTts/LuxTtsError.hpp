#pragma once
// The one error of the LuxTTS engine; every description names the engine.
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace murmel {

class LuxTtsError : public platform::RuntimeError {
public:
    enum class Code {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        tokenizerFailed,
        invalidPromptAudio,
        inputTooLong,
        degenerateDuration,
        inferenceFailed,
        notInitialized,
    };

    // "LuxTTS model download failed: " + message.
    static LuxTtsError downloadFailed(std::string message);
    // "LuxTTS model file not found: " + message.
    static LuxTtsError modelFileNotFound(std::string message);
    // "LuxTTS model <name> failed to load: <underlying>".
    static LuxTtsError corruptedModel(std::string name, std::string underlying);
    // "LuxTTS tokenizer failure: " + message.
    static LuxTtsError tokenizerFailed(std::string message);
    // "LuxTTS prompt audio invalid: " + message.
    static LuxTtsError invalidPromptAudio(std::string message);
    // "LuxTTS input exceeds the fixed CoreML shape bucket: " + message.
    static LuxTtsError inputTooLong(std::string message);
    // Fewer feature frames than tokens: every frame would fall on the pad slot.
    static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount);
    // "LuxTTS inference failed at <stage>: <underlying>".
    static LuxTtsError inferenceFailed(std::string stage, std::string underlying);
    // "LuxTTS is not initialized. Call initialize() first."
    static LuxTtsError notInitialized();

    // A 32-bit float in its shortest decimal form, with ".0" for whole numbers ("1.0", "0.8", "nan").
    static std::string floatDescription(float value);

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The message, the model name or the stage; empty for the others.
    const std::string& text() const noexcept { return text_; }
    // corruptedModel's and inferenceFailed's underlying text.
    const std::string& underlying() const noexcept { return underlying_; }
    std::int64_t featuresLength() const noexcept { return featuresLength_; }
    std::int64_t tokensCount() const noexcept { return tokensCount_; }

private:
    LuxTtsError(Code code, const std::string& description);

    Code code_;
    std::string text_;
    std::string underlying_;
    std::int64_t featuresLength_ = 0;
    std::int64_t tokensCount_ = 0;
};

}  // namespace murmel
