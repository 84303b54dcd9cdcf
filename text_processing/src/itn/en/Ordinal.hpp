#pragma once
// Reading English ordinal words into the written ordinal ("twenty first" is 21st).
#include <optional>
#include <string>
#include <string_view>

namespace tp::itn::en::ordinal {

// The ordinal's digits and suffix, or nothing when the text is no English ordinal.
std::optional<std::string> parse(std::string_view text);
// The ASCII digits of a text in order ("21st" gives "21"): the day of a spoken date.
std::string digitsOnly(std::string_view text);

}  // namespace tp::itn::en::ordinal
