/*
 * Builds each VarerovError. A factory sets the code and the description, then fills the payload
 * that text(), underlying(), frames() and maxFrames() read back.
 */
#include "Murmel/TTS/Varerov/VarerovError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

VarerovError::VarerovError(Code code, const std::string& description) : platform::RuntimeError(description), code_(code) {}

VarerovError VarerovError::downloadFailed(std::string detail) {
    VarerovError error(Code::downloadFailed, "Varerov model download failed: " + detail);
    // The description is built from a copy of detail before detail is moved into the payload, so
    // both hold it; the same order holds in each factory below.
    error.text_ = std::move(detail);
    return error;
}

VarerovError VarerovError::modelFileNotFound(std::string file) {
    VarerovError error(Code::modelFileNotFound, "Varerov model file not found: " + file);
    error.text_ = std::move(file);
    return error;
}

VarerovError VarerovError::corruptedModel(std::string file, std::string underlying) {
    VarerovError error(Code::corruptedModel, "Varerov model " + file + " failed to load: " + underlying);
    error.text_ = std::move(file);
    // underlying gets its own field, so text() holds only the file name.
    error.underlying_ = std::move(underlying);
    return error;
}

VarerovError VarerovError::phonemizationFailed(std::string detail) {
    VarerovError error(Code::phonemizationFailed, "Varerov phonemization failed: " + detail);
    error.text_ = std::move(detail);
    return error;
}

VarerovError VarerovError::inputProcessingFailed(std::string detail) {
    VarerovError error(Code::inputProcessingFailed, "Varerov input processing failed: " + detail);
    error.text_ = std::move(detail);
    return error;
}

VarerovError VarerovError::durationOverflow(std::int64_t frames, std::int64_t maxFrames, bool atLeast) {
    // For example, frames 2100, maxFrames 2048 and atLeast false give "Predicted duration 2100
    // frames exceeds the largest bucket (2048); shorten the input chunk." With atLeast true, "of
    // at least " comes before the number.
    VarerovError error(Code::durationOverflow, std::string("Predicted duration ") + (atLeast ? "of at least " : "") + std::to_string(frames) +
                                                   " frames exceeds the largest bucket (" + std::to_string(maxFrames) +
                                                   "); shorten the input chunk.");
    error.frames_ = frames;
    error.maxFrames_ = maxFrames;
    return error;
}

VarerovError VarerovError::predictionFailed(std::string detail) {
    VarerovError error(Code::predictionFailed, "Varerov CoreML prediction failed: " + detail);
    error.text_ = std::move(detail);
    return error;
}

VarerovError VarerovError::notInitialized() {
    // No payload is set, so text() and underlying() stay empty and frames() and maxFrames() stay
    // zero.
    return VarerovError(Code::notInitialized, "Varerov backend is not initialized; call initialize() first.");
}

}  // namespace murmel
