/*
 * Builds each AudioConverterError's message once, at construction, from its code and payload. Also
 * defines the two factories that carry a payload.
 */
#include "Murmel/Shared/Audio/AudioConverterError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

// The base is initialised before any field, so describe reads the `underlying` parameter before it
// is moved into underlying_; reordering this would hand describe an emptied value.
AudioConverterError::AudioConverterError(Code code, std::optional<platform::DomainError> underlying,
                                         std::int32_t status)
    : platform::RuntimeError(describe(code, underlying, status)),
      code_(code),
      underlying_(std::move(underlying)),
      status_(status) {}

AudioConverterError AudioConverterError::conversionFailed(std::optional<platform::DomainError> underlying) {
    return AudioConverterError(Code::conversionFailed, std::move(underlying));
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    return AudioConverterError(Code::sampleBufferCopyFailed, std::nullopt, status);
}

std::string AudioConverterError::describe(Code code, const std::optional<platform::DomainError>& underlying,
                                          std::int32_t status) {
    switch (code) {
        case Code::conversionFailed:
            // The underlying error's own text is embedded, so the message changes with the
            // platform error.
            return "Audio conversion failed: " + (underlying ? std::string(underlying->what()) : "Unknown error");
        case Code::sampleBufferCopyFailed:
            return "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")";
        case Code::failedToCreateConverter: return "Failed to create audio converter";
        case Code::failedToCreateBuffer: return "Failed to create conversion buffer";
        case Code::sampleBufferFormatMissing: return "Sample buffer is missing a valid audio format description.";
        case Code::failedToCreateSourceFormat:
            return "Failed to create a source audio format description for CMSampleBuffer.";
    }
    // Reached only for a Code value outside the listed enumerators, such as one made by a cast.
    return "Audio conversion failed: Unknown error";
}

}  // namespace murmel
