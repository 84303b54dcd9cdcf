#pragma once
// Words assembled from token timings.
#include "Murmel/Shared/TokenTiming.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct WordTiming {
    std::string word;
    double startTime = 0;  // seconds, the start of the word's first piece
    double endTime = 0;    // seconds, the end of its last piece

    bool operator==(const WordTiming&) const = default;

    // One JSON object with the keys "word", "startTime", "endTime".
    std::string toJSON() const;
    // Every key required; throws JSONDecodingError for bad JSON, a missing key or a wrong type.
    static WordTiming fromJSON(std::string_view text);
};

// Groups time-ordered token timings into words: a piece starting with "▁" or " " begins a word, any
// other piece extends the open word; empty, "<blank>" and "<pad>" pieces are skipped; words that are
// only white space are dropped. Never fails.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

}  // namespace murmel
