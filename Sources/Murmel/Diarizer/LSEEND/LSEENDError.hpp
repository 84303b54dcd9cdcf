#pragma once
// The errors of the LS-EEND diarizer, its model and its feature front end.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

class LSEENDError : public platform::RuntimeError {
public:
    enum class Code { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

    static LSEENDError initializationFailed(std::string message);  // what(): the message
    static LSEENDError inferenceFailed(std::string message);       // what(): the message
    static LSEENDError invalidInputSize(std::string message);      // what(): the message
    static LSEENDError notInitialized();                           // "LS-EEND diarizer not initialized"

    Code code() const noexcept { return code_; }
    // The message of the cases that carry one; empty for notInitialized.
    const std::string& message() const noexcept { return message_; }

private:
    LSEENDError(Code code, std::string message, const std::string& description);

    Code code_;
    std::string message_;
};

}  // namespace murmel
