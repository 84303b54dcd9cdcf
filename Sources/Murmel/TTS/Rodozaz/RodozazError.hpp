#pragma once
// The one error of the Rodozaz engine; every description is the text a caller shows.
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace murmel {

class RodozazError : public platform::RuntimeError {
public:
    enum class Code {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        unsupportedComputeUnits,
        inputProcessingFailed,
        unsupportedVoice,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    // "Rodozaz model download failed: " + detail.
    static RodozazError downloadFailed(std::string detail);
    // "Rodozaz model file not found: " + detail.
    static RodozazError modelFileNotFound(std::string detail);
    // "Rodozaz <file> failed to load: <underlying>".
    static RodozazError corruptedModel(std::string file, std::string underlying);
    // "Rodozaz does not support compute units <name>: the LSTMs abort on the GPU. Use .cpuOnly or
    // .cpuAndNeuralEngine."
    static RodozazError unsupportedComputeUnits(std::string name);
    // "Rodozaz input processing failed: " + detail.
    static RodozazError inputProcessingFailed(std::string detail);
    // "Rodozaz <version> has no voice <voice>; v1.2 has af_heart, bf_isabella, am_puck and bm_fable."
    static RodozazError unsupportedVoice(std::string voice, std::string version);
    // "Predicted duration <frames> frames exceeds the model limit (<maxFrames>); shorten the input."
    static RodozazError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    // "Rodozaz CoreML prediction failed: " + detail.
    static RodozazError predictionFailed(std::string detail);
    // "Rodozaz backend is not initialized; call initialize() first."
    static RodozazError notInitialized();

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The text payload: the detail, the file name, the compute units' name or the voice; empty otherwise.
    const std::string& text() const noexcept { return text_; }
    // corruptedModel's underlying error text; unsupportedVoice's version.
    const std::string& second() const noexcept { return second_; }
    std::int64_t frames() const noexcept { return frames_; }
    std::int64_t maxFrames() const noexcept { return maxFrames_; }

private:
    RodozazError(Code code, const std::string& description);

    Code code_;
    std::string text_;
    std::string second_;
    std::int64_t frames_ = 0;
    std::int64_t maxFrames_ = 0;
};

}  // namespace murmel
