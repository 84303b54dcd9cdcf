#pragma once
// The errors of the Sortformer diarizers and their models, each with its fixed description.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

class SortformerError : public platform::RuntimeError {
public:
    enum class Code {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    static SortformerError modelLoadFailed(std::string text);          // "Failed to load Sortformer model: " + text
    static SortformerError preprocessorFailed(std::string text);       // "Preprocessor failed: " + text
    static SortformerError inferenceFailed(std::string text);          // "Inference failed: " + text
    static SortformerError invalidState(std::string text);             // "Invalid state: " + text
    static SortformerError configurationError(std::string text);       // "Configuration error: " + text
    static SortformerError insufficientChunkLength(std::string text);  // "Insufficient chunk length: " + text
    static SortformerError insufficientPredsLength(std::string text);  // "Insufficient preds length: " + text
    // "Sortformer diarizer not initialized. Call initialize() first."
    static SortformerError notInitialized();
    // "Invalid audio data provided."
    static SortformerError invalidAudioData();

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The payload of the cases that carry one; empty otherwise.
    const std::string& text() const noexcept { return text_; }

private:
    SortformerError(Code code, std::string text, const std::string& description);

    Code code_;
    std::string text_;
};

}  // namespace murmel
