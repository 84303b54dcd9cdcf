#pragma once
// The one error of the Kokoro engine and of the front ends and assets it loads; every description
// begins "KokoroAne ". Only the cases that the Japanese front end raises have factories here.
#include <stdexcept>
#include <string>

namespace murmel {

class KokoroAneError : public std::runtime_error {
public:
    enum class Code {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        voiceNotFound,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    // "KokoroAne model '{name}' not loaded. Call initialize() first."
    static KokoroAneError modelNotLoaded(std::string name);
    // "KokoroAne input processing failed: {message}"
    static KokoroAneError inputProcessingFailed(std::string message);

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The case's text payload (the name or the message).
    const std::string& text() const noexcept { return text_; }

private:
    KokoroAneError(Code code, const std::string& description);

    Code code_;
    std::string text_;
};

}  // namespace murmel
