/*
 * Checks BKTree's radius search over CustomVocabularyTerms: empty trees, duplicates, case and
 * Unicode normalisation, agreement with a brute-force Levenshtein scan, and a tree of thousands of
 * equal terms. Results are compared as sorted (text, distance) pairs.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "Murmel/Shared/StringUtils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using murmel::BKTree;
using murmel::CustomVocabularyTerm;

namespace {

std::vector<CustomVocabularyTerm> terms(const std::vector<std::string>& texts) {
    std::vector<CustomVocabularyTerm> out;
    for (const auto& t : texts) out.emplace_back(t);
    return out;
}

// Reduces each result to its stored text and distance and sorts them, so the tree's result order
// does not matter.
std::vector<std::pair<std::string, std::int64_t>> found(const BKTree& tree, const std::string& query, std::int64_t radius) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& r : tree.search(query, radius)) out.emplace_back(r.term.text, r.distance);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(BKTree, EmptyTreesDuplicatesAndCase) {
    const BKTree empty({});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.count(), 0);
    EXPECT_TRUE(empty.search("anything", 10).empty());

    // All duplicates are kept (count 5), matching ignores case (three Kubernetes spellings at
    // distance 0), a negative radius finds nothing, and a decomposed ë matches the stored Zoë,
    // which comes back as stored.
    const BKTree tree(terms({"Kubernetes", "kubernetes", "Kubernetes", "kubectl", "Zoë"}));
    EXPECT_EQ(tree.count(), 5);
    EXPECT_EQ(tree.search("KUBERNETES", 0).size(), 3u);
    EXPECT_TRUE(tree.search("kubernetes", -1).empty());
    EXPECT_EQ(found(tree, "zoe\u0308", 0), (std::vector<std::pair<std::string, std::int64_t>>{{"Zoë", 0}}));
    const BKTree pair(terms({"cart", "care"}));
    EXPECT_EQ(found(pair, "card", 1), (std::vector<std::pair<std::string, std::int64_t>>{{"care", 1}, {"cart", 1}}));
    const BKTree two(terms({"hello", "hells"}));
    EXPECT_EQ(found(two, "hallo", 1), (std::vector<std::pair<std::string, std::int64_t>>{{"hello", 1}}));
    // hallo to hells takes two edits (a→e, o→s), so it appears only at radius 2.
    EXPECT_EQ(found(two, "hallo", 2), (std::vector<std::pair<std::string, std::int64_t>>{{"hello", 1}, {"hells", 2}}));
}

TEST(BKTree, RadiusSearchFindsWhatABruteForceSearchFinds) {
    // The fixed seed makes the 600 words and 60 queries the same on every run.
    std::mt19937 rng(42);
    const std::string letters = "abcdeé";
    std::vector<std::string> words;
    for (int i = 0; i < 600; ++i) {
        std::string w;
        const int length = 1 + static_cast<int>(rng() % 7);
        for (int j = 0; j < length; ++j) {
            const std::size_t k = rng() % 6;
            // letters[5] is only the first byte of the two-byte é, so index 5 appends the whole
            // character.
            w += k == 5 ? std::string("\u00e9") : std::string(1, letters[k]);
        }
        words.push_back(w);
    }
    const BKTree tree(terms(words));
    for (int q = 0; q < 60; ++q) {
        // Every third query gets an extra a, so it may match no word exactly.
        const std::string& query = words[rng() % words.size()] + (q % 3 == 0 ? "a" : "");
        for (std::int64_t radius : {0, 1, 2, 3}) {
            std::vector<std::pair<std::string, std::int64_t>> brute;
            for (const auto& w : words) {
                const std::int64_t d = murmel::StringUtils::levenshteinDistance(query, w);
                if (d <= radius) brute.emplace_back(w, d);
            }
            std::sort(brute.begin(), brute.end());
            EXPECT_EQ(found(tree, query, radius), brute) << query << " radius " << radius;
        }
    }
}

TEST(BKTree, ThousandsOfIdenticalTermsBuildAndSearchWithoutDeepRecursion) {
    // All 5000 equal terms come back at radius 0; none is merged away.
    const BKTree tree(terms(std::vector<std::string>(5000, "same")));
    EXPECT_EQ(tree.search("same", 0).size(), 5000u);
}
