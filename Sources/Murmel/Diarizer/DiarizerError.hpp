#pragma once
// The failures of the online diarizer and its model loader, each with its fixed description.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

class DiarizerError : public platform::RuntimeError {
public:
    enum class Code {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    // "Processing failed: " + message.
    static DiarizerError processingFailed(std::string message);
    // "Diarization system not initialized. Call initialize() first."
    static DiarizerError notInitialized();
    // "Failed to download required models."
    static DiarizerError modelDownloadFailed();
    // "Failed to compile CoreML models."
    static DiarizerError modelCompilationFailed();
    // "Failed to extract speaker embedding from audio."
    static DiarizerError embeddingExtractionFailed();
    // "Invalid audio data provided."
    static DiarizerError invalidAudioData();
    // "Failed to allocate ANE-aligned memory."
    static DiarizerError memoryAllocationFailed();
    // "Array bounds exceeded for zero-copy view."
    static DiarizerError invalidArrayBounds();

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The message of processingFailed; empty otherwise.
    const std::string& message() const noexcept { return message_; }

private:
    DiarizerError(Code code, std::string message, const std::string& description);

    Code code_;
    std::string message_;
};

}  // namespace murmel
