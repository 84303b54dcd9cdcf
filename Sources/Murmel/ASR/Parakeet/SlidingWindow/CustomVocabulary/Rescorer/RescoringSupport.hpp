#pragma once
// Small helpers that the rescorer's files share (not part of its interface): the edit similarity over
// texts that are already lower-cased, computed on their user-perceived characters without a break
// iterator for ASCII, and the text formatting of the diagnostic lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmel::rescoring {

// The user-perceived characters of `text` as one symbol each: the code point itself for ASCII and for
// single-code-point characters (after canonical composition), a private number for longer clusters;
// canonically equivalent characters give the same symbol.
std::u32string characterSymbols(std::string_view text);
// The Levenshtein distance between two symbol strings (unit costs).
int editDistance(std::u32string_view a, std::u32string_view b);
// 1 − distance ÷ the longer length; 1 when both are empty.
float symbolSimilarity(std::u32string_view a, std::u32string_view b);
// The edit similarity of two texts that are already lower-cased (normalised forms, canonical keys).
float lowercasedSimilarity(std::string_view a, std::string_view b);

// A frame position (seconds ÷ frame duration) truncated toward zero; not a number gives 0, and values
// beyond ±2^40 are clamped, so that timings from outside can never overflow the conversion.
std::int64_t frameIndex(double frames);

// The non-empty pieces of `text` between spaces (U+0020).
std::vector<std::string> spacePieces(std::string_view text);
std::string joined(const std::vector<std::string>& parts, std::string_view separator);
bool endsWith(std::string_view text, std::string_view suffix);

// printf-style formatting of one diagnostic number.
std::string fixed(double value, int decimals);
// The shortest decimal text that reads back as the same float.
std::string shortest(float value);
std::string shortest(double value);

}  // namespace murmel::rescoring
