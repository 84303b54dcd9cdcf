#pragma once
// The failures of the offline (whole-recording) diarizer. what() is the case's description.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

class OfflineDiarizationError : public platform::RuntimeError {
public:
    enum class Code {
        modelNotLoaded = 0,
        invalidConfiguration = 1,
        invalidBatchSize = 2,
        processingFailed = 3,
        exportFailed = 4,
        invalidSpan = 5,
        noSpeechDetected = 6,
    };

    // "Model not loaded: " + message.
    static OfflineDiarizationError modelNotLoaded(std::string message);
    // "Invalid configuration: " + message.
    static OfflineDiarizationError invalidConfiguration(std::string message);
    // "Invalid batch size: " + message.
    static OfflineDiarizationError invalidBatchSize(std::string message);
    // "Processing failed: " + message.
    static OfflineDiarizationError processingFailed(std::string message);
    // "Failed to export data: " + message.
    static OfflineDiarizationError exportFailed(std::string message);
    // "Invalid span: " + message.
    static OfflineDiarizationError invalidSpan(std::string message);
    // "No speech detected in audio".
    static OfflineDiarizationError noSpeechDetected();

    Code code() const noexcept { return code_; }
    // The payload of the cases that carry one; empty for noSpeechDetected.
    const std::string& message() const noexcept { return message_; }
    std::string errorDescription() const { return what(); }

private:
    OfflineDiarizationError(Code code, std::string message, const std::string& description);

    Code code_;
    std::string message_;
};

}  // namespace murmel
