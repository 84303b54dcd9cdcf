#pragma once
// Initialisms that the English phonemisers pronounce letter by letter.
#include <set>
#include <string>
#include <string_view>

namespace murmel {

class EnglishInitialisms {
public:
    // {"AI", "US"}: always read as letter names; matched exactly as written ("us" and "Us" are not).
    static const std::set<std::string>& letterNameOverrides();
    // A word of 2 to 5 characters, each an ASCII capital letter A to Z.
    static bool isCandidate(std::string_view word);
};

}  // namespace murmel
