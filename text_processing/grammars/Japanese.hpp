#pragma once
// What the Japanese grammar reads beyond the shape it shares with Chinese (ChineseJapanese.cpp): e-mail and
// web addresses, ranges, Roman numerals, telephone numbers and postal codes, abbreviations, measures, serial
// codes, addresses, amounts with cents, ordinals, and dates with their weekday or era.
#include <vector>

#include "Common.hpp"

namespace tp::grammar {

// The pieces of the shared shape that the Japanese classes build on.
struct CjkShared {
    Fst cardinal;       // digits (Latin or full-width, plain or grouped by threes) to the number's words
    Fst number;         // the digits a class copies for a number: the input side of `cardinal`
    Fst cardinalClass;  // the insides of one token of the shared classes
    Fst decimalClass;
    Fst timeClass;
    Fst dateClass;
};

struct CjkAdditions {
    std::vector<TokenClass> classes;
    std::vector<Fst> readers;
};

// The Japanese classes and the readers of the blocks they write; sets the character kinds they need.
CjkAdditions japaneseAdditions(const CjkShared& shared, CharKinds& kinds);

}  // namespace tp::grammar
