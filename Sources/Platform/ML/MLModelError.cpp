#include "Platform/ML/MLModelError.hpp"

namespace platform {

MLModelError::MLModelError(Code code, const std::string& description)
    : std::runtime_error(description), code_(code) {}

}  // namespace platform
