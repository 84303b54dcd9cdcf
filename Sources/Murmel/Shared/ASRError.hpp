#pragma once
// The failures of the speech recognisers. Each case has a fixed description (what()); `code()` is the
// case's number when the error is bridged to a domain-and-code error.
#include "Platform/PrintableError.hpp"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace murmel {

class ASRError : public platform::RuntimeError {
public:
    // Cases with a payload first, then those without; the numbers are the bridged error codes.
    enum class Code {
        processingFailed = 0,
        unsupportedPlatform = 1,
        streamingConversionFailed = 2,
        fileAccessFailed = 3,
        encoderInstantiationFailed = 4,
        notInitialized = 5,
        invalidAudioData = 6,
        modelLoadFailed = 7,
        modelCompilationFailed = 8,
    };

    // "ASR processing failed: " + message.
    static ASRError processingFailed(std::string message);
    // The message itself.
    static ASRError unsupportedPlatform(std::string message);
    // "Streaming audio conversion failed: " + the underlying error's description.
    static ASRError streamingConversionFailed(std::exception_ptr underlying);
    // "Failed to access audio file at " + path + ": " + the underlying error's description.
    static ASRError fileAccessFailed(std::filesystem::path url, std::exception_ptr underlying);
    // "Encoder ANE program failed to instantiate: " + message.
    static ASRError encoderInstantiationFailed(std::string message);
    // "AsrManager not initialized. Call initialize() first."
    static ASRError notInitialized();
    // "Invalid audio data provided. Must be at least 300ms of 16kHz audio."
    static ASRError invalidAudioData();
    // "Failed to load Parakeet CoreML models."
    static ASRError modelLoadFailed();
    // "CoreML model compilation failed after recovery attempts."
    static ASRError modelCompilationFailed();

    Code code() const noexcept { return code_; }
    // The description; the same text as what().
    std::string errorDescription() const { return what(); }
    // The message of processingFailed, unsupportedPlatform and encoderInstantiationFailed; empty otherwise.
    const std::string& message() const noexcept { return message_; }
    // The file of fileAccessFailed; empty otherwise.
    const std::filesystem::path& url() const noexcept { return url_; }
    // The error wrapped by streamingConversionFailed and fileAccessFailed; null otherwise.
    std::exception_ptr underlying() const noexcept { return underlying_; }

private:
    ASRError(Code code, std::string description);

    Code code_;
    std::string message_;
    std::filesystem::path url_;
    std::exception_ptr underlying_;
};

}  // namespace murmel
