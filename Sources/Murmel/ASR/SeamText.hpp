#pragma once
// Unicode text tests shared by window merging, seam duplicate collapse and seam-gap repair.
#include <string>
#include <string_view>

namespace murmel::seamtext {

// Every scalar is punctuation (category P) or a symbol (category S); true for "".
bool isPunctuationOrSymbolOnly(std::string_view text);
// Full Unicode lower-casing, no locale.
std::string lowercased(std::string_view text);
// Equal under canonical equivalence (NFC forms equal).
bool canonicallyEqual(std::string_view a, std::string_view b);
// `text` without leading and trailing punctuation, spaces and tabs.
std::string trimmedOfPunctuationAndSpace(std::string_view text);
// Whether the first scalar is a letter; false for "".
bool startsWithLetter(std::string_view text);
// Folded for comparison: case-, diacritic- and width-insensitive, no locale.
std::string folded(std::string_view text);
// Scalars of `text` without U+2581, punctuation and symbols.
std::string withoutMarkPunctuationAndSymbols(std::string_view text);

}  // namespace murmel::seamtext
