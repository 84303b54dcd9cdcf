#pragma once
// Vocabulary terms indexed by the edit distance of their lower-cased texts, for finding every term
// within a small distance of a recognised word without comparing against the whole vocabulary.
// Immutable once built; nodes live in one array, so long chains of duplicates need no deep recursion.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;  // the matched term's lower-cased text
        std::int64_t distance = 0;   // edit distance in user-perceived characters
    };

    // Inserts the terms in order; duplicates stay, as children at distance 0.
    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Every term whose lower-cased text lies within `maxDistance` of the lower-cased `query`, in no
    // promised order; nothing for a negative distance or an empty tree.
    std::vector<SearchResult> search(std::string_view query, std::int64_t maxDistance) const;
    bool isEmpty() const noexcept { return nodes_.empty(); }
    std::int64_t count() const noexcept { return termCount_; }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::map<std::int64_t, std::size_t> children;  // distance → node index
    };
    std::vector<Node> nodes_;  // nodes_[0] is the root
    std::int64_t termCount_ = 0;
};

}  // namespace murmel
