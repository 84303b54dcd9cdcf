#pragma once
// The runtime's own failures: loading, compiling, making arrays, feeding inputs and predicting.
// what() is the human-readable description; the code groups the failures as callers test them.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace platform {

class MLModelError : public RuntimeError {
public:
    enum class Code {
        generic = 0,      // a request the runtime cannot serve (bad array shape, unsupported call)
        featureType = 1,  // an input or output that does not match the model's description
        io = 3,           // a model folder or package that is missing or unreadable
        customModel = 5,  // a model kind failed or is unknown
        parameters = 7,   // a malformed manifest or kind parameter
    };

    // what() is `description` made printable and bounded (messageText), as every error of the library.
    MLModelError(Code code, const std::string& description);

    Code code() const noexcept { return code_; }

private:
    Code code_;
};

}  // namespace platform
