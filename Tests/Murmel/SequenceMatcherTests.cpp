/*
 * Checks the three static matchers of SequenceMatcher on character sequences, each driven by a
 * caller-supplied equality predicate: a bounded substring search, an exact suffix-to-prefix
 * overlap and a longest common subsequence. Each match is a SequenceMatch of left start, right
 * start and length; for example, "abcde" against "cdef" gives {2, 0, 3} for the shared "cde".
 */
#include "Murmel/ASR/SequenceMatcher.hpp"

#include <gtest/gtest.h>

using murmel::SequenceMatch;
using murmel::SequenceMatcher;

namespace {

// The matchers take the comparison as a parameter, so plain character equality is passed in here.
const auto equal = [](char a, char b) { return a == b; };

// Copies the characters without the terminating null, so "" yields an empty vector.
std::vector<char> chars(const char* text) { return std::vector<char>(text, text + std::char_traits<char>::length(text)); }

}  // namespace

TEST(SequenceMatcherTest, BoundedSubstringMatchFindsTheLongestEarliestRun) {
    struct Case {
        const char* previous;
        const char* current;
        // Only the last maxSearchLength elements of previous are searched: with "abcd" and a limit
        // of 2, only "cd" at index 2 can match.
        std::int64_t maxSearchLength;
        // Bounds the start positions tried in current: the run in "123abcd" starts at 3, so a
        // bound of 3 finds nothing and 4 finds it; 0 tries nothing.
        std::int64_t boundarySearchFrames;
        std::optional<SequenceMatch> expected;
    };
    const Case cases[] = {
        {"abcde", "cdef", 5, 20, SequenceMatch{2, 0, 3}},
        {"abcd", "bcdx", 2, 20, SequenceMatch{2, 1, 2}},          // only the part within the last two
        {"a", "aaaa", 5, 20, std::nullopt},                       // one element is never enough
        {"abc", "c", 5, 20, std::nullopt},
        {"xa", "ay", 5, 20, std::nullopt},                        // a single shared element
        {"abcd", "abcd", 5, 0, std::nullopt},                     // no start position to try
        {"wxyzabcd", "123abcd", 8, 3, std::nullopt},              // the run starts at position 3
        {"wxyzabcd", "123abcd", 8, 4, SequenceMatch{4, 3, 4}},
        {"abxyab", "ab", 6, 20, SequenceMatch{0, 0, 2}},          // equal runs: earliest in previous
    };
    for (const auto& c : cases) {
        // The streamed pair of strings names the failing row in the test output.
        EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(chars(c.previous), chars(c.current), c.maxSearchLength,
                                                             c.boundarySearchFrames, equal),
                  c.expected)
            << c.previous << " / " << c.current;
    }
}

TEST(SequenceMatcherTest, SuffixPrefixMatchIsExactAndAtLeastTwoLong) {
    // "cd" is both the suffix of "abcd" from index 2 and the prefix of "cdx", so the overlap is
    // {2, 0, 2}.
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(chars("abcd"), chars("cdx"), 12, equal), (SequenceMatch{2, 0, 2}));
    // The cap of 3 hides the whole overlap of 4; of the shorter ones only 2 matches.
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(chars("abab"), chars("abab"), 3, equal), (SequenceMatch{2, 0, 2}));
    // With the cap no longer in the way, the full overlap of 4 is preferred over the 2-long one.
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(chars("abab"), chars("abab"), 12, equal), (SequenceMatch{0, 0, 4}));
    // The only overlap is the single "c", which is shorter than the required two.
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(chars("abc"), chars("cd"), 12, equal), std::nullopt);
}

TEST(SequenceMatcherTest, LongestCommonSubsequenceWalksBackPreferringLaterLeftPairs) {
    // "ab" and "ba" share one element either way; the pair taken is left index 1 ('b') with right
    // index 0, the later left pair.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(chars("ab"), chars("ba"), equal),
              (std::vector<SequenceMatch>{{1, 0, 1}}));
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(chars("xa"), chars("ay"), equal),
              (std::vector<SequenceMatch>{{1, 0, 1}}));
    // The two sequences have a common subsequence of length 4; only its order and element lengths
    // are checked, not which pairs are chosen.
    const auto matches = SequenceMatcher::findLongestCommonSubsequence(chars("abcbdab"), chars("bdcaba"), equal);
    ASSERT_EQ(matches.size(), 4u);
    for (std::size_t i = 1; i < matches.size(); ++i) {
        EXPECT_LT(matches[i - 1].leftStartIndex, matches[i].leftStartIndex);
        EXPECT_LT(matches[i - 1].rightStartIndex, matches[i].rightStartIndex);
    }
    for (const auto& match : matches) EXPECT_EQ(match.length, 1);
    // No common element, or an empty side, gives no matches.
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(chars("abc"), chars("xyz"), equal).empty());
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(chars(""), chars("xyz"), equal).empty());

    // The matcher always gets the left element first.
    std::vector<std::pair<char, char>> seen;
    // The predicate always answers false, so only the argument order of its first call is checked.
    SequenceMatcher::findLongestCommonSubsequence(chars("a"), chars("B"), [&](char l, char r) {
        seen.emplace_back(l, r);
        return false;
    });
    EXPECT_EQ(seen.front(), std::make_pair('a', 'B'));
}
