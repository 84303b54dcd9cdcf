#pragma once
// The point-decimal reader beside the decimal rule (`decimal::parse` in Rules.hpp).
#include <optional>
#include <string>
#include <string_view>

namespace tp::itn::en::decimal {

// One spoken decimal number in lower case, with "point" and an optional "minus"/"negative", in written
// digits ("minus one point five" gives "-1.5", "point five" ".5"); nothing without a point or for a word
// it cannot read.
std::optional<std::string> parse_point_decimal(std::string_view text);

}  // namespace tp::itn::en::decimal
