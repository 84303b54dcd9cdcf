#pragma once
// The amount readers beside the money rule (`money::parse` in Rules.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "itn/en/SpokenText.hpp"

namespace tp::itn::en::money {

// Whole dollars as spoken, also "five fifty" (550) and "twelve hundred" (1200); nothing for other words.
std::optional<spoken::Number> parse_money_number(std::string_view text);
// The money rule for a span that more words follow: a count after "dollars" is read as cents only with
// "cents" or "and" ("five dollars two years ago" is $5 and two years, not $5.02 years).
std::optional<std::string> parse_before_more_words(std::string_view span);
// The digits of digit words ("zero", "oh", "o", "one" to "nine") in order; empty for no words; nothing when
// any other word stands among them.
std::optional<std::string> parse_decimal_digits(std::string_view text);

}  // namespace tp::itn::en::money
