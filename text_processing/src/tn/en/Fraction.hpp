#pragma once
// Common and mixed fractions (3/4, 2 1/2).
#include <optional>
#include <string>
#include <string_view>

namespace tp::tn::en::fraction {

// "numerator/denominator" with optional spaces around each; `allowAHalf` says 1/2 as "a half".
std::optional<std::string> parse_simple(std::string_view text, bool allowAHalf);
// A simple fraction, or a whole number, a space and a simple fraction; nothing otherwise.
std::optional<std::string> parse(std::string_view text);

}  // namespace tp::tn::en::fraction
