#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace murmel {

// Parses an optional sign followed by one or more ASCII digits and nothing else, within 64 bits.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

}  // namespace murmel
