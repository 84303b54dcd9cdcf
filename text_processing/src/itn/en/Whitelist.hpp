#pragma once
// Spoken phrases with a usual written form ("doctor" is "dr.", "for example" is "e.g.").
#include <optional>
#include <string>
#include <string_view>

namespace tp::itn::en::whitelist {

// The span with its whitelisted phrases written, or nothing when none occurs. Phrases that may stand
// anywhere are matched as whole words only, so "doctors" stays as it is.
std::optional<std::string> parse(std::string_view span);

}  // namespace tp::itn::en::whitelist

namespace tp::itn::en::punctuation {

// The mark named by the whole span ("question mark" is "?"), or nothing.
std::optional<std::string> parse(std::string_view span);

}  // namespace tp::itn::en::punctuation
