#pragma once
// The Mandarin classes beyond plain numbers and decimals: money, measures and percentages, fractions,
// clock times, dates, arithmetic, ranges, telephone numbers, and 两 for two before a measure word.
#include <vector>

#include "Common.hpp"

namespace tp::grammar {

struct ChineseClasses {
    std::vector<TokenClass> classes;
    std::vector<Fst> readers;  // the verbaliser's readers of the blocks the classes write
};

// How the Chinese frame tells characters apart: full-width digits are digits; currency signs and the signs
// of units and powers (℃, °, ‰, ²) are punctuation, so that a class ends at them even when a character
// follows (25℃左右), and so are the minus signs, which begin a number after a word (得分－8); ASCII letters and Chinese characters may touch as two tokens (5kg的).
CharKinds chineseCharKinds();

// `cardinal` reads a number's digits (plain, grouped with commas or full width) and writes its words;
// `spelled` says digits one by one.
ChineseClasses chineseClasses(const Fst& cardinal, const Fst& spelled);

}  // namespace tp::grammar
