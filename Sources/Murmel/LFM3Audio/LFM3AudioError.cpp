/*
 * Builds each LFM3AudioError case through the private constructor, which stores the code and
 * detail and hands the formatted description to platform::RuntimeError as the what() text. The
 * numeric fields are set on the returned value after construction.
 */
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

LFM3AudioError::LFM3AudioError(Code code, std::string detail, const std::string& description)
    : platform::RuntimeError(description), code_(code), detail_(std::move(detail)) {}

LFM3AudioError LFM3AudioError::unsupportedPlatform(std::string message) {
    // The description is copied before the message is moved into the detail, since both carry the
    // same text.
    const std::string description = message;
    return LFM3AudioError(Code::unsupportedPlatform, std::move(message), description);
}

LFM3AudioError LFM3AudioError::modelNotFound(std::string detail) {
    const std::string description = "LFM3-Audio model not found: " + detail;
    return LFM3AudioError(Code::modelNotFound, std::move(detail), description);
}

LFM3AudioError LFM3AudioError::invalidModel(std::string detail) {
    const std::string description = "Invalid LFM3-Audio model: " + detail;
    return LFM3AudioError(Code::invalidModel, std::move(detail), description);
}

LFM3AudioError LFM3AudioError::contextFull(std::int64_t needed, std::int64_t available) {
    // contextFull has an empty detail; its numbers appear only in the description and in the
    // fields set below.
    LFM3AudioError error(Code::contextFull, {},
                         "LFM3-Audio context full: " + std::to_string(needed) + " positions needed, " +
                             std::to_string(available) + " available");
    error.needed_ = needed;
    error.available_ = available;
    return error;
}

LFM3AudioError LFM3AudioError::processingFailed(std::string detail) {
    const std::string description = "LFM3-Audio processing failed: " + detail;
    return LFM3AudioError(Code::processingFailed, std::move(detail), description);
}

LFM3AudioError LFM3AudioError::lowDiskSpace(std::int64_t freeBytes, std::string underlying) {
    // The integer division truncates: 29 999 999 999 free bytes read as 29 GB.
    const std::string description = "LFM3-Audio failed to load with " + std::to_string(freeBytes / 1000000000) +
                                    " GB free disk; the system likely purged Core ML's compile cache mid-load. "
                                    "Free at least 30 GB and retry: " +
                                    underlying;
    // The underlying text becomes the detail and also ends the description.
    LFM3AudioError error(Code::lowDiskSpace, std::move(underlying), description);
    error.freeBytes_ = freeBytes;
    return error;
}

LFM3AudioError LFM3AudioError::speechNotLoaded() {
    // This case and the two session cases below carry no detail and leave every number at 0.
    return LFM3AudioError(Code::speechNotLoaded, {},
                          "LFM3-Audio speech models are not loaded (load with includeSpeech: true)");
}

LFM3AudioError LFM3AudioError::liveSessionActive() {
    return LFM3AudioError(Code::liveSessionActive, {},
                          "A LFM3-Audio live transcription session is active; finish it first");
}

LFM3AudioError LFM3AudioError::noLiveSession() {
    return LFM3AudioError(Code::noLiveSession, {},
                          "No LFM3-Audio live transcription session; call startLiveTranscription() first");
}

}  // namespace murmel
