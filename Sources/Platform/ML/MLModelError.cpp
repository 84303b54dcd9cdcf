#include "Platform/ML/MLModelError.hpp"

namespace platform {

// The description quotes what the runtime read from outside (folder and file names, names and kinds from
// manifests and graphs); the library's error base makes it printable, as every error's.
MLModelError::MLModelError(Code code, const std::string& description)
    : RuntimeError(description), code_(code) {}

}  // namespace platform
