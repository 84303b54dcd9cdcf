#pragma once
// The two JSON forms of a "vocab.json": an array of strings (position = token id), or an object of
// string values whose keys are decimal token ids (an optional sign and digits; other keys are skipped).
#include "Murmel/ASR/TokenVocabulary.hpp"

#include <optional>
#include <string_view>

namespace murmel {

// The vocabulary `text` holds, or nothing when it is not JSON or in neither form.
std::optional<TokenVocabulary> parseTokenVocabularyJSON(std::string_view text);

}  // namespace murmel
