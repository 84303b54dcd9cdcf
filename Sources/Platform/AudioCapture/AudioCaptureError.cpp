/*
 * Builds the three kinds of capture error. Each factory pairs a code with the caller's detail and
 * puts a fixed phrase before that detail to form the message given to RuntimeError.
 */
#include "Platform/AudioCapture/AudioCaptureError.hpp"

#include "Platform/PrintableError.hpp"

namespace platform {

AudioCaptureError::AudioCaptureError(Code code, std::string detail, const std::string& description)
    : RuntimeError(description), code_(code), detail_(std::move(detail)) {}

AudioCaptureError AudioCaptureError::serverUnavailable(std::string detail) {
    // The message is built before `detail` is moved into the constructor, so both keep the text.
    // For example, detail "timeout" gives "Sound server unavailable: timeout".
    const std::string description = "Sound server unavailable: " + detail;
    return AudioCaptureError(Code::serverUnavailable, std::move(detail), description);
}

AudioCaptureError AudioCaptureError::deviceUnavailable(std::string detail) {
    const std::string description = "Audio input device unavailable: " + detail;
    return AudioCaptureError(Code::deviceUnavailable, std::move(detail), description);
}

AudioCaptureError AudioCaptureError::streamFailed(std::string detail) {
    const std::string description = "Audio capture failed: " + detail;
    return AudioCaptureError(Code::streamFailed, std::move(detail), description);
}

}  // namespace platform
