#pragma once
// English number words for the written-to-spoken rules: lower case, single spaces, no hyphens, and "and"
// only where number_to_words_and puts it. Every rule says its numbers through these four builders.
#include <cstdint>
#include <string>
#include <string_view>

#include "tn/en/Ascii.hpp"

namespace tp::tn::en {

// The words of 0 ... 1999 without scale words ("fifteen hundred" for 1500); empty for 0. Larger values
// are read with their thousands (never outside the word tables).
std::string chunk_to_words(uint32_t n);
// The words of any signed 64-bit value; "zero" for 0, "minus ..." for negative values.
std::string number_to_words(int64_t n);
// The words with "and" after the hundreds of the last group (105: "one hundred and five"); "zero" for 0.
// Scale words reach quintillion, so from 2 × 10^21 on the value is said digit by digit instead.
std::string number_to_words_and(U128 n);
// The digit word of every ASCII digit of the text, joined by spaces; every other character is skipped.
std::string spell_digits(std::string_view text);

// The digit word of 0 ... 9 ("zero" ... "nine").
std::string_view digit_word_of(int digit);
// Decimal digits of an unsigned 128-bit value.
std::string decimal_digits(U128 n);
// Appends `word` to `out` with one space before it unless `out` or `word` is empty.
void append_word(std::string& out, std::string_view word);

}  // namespace tp::tn::en
