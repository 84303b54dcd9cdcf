#pragma once
// Word error rate between a reference and a recognised text: case, punctuation and ё/е do not count.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillo {

class WordErrorRate {
public:
    WordErrorRate() = delete;

    // Lower-cased words: letters, combining marks and decimal digits; everything else separates words.
    static std::vector<std::string> normalize(std::string_view text);
    // (word edits turning the reference into the hypothesis, number of reference words).
    static std::pair<int, int> edits(std::string_view reference, std::string_view hypothesis);
    // edits / reference words; with no reference words 1.0 when there are edits, else 0.0. Not capped.
    static double rate(std::string_view reference, std::string_view hypothesis);
};

}  // namespace quillo
