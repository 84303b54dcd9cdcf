#include "Platform/Input/X11Display.hpp"

#include "Platform/Environment.hpp"

namespace platform::x11 {

std::optional<std::string> displayName(const std::optional<std::string>& explicitName) {
    if (explicitName && !explicitName->empty()) return explicitName;
    auto value = Environment::get("DISPLAY");
    if (value && !value->empty()) return value;
    return std::nullopt;
}

}  // namespace platform::x11
