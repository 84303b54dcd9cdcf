#pragma once
// The error of the sliding-window recogniser and its session; what() is the description.
#include "Murmel/Shared/Audio/AudioSource.hpp"
#include "Platform/PrintableError.hpp"

#include <exception>
#include <stdexcept>
#include <string>

namespace murmel {

class SlidingWindowAsrError : public platform::RuntimeError {
public:
    enum class Code {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    // "A stream already exists for source: " + the case name.
    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    // "Audio buffer processing failed: " + the error's description.
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr underlying);
    // "Audio conversion failed: " + the error's description.
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr underlying);
    // "Model processing failed: " + the error's description.
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr underlying);
    // "Invalid configuration: " + the text.
    static SlidingWindowAsrError invalidConfiguration(std::string text);
    // "ASR models have not been loaded"
    static SlidingWindowAsrError modelsNotLoaded();
    // "Audio buffer overflow occurred"
    static SlidingWindowAsrError bufferOverflow();

    Code code() const noexcept { return code_; }
    // The wrapped error of the three wrapping cases; null otherwise.
    std::exception_ptr underlying() const noexcept { return underlying_; }
    // The case name with its associated value, as recovery logs it ("modelProcessingFailed(...)").
    std::string caseDescription() const;

    // The description of any exception: what() for standard ones, "unknown error" otherwise.
    static std::string describe(std::exception_ptr error);

private:
    SlidingWindowAsrError(Code code, std::string description, std::exception_ptr underlying = nullptr,
                          std::string payload = {})
        : platform::RuntimeError(std::move(description)), code_(code), underlying_(std::move(underlying)),
          payload_(std::move(payload)) {}
    Code code_;
    std::exception_ptr underlying_;
    std::string payload_;
};

}  // namespace murmel
