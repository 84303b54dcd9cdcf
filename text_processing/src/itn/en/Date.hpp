#pragma once
// The spoken-date readers beside the date rule (`date::parse` in Rules.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "itn/en/SpokenText.hpp"

namespace tp::itn::en::date {

// Whether a lower-case word is one of the twelve month names (no abbreviations).
bool find_month(std::string_view word);
// A spoken year in lower case ("nineteen oh five" is 1905, "two thousand and five" 2005), or nothing.
std::optional<spoken::Number> parse_year_number(std::string_view text);
// The digits of a spoken ordinal that can be a day of a month, 1 to 31 ("twenty first" gives "21").
std::optional<std::string> parse_day_of_month(std::string_view text);

}  // namespace tp::itn::en::date
