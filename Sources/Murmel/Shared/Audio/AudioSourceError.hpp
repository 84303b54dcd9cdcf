#pragma once
// The one failure of the disk-backed source factory: "Processing failed: " and what went wrong.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

class AudioSourceError : public platform::RuntimeError {
public:
    enum class Code { processingFailed };

    static AudioSourceError processingFailed(std::string message) { return AudioSourceError(std::move(message)); }

    Code code() const noexcept { return Code::processingFailed; }
    const std::string& message() const noexcept { return message_; }

private:
    explicit AudioSourceError(std::string message)
        : platform::RuntimeError("Processing failed: " + message), message_(std::move(message)) {}
    std::string message_;
};

}  // namespace murmel
