#pragma once
// English text rewritten so the LuxTTS G2P can pronounce it word by word: East Asian and typographic
// punctuation folded to ASCII, a fixed list of abbreviations expanded, and numbers, money, percentages,
// fractions and ordinals spelled out. Stateless; every pass is a search and replace over the whole text
// in a fixed order, each seeing the output of the one before. Spaces the passes add are left doubled.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmel::LuxTtsEnglishNormalizer {

// mapPunctuations, then the abbreviations, then normalizeNumbers.
std::string normalize(std::string_view text);
// Fullwidth and ideographic marks to ASCII, curly quotes to straight ones, ellipsis forms to U+2026.
std::string mapPunctuations(std::string_view text);
// Grouped numbers, pounds, dollars, fractions, decimals, percentages, ordinals, then every digit run.
// No ASCII digit is left.
std::string normalizeNumbers(std::string_view text);

// The number in words: "minus " for negatives, hyphenated tens, scale groups joined by ", ", no "and".
std::string cardinalWords(std::int64_t value);
// The last word of cardinal words made ordinal (twenty-one → twenty-first, hundred → hundredth).
std::string ordinalize(std::string_view words);
// An ordinal token such as "21st" in words; the token unchanged when it does not start with digits.
std::string ordinalWords(std::string_view token);
// Words padded with a space on each side; 1001 to 2999 are read as years (1984 → nineteen eighty-four).
std::string expandNumber(std::int64_t value);
// " one half ", " three quarters ", " two third "...: padded with one space on each side.
std::string expandFraction(std::int64_t numerator, std::int64_t denominator);
// The amount after "$" as money words, its numbers left as digits for the number pass.
std::string expandDollars(std::string_view amount);

}  // namespace murmel::LuxTtsEnglishNormalizer
