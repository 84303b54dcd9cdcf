#pragma once
// Written amounts of money with a currency sign in front ($5.50, US$5, €100, $2.5M, $15/hr).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tp::tn::en::money {

// A whole amount: "and" before a last group below 100 (1,005: "one thousand and five").
std::string amount_words(int64_t n);
std::optional<std::string> parse(std::string_view text);

}  // namespace tp::tn::en::money
