#pragma once
// Spells a run of decimal digits as its Japanese reading in hiragana, with the sound changes of hundreds
// and thousands (さんびゃく, ろっぴゃく, はっぴゃく, さんぜん, はっせん, いっせん) and the units まん (10^4)
// and おく (10^8). Numbers of more than nine digits are read digit by digit.
#include <string>
#include <string_view>

namespace murmel {

struct JapaneseNumberReader {
    // `digits`: ASCII digits, commas allowed (they are dropped). Returns the reading without spaces; the
    // empty text for an empty or all-comma input. Other characters have no defined reading.
    static std::string hiragana(std::string_view digits);
};

}  // namespace murmel
