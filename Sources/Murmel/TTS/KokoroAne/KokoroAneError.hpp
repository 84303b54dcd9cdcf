#pragma once
// The one error of the Kokoro engine and of the front ends and assets it loads; every description
// begins "KokoroAne ". The Mandarin front end raises only `inputProcessingFailed`.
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

    // "KokoroAne input processing failed: " + message.
    static KokoroAneError inputProcessingFailed(std::string message);

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The case's text payload (here: the message of inputProcessingFailed).
    const std::string& text() const noexcept { return text_; }

private:
    KokoroAneError(Code code, const std::string& description);

    Code code_;
    std::string text_;
};

}  // namespace murmel
