#include "Platform/ML/MLModelError.hpp"

#include "Platform/Text/UTF8.hpp"

namespace platform {

// The description quotes what the runtime read from outside (folder and file names, names and kinds from
// manifests and graphs), which need be neither UTF-8 nor free of control characters: it is shown and
// logged as text, so such bytes are escaped here, once for every message.
MLModelError::MLModelError(Code code, const std::string& description)
    : std::runtime_error(utf8::printable(description)), code_(code) {}

}  // namespace platform
