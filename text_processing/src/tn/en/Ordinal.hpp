#pragma once
// Ordinal words ("twenty one" becomes "twenty first") and the written-ordinal rule (21st).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tp::tn::en::ordinal {

// The cardinal words with the last word made ordinal; an unknown last word takes "th". Never fails.
std::string cardinal_to_ordinal(std::string_view words);
// cardinal_to_ordinal(number_to_words(n)).
std::string number_to_ordinal_words(int64_t n);
// A numeral with a lower-case English ordinal suffix ("1,000th"), or nothing.
std::optional<std::string> parse(std::string_view text);

}  // namespace tp::tn::en::ordinal
