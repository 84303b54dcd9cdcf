#pragma once
// The Unicode text services that vocabulary boosting shares (lower-casing, NFKC, user-perceived
// characters, character classes), over UTF-8 strings. Invalid UTF-8 reads as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace murmel::vocabtext {

// Full, locale-independent Unicode lower-case and upper-case mappings.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Compatibility decomposition followed by canonical composition.
std::string nfkc(std::string_view text);
// Canonical composition (for comparisons under canonical equivalence).
std::string nfc(std::string_view text);
// The extended grapheme clusters of `text`, as they stand in the text.
std::vector<std::string> graphemes(std::string_view text);
// The number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view text);
// True when `a` and `b` are canonically equivalent.
bool canonicallyEqual(std::string_view a, std::string_view b);
// The code points of `text`.
std::u32string codePoints(std::string_view text);

// Character classes of one code point.
bool isLetterMarkOrNumber(char32_t c);  // general categories L, M, N
bool isLetterOrNumber(char32_t c);      // L, N
bool isLetterOrMark(char32_t c);        // L, M
bool isDecimalDigit(char32_t c);        // Nd
bool isControlOrFormat(char32_t c);     // Cc, Cf
bool isWhiteSpaceProperty(char32_t c);  // the White_Space property
bool isSpaceSeparator(char32_t c);      // Zs
bool isLineBreak(char32_t c);           // U+000A…U+000D, U+0085, U+2028, U+2029
bool isMark(char32_t c);                // Mn, Mc, Me
bool isMathOrCurrencySymbol(char32_t c);  // Sm, Sc
bool isPunctuation(char32_t c);         // P*
bool isUppercase(char32_t c);           // the Uppercase property
bool isLowercase(char32_t c);           // the Lowercase property
// Removes diacritics: decomposes, drops combining marks, recomposes.
std::string foldingDiacritics(std::string_view text);

}  // namespace murmel::vocabtext
