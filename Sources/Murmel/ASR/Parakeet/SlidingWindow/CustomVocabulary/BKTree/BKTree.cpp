/*
 * Builds and queries a BK-tree of vocabulary terms keyed by their lower-cased text. The
 * constructor inserts each term from the root, following at each node the child at the term's edit
 * distance to that node, until no child sits at that distance. search walks the same index-linked
 * array with an explicit stack and uses the triangle inequality to skip subtrees.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"

#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/Shared/StringUtils.hpp"

#include <algorithm>

namespace murmel {
namespace {

// Identical texts (a vocabulary's duplicates form a chain of them) need no edit-distance table.
std::int64_t distance(const std::string& a, const std::string& b) {
    return a == b ? 0 : StringUtils::levenshteinDistance(a, b);
}

}  // namespace

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
    nodes_.reserve(terms.size());
    for (const auto& term : terms) {
        if (nodes_.empty()) {
            // The first term becomes the root, nodes_[0]; texts are taken from textLowercased as
            // given, while search lowers only the query.
            nodes_.push_back({term, term.textLowercased, {}});
            continue;
        }
        // Insertion in order gives the same tree as the batch rule (first of each group is its node).
        std::size_t at = 0;
        while (true) {
            const std::int64_t d = distance(term.textLowercased, nodes_[at].normalizedText);
            const auto child = nodes_[at].children.find(d);
            if (child == nodes_[at].children.end()) {
                nodes_[at].children.emplace(d, nodes_.size());
                nodes_.push_back({term, term.textLowercased, {}});
                break;
            }
            at = child->second;
        }
    }
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (nodes_.empty() || maxDistance < 0) return results;
    const std::string lowered = vocabtext::lowercased(query);
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
        const Node& node = nodes_[stack.back()];
        stack.pop_back();
        const std::int64_t d = distance(lowered, node.normalizedText);
        if (d <= maxDistance) results.push_back({node.term, node.normalizedText, d});
        // By the triangle inequality, a match can only lie under a child whose distance is between
        // d − maxDistance and d + maxDistance: d = 4 and maxDistance = 1 visit children 3 to 5.
        const std::int64_t low = std::max<std::int64_t>(0, d - maxDistance), high = d + maxDistance;
        for (auto it = node.children.lower_bound(low); it != node.children.end() && it->first <= high; ++it) stack.push_back(it->second);
    }
    return results;
}

}  // namespace murmel
