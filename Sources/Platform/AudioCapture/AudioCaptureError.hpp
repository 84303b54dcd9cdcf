#pragma once
// Failures of live audio capture.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace platform {

class AudioCaptureError : public RuntimeError {
public:
    enum class Code {
        serverUnavailable = 0,  // no sound server could be reached
        deviceUnavailable = 1,  // the requested input device is not there (or has no usable format)
        streamFailed = 2,       // the server refused or dropped the capture stream
    };

    static AudioCaptureError serverUnavailable(std::string detail);
    static AudioCaptureError deviceUnavailable(std::string detail);
    static AudioCaptureError streamFailed(std::string detail);

    Code code() const noexcept { return code_; }
    // The server's or the caller's reason, as given.
    const std::string& detail() const noexcept { return detail_; }

private:
    AudioCaptureError(Code code, std::string detail, const std::string& description);

    Code code_;
    std::string detail_;
};

}  // namespace platform
