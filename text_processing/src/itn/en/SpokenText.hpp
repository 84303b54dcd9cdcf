#pragma once
// Small text services shared by the spoken-to-written rules: the trimmed and lower-cased span, word joins,
// endings stripped as often as they repeat, and the number reader's value in the width the rules use.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "itn/en/Cardinal.hpp"

namespace tp::itn::en::spoken {

using Number = cardinal::Number;

// A span trimmed of white space (`text`) and its lower-cased form (`lower`).
struct Span {
    std::string_view text;
    std::string lower;
    explicit Span(std::string_view span);
    // The last `n` bytes of the span as spoken when they lower-case to the last `n` bytes of `lower` (the
    // letter case the speaker used), otherwise those bytes of `lower`.
    std::string tail(size_t n) const;
};

// Cheap looks at a span before a rule lower-cases and splits it, so that the sentence search, which offers
// every rule many spans, is turned away early by the spans a rule cannot read.
// The first and the last word of a text (the pieces between white space), as views into it.
std::string_view firstWord(std::string_view text);
std::string_view lastWord(std::string_view text);
// Whether a word equals a lower-case word in any letter case.
bool sameWord(std::string_view word, std::string_view lowerWord);
bool sameWordAsAny(std::string_view word, std::initializer_list<std::string_view> lowerWords);
// Whether a text holds a lower-case piece of text in any letter case.
bool holds(std::string_view text, std::string_view lowerPiece);

// `words[from, to)` joined with single spaces.
std::string join(const std::vector<std::string_view>& words, size_t from, size_t to);
inline std::string join(const std::vector<std::string_view>& words, size_t from) {
    return join(words, from, words.size());
}

// Removes `ending` from the end (or `start` from the front) as often as it stands there; true when it did.
bool stripEnding(std::string_view& text, std::string_view ending);
bool stripStart(std::string_view& text, std::string_view start);

// `words_to_number` of the text.
std::optional<Number> read(std::string_view text);
// Decimal digits of a value.
inline std::string digits(Number value) { return cardinal::toDecimal(value); }
// The value with at least two digits, zero-padded after the sign ("05", "-05", "123").
std::string twoDigits(Number value);

// "zero", "oh", "o" are '0', "one" to "nine" '1' to '9'.
inline std::optional<char> digitWord(std::string_view word) { return cardinal::single_digit_char(word); }
// "ten" to "nineteen" (ten counts as a teen word).
bool isTeenWord(std::string_view word);
// "twenty" to "ninety".
bool isTensWord(std::string_view word);
// "hundred", "thousand" and every larger scale word the number reader knows.
inline bool isLargeNumberWord(std::string_view word) { return cardinal::is_scale_word(word); }

}  // namespace tp::itn::en::spoken
