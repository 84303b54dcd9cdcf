#pragma once
// The digit readers and word classes beside the telephone rule (`telephone::parse` in Rules.hpp).
#include <optional>
#include <string>
#include <string_view>

namespace tp::itn::en::telephone {

// A lower-case telephone span, with an optional "plus" and country code, in its grouped written form
// ("plus forty four two zero seven ..." gives "+44 207-946-0958").
std::optional<std::string> parse_phone_number(std::string_view text);
// Spoken digits, "double"/"triple" and number words as one digit string ("double oh seven" gives "007");
// words that are no number are skipped; nothing when no digit results.
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text);
// The telephone rule for the sentence search: only a span made of nothing but telephone words (after an
// optional "plus") whose digits have a telephone number's length (7, 10 or 11, or 7 and more after a
// country code), or of telephone words between "dot"s ("ten dot four dot one one" gives 10.4.11), so a
// spoken number never takes the words around it. Other runs of five or more digit words, or of three or
// more with "double" or "triple", are written as one digit string ("nine zero two one zero" gives 90210).
std::optional<std::string> parse_in_sentence(std::string_view span);

// '0' for "zero", "oh" and "o", '1' to '9' for "one" to "nine".
std::optional<char> word_to_digit(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_tens_word(std::string_view word);
// Letters written in capitals in model designations ("rtx", "hdmi", ...).
bool should_uppercase_abbrev(std::string_view letters);

}  // namespace tp::itn::en::telephone
