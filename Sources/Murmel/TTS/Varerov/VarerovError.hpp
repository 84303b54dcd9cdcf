#pragma once
// The one error of the Varerov engine; every description names the engine.
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace murmel {

class VarerovError : public platform::RuntimeError {
public:
    enum class Code {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        phonemizationFailed,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    // "Varerov model download failed: " + detail.
    static VarerovError downloadFailed(std::string detail);
    // "Varerov model file not found: " + file.
    static VarerovError modelFileNotFound(std::string file);
    // "Varerov model <file> failed to load: <underlying>".
    static VarerovError corruptedModel(std::string file, std::string underlying);
    // "Varerov phonemization failed: " + detail.
    static VarerovError phonemizationFailed(std::string detail);
    // "Varerov input processing failed: " + detail.
    static VarerovError inputProcessingFailed(std::string detail);
    // "Predicted duration <frames> frames exceeds the largest bucket (<maxFrames>); shorten the input chunk."
    // With `atLeast` (a duration too large to count exactly), "Predicted duration of at least <frames>
    // frames exceeds ...": the figure is then a lower bound of the real total.
    static VarerovError durationOverflow(std::int64_t frames, std::int64_t maxFrames, bool atLeast = false);
    // "Varerov CoreML prediction failed: " + detail.
    static VarerovError predictionFailed(std::string detail);
    // "Varerov backend is not initialized; call initialize() first."
    static VarerovError notInitialized();

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The text payload: the detail or the file name; empty for durationOverflow and notInitialized.
    const std::string& text() const noexcept { return text_; }
    // corruptedModel's underlying error text.
    const std::string& underlying() const noexcept { return underlying_; }
    std::int64_t frames() const noexcept { return frames_; }
    std::int64_t maxFrames() const noexcept { return maxFrames_; }

private:
    VarerovError(Code code, const std::string& description);

    Code code_;
    std::string text_;
    std::string underlying_;
    std::int64_t frames_ = 0;
    std::int64_t maxFrames_ = 0;
};

}  // namespace murmel
