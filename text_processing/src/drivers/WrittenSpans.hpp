#pragma once
// The written-to-spoken span cascade and the sentence search over it.
//
// The search tries up to 16 spans from every token and 17 rules on each span, almost all of which decline.
// Every rule needs something of its span (a digit, a currency sign, at most so many words, a certain first
// character), so the search keeps a few facts per token, combines them per span, and asks only the rules
// whose needs the span meets; the others would decline anyway. The results are those of trying every rule.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drivers/Drivers.hpp"

namespace tp::drivers::written {

// What the rules look at before reading a span: which characters it holds, its word count, and the kind
// of its first character and first word.
struct SpanFacts {
    uint32_t flags = 0;  // SpanFlag bits of every character
    uint32_t words = 0;  // pieces between runs of white space
    uint32_t start = 0;  // StartFlag bits of the first token
    uint32_t bytes = 0;  // length in bytes
    uint32_t wordsBeyondMarks = 0;  // words with a character other than "," and "-"
};

// The facts of a span text, white space at its ends left out (the search builds the same facts from its
// tokens, which never hold white space).
SpanFacts factsOf(std::string_view span);
// The first rule of the span order that rewrites the span, with its priority. With `facts`, rules whose
// needs the span does not meet are not tried; without, every rule is.
std::optional<std::pair<std::string, uint8_t>> parseSpan(std::string_view span, const SpanFacts* facts);
// The sentence search: longest span first from every token, `maxSpan` tokens at most (below 2 counts as 1).
std::string normalizeSentence(std::string_view text, uint32_t maxSpan);

// A rule's reading of a span, and the token after the span.
struct SpanReading {
    std::string text;
    uint8_t priority = 0;
    size_t end = 0;
};
// The reading of the tokens [from, to) that the search would keep (not empty, not the span itself), or
// nothing.
using TokenSpanReader = std::function<std::optional<std::pair<std::string, uint8_t>>(size_t from, size_t to)>;
// The reading the search keeps for the span of `tokens` from `start`, seen with the words around it (a rule
// sees only its span):
// - Marks at the end of the span that the reading does not say ("On 5 Jan 2020, it rained": the comma) are
//   left out of it when the span without them has a reading of its own; they then follow it as they stand.
//   When the reading needs them ("etc."), a full stop, "!" or "?" that ends the text is given back after it.
// - Four digits read as a year are a number when a noun or a unit follows them, unless a year word stands
//   before them (tn/en/ReadingContext.hpp): "1234 apples", but "in 1984 elections".
SpanReading settle(const std::vector<Pretoken>& tokens, size_t start, SpanReading reading, const TokenSpanReader& read);

}  // namespace tp::drivers::written
