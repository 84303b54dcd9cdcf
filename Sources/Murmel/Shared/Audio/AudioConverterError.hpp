/*
 * Each error is a RuntimeError whose message is fixed when it is built, while the code and
 * optional payload stay readable, so callers can branch on code() instead of parsing text. Only
 * the static factories can build one, since the constructor is private.
 */
#pragma once
// Failures of AudioConverter, each with its fixed description.
#include "Platform/DomainError.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace murmel {

class AudioConverterError : public platform::RuntimeError {
public:
    enum class Code {
        conversionFailed,            // payload: the platform converter's error, may be absent
        sampleBufferCopyFailed,      // payload: the copy's status code
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    static AudioConverterError conversionFailed(std::optional<platform::DomainError> underlying);
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    static AudioConverterError failedToCreateConverter() { return AudioConverterError(Code::failedToCreateConverter); }
    static AudioConverterError failedToCreateBuffer() { return AudioConverterError(Code::failedToCreateBuffer); }
    static AudioConverterError sampleBufferFormatMissing() {
        return AudioConverterError(Code::sampleBufferFormatMissing);
    }
    static AudioConverterError failedToCreateSourceFormat() {
        return AudioConverterError(Code::failedToCreateSourceFormat);
    }

    Code code() const noexcept { return code_; }
    const std::optional<platform::DomainError>& underlyingError() const noexcept { return underlying_; }
    std::int32_t status() const noexcept { return status_; }

    // Equality ignores the underlying error, so two conversionFailed errors wrapping different
    // platform errors compare equal.
    bool operator==(const AudioConverterError& other) const { return code_ == other.code_ && status_ == other.status_; }

private:
    // Codes without a payload keep status 0 and no underlying error, so status() and
    // underlyingError() are 0 and empty on them.
    explicit AudioConverterError(Code code, std::optional<platform::DomainError> underlying = std::nullopt,
                                 std::int32_t status = 0);
    static std::string describe(Code code, const std::optional<platform::DomainError>& underlying, std::int32_t status);

    Code code_;
    // Set only through conversionFailed; status_ is non-zero only through sampleBufferCopyFailed.
    std::optional<platform::DomainError> underlying_;
    std::int32_t status_;
};

}  // namespace murmel
