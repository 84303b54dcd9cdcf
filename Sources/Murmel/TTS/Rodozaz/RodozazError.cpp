/*
 * Builds each RodozazError through a named factory. Each factory sets the code, composes the full
 * message for the RuntimeError base, and fills only the payload fields its accessors report. The
 * constructor is private, so these factories are the only way to create the error.
 */
#include "Murmel/TTS/Rodozaz/RodozazError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

// The description goes to the base class, so what() and errorDescription() return the same text.
// text_, second_ and the frame counts start empty or zero.
RodozazError::RodozazError(Code code, const std::string& description) : platform::RuntimeError(description), code_(code) {}

RodozazError RodozazError::downloadFailed(std::string detail) {
    RodozazError error(Code::downloadFailed, "Rodozaz model download failed: " + detail);
    // text_ keeps the bare detail without the prefix, so a caller can read it apart from the
    // message.
    error.text_ = std::move(detail);
    return error;
}

RodozazError RodozazError::modelFileNotFound(std::string detail) {
    RodozazError error(Code::modelFileNotFound, "Rodozaz model file not found: " + detail);
    error.text_ = std::move(detail);
    return error;
}

RodozazError RodozazError::corruptedModel(std::string file, std::string underlying) {
    RodozazError error(Code::corruptedModel, "Rodozaz " + file + " failed to load: " + underlying);
    error.text_ = std::move(file);
    // Two payloads: the file name goes to text() and the loader's error text goes to second().
    error.second_ = std::move(underlying);
    return error;
}

RodozazError RodozazError::unsupportedComputeUnits(std::string name) {
    RodozazError error(Code::unsupportedComputeUnits, "Rodozaz does not support compute units " + name +
                                                          ": the LSTMs abort on the GPU. "
                                                          "Use .cpuOnly or .cpuAndNeuralEngine.");
    // The name is kept as given; the advice in the message is fixed.
    error.text_ = std::move(name);
    return error;
}

RodozazError RodozazError::inputProcessingFailed(std::string detail) {
    RodozazError error(Code::inputProcessingFailed, "Rodozaz input processing failed: " + detail);
    error.text_ = std::move(detail);
    return error;
}

RodozazError RodozazError::unsupportedVoice(std::string voice, std::string version) {
    // The version leads the sentence although the voice is the first payload.
    RodozazError error(Code::unsupportedVoice, "Rodozaz " + version + " has no voice " + voice +
                                                   "; v1.2 has af_heart, bf_isabella, am_puck and bm_fable.");
    // Stored in parameter order even though the message puts the version first.
    error.text_ = std::move(voice);
    error.second_ = std::move(version);
    return error;
}

RodozazError RodozazError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    RodozazError error(Code::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                                   " frames exceeds the model limit (" + std::to_string(maxFrames) +
                                                   "); shorten the input.");
    // Numbers only; text() stays empty. Example: (4200, 4000) reads "Predicted duration 4200
    // frames exceeds the model limit (4000); shorten the input."
    error.frames_ = frames;
    error.maxFrames_ = maxFrames;
    return error;
}

RodozazError RodozazError::predictionFailed(std::string detail) {
    RodozazError error(Code::predictionFailed, "Rodozaz CoreML prediction failed: " + detail);
    error.text_ = std::move(detail);
    return error;
}

RodozazError RodozazError::notInitialized() {
    // Carries no payload, so text() and second() are empty and both frame counts are 0.
    return RodozazError(Code::notInitialized, "Rodozaz backend is not initialized; call initialize() first.");
}

}  // namespace murmel
