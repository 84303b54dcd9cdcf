#pragma once
// The error of the Nemotron 3 diarizer family: a case and its message behind a fixed prefix.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

class Nemotron3Error : public platform::RuntimeError {
public:
    enum class Code { modelLoadFailed, inferenceFailed, invalidState };

    static Nemotron3Error modelLoadFailed(std::string message);  // "Failed to load Nemotron 3 diarization model: " + message
    static Nemotron3Error inferenceFailed(std::string message);  // "Nemotron 3 diarization inference failed: " + message
    static Nemotron3Error invalidState(std::string message);     // "Invalid Nemotron 3 diarization state: " + message

    Code code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    std::string errorDescription() const { return what(); }

private:
    Nemotron3Error(Code code, std::string message, const std::string& description);

    Code code_;
    std::string message_;
};

}  // namespace murmel
