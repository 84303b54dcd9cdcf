#pragma once
// The four drivers behind the exported functions: whole-text and sentence-level cascades in both
// directions, and the tokeniser and detokeniser that the sentence drivers share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tp::drivers {

struct Pretoken {
    std::string text;    // the token's characters, never empty
    std::string_view prefix;  // " " for the first token of every word but the first, else ""
};

// Splits at white space, then peels edge punctuation off each word and cuts it at inner split marks.
std::vector<Pretoken> pretokenize(std::string_view text);
// Appends a token or rule result, with a space after a closing mark that stood right before a letter or
// digit.
void push_detokenized(std::string& out, std::string_view prefix, std::string_view text);

// Spoken to written, the whole trimmed text as one span.
std::string normalize_inner(std::string_view text, bool keepSecondAsWord);
// Spoken to written by longest-span search; `maxSpan` tokens (below 2 counts as 1).
std::string normalize_sentence_inner(std::string_view text, uint32_t maxSpan, bool aviation, bool keepSecondAsWord);
// Written to spoken, the whole trimmed text as one span.
std::string tn_normalize(std::string_view text);
// Written to spoken for one untrimmed span: the first rule's result with that rule's priority.
std::optional<std::pair<std::string, uint8_t>> tn_parse_span(std::string_view span);
// Written to spoken by longest-span search.
std::string tn_normalize_sentence_with_max_span(std::string_view text, uint32_t maxSpan);

}  // namespace tp::drivers
