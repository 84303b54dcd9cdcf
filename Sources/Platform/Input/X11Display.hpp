#pragma once
// Internal: which X display to open.
#include <optional>
#include <string>

namespace platform::x11 {

// The explicit name, else $DISPLAY read through Environment; nothing when neither is set.
std::optional<std::string> displayName(const std::optional<std::string>& explicitName);

}  // namespace platform::x11
