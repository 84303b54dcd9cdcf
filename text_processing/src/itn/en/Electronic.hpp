#pragma once
// The domain writer beside the e-mail and web-address rule (`electronic::parse` in Rules.hpp).
#include <optional>
#include <string>
#include <string_view>

namespace tp::itn::en::electronic {

// The spoken words of a domain and whatever follows it in written form, copied words keeping their letter
// case: separator words become their marks, spelled letters and digits are joined, and the first word that
// cannot belong to a domain ends it, that word and the rest following as spoken ("shop dot test is new"
// gives "shop.test is new"). Never fails.
std::string parse_domain_part_with_case(std::string_view text);

// The rule for the sentence search: an address only when it fills the whole span and each of its parts
// between separators is one word, optionally after one spelled letter and before digits, or a run of spelled
// letters and digits. So "visit shop dot test today" is written "visit shop.test today" by the span that
// starts at "shop", and no neighbouring word is joined into the address.
std::optional<std::string> parse_exact(std::string_view span);

}  // namespace tp::itn::en::electronic
