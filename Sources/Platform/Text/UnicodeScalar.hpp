#pragma once
// Unicode character data for code that looks at single scalars or at user-perceived characters: binary
// properties, general categories, numeric types, case mapping, canonical equivalence and extended grapheme
// clusters. Answers come from ICU; this header keeps ICU out of its users.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::unicode {

// The White_Space property: spaces, tabs and line breaks alike.
bool isWhiteSpace(char32_t c);
bool isAlphabetic(char32_t c);
// General category L (letters of every kind), what \p{L} matches.
bool isLetter(char32_t c);
// General category M (combining marks of every kind), what \p{M} matches.
bool isMark(char32_t c);
bool isUppercase(char32_t c);
bool isLowercase(char32_t c);
// The Emoji and Emoji_Presentation properties ("#", "*" and the ASCII digits have Emoji).
bool isEmoji(char32_t c);
bool isEmojiPresentation(char32_t c);
// General category Cc.
bool isControl(char32_t c);
// General category Nd, Nl or No.
bool isNumberCategory(char32_t c);
// General category Nd (what \d matches).
bool isDecimalDigit(char32_t c);
// A numeric type is set (decimal digits of every script, vulgar fractions, superscripts, roman numerals).
bool hasNumericType(char32_t c);
// The platform's whitespace-and-newline set: general category Zs, Zl, Zp, the tab, U+000A … U+000D, U+0085.
bool isWhitespaceOrNewline(char32_t c);

// Full case mappings of a UTF-8 text (root locale; "ß" uppercases to "SS"). Invalid bytes become U+FFFD.
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);
// The canonical decomposition (NFD) of a UTF-8 text.
std::string canonicalDecomposition(std::string_view text);
// The compatibility decomposition (NFKD) of a UTF-8 text: full-width letters become ASCII, ligatures
// split, "…" becomes three full stops, accented letters become base letter plus combining mark.
std::string compatibilityDecomposition(std::string_view text);
// Whether two UTF-8 texts are canonically equivalent (equal after canonical decomposition).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// The byte offsets at which the extended grapheme clusters of a UTF-8 text begin, followed by the text's
// size: cluster k is [offsets[k], offsets[k + 1]). An empty text gives {0}.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD; well-formed text comes back as it is.
std::string wellFormed(std::string_view text);

}  // namespace platform::unicode
