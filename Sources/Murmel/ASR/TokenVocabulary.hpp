#pragma once
// A recogniser's vocabulary: token id to piece, "▁" (U+2581) marking the start of a word.
#include <string>
#include <unordered_map>

namespace murmel {

using TokenVocabulary = std::unordered_map<int, std::string>;

}  // namespace murmel
