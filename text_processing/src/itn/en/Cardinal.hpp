#pragma once
// Reading English number words into integers ("one hundred and five" is 105).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::itn::en::cardinal {

using Number = __int128;
using Reader = std::optional<Number> (*)(std::string_view text);

// The ordinary reader: two or more digit words are read digit by digit ("oh five" is 5), anything else as a
// spoken cardinal. Nothing for any word that is no number word, for "a" or "and" where no number has them
// ("five and six"), and when the value leaves 128 bits.
std::optional<Number> words_to_number(std::string_view text);
// The aviation reader: pairs read as pilots say them ("twenty twenty one" is 2021, "one twenty" is 120).
std::optional<Number> words_to_number_aviation(std::string_view text);
// The grammatical reading of lower-case words: groups summed and multiplied by the scale that follows;
// nothing when number words follow one another as no English number does ("twenty twenty", "seven seven").
std::optional<Number> grammatical_words_to_number(const std::vector<std::string_view>& words);
// '0' for "o", "oh", "zero", '1'…'9' for "one"…"nine"; nothing otherwise.
std::optional<char> single_digit_char(std::string_view word);
// The cardinal rule: the span's number in decimal digits ("minus three" gives -3); "zero" and a lone
// capitalised "Twelve" stay words.
std::optional<std::string> parse_with_reading(std::string_view span, Reader reader);

// "hundred", "thousand" and every larger scale word the readers know (up to "sextillion", "lakh", "crore").
bool is_scale_word(std::string_view word);

// Decimal digits of a value, "-" in front when negative.
std::string toDecimal(Number value);

}  // namespace tp::itn::en::cardinal
