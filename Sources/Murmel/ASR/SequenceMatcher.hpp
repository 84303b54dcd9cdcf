#pragma once
// Where two token sequences agree, under an equality test the caller supplies (tokens compared with a
// timing tolerance, or with case variants folded). The matcher is always called with an element of
// the first sequence first. Pure functions; quadratic in the lengths, meant for window overlaps of a
// few dozen tokens.
#include "Murmel/ASR/SequenceMatch.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace murmel {

class SequenceMatcher {
public:
    // The longest k (from min(|previous|, |current|, maxOverlap) down to 2) for which the last k
    // elements of `previous` match the first k of `current` pairwise; nothing when none does or either
    // holds fewer than 2 elements.
    template <class T, class Matcher>
    static std::optional<SequenceMatch> findSuffixPrefixMatch(std::span<const T> previous, std::span<const T> current,
                                                              std::int64_t maxOverlap, Matcher&& matcher) {
        const auto p = static_cast<std::int64_t>(previous.size());
        const auto c = static_cast<std::int64_t>(current.size());
        if (p < 2 || c < 2) return std::nullopt;
        for (std::int64_t k = std::min({p, c, maxOverlap}); k >= 2; --k) {
            if (runMatches(previous, p - k, current, 0, k, matcher)) return SequenceMatch{p - k, 0, k};
        }
        return std::nullopt;
    }

    // The longest run (at least 2 elements) lying within the last `maxSearchLength` elements of
    // `previous` and starting within the first `boundarySearchFrames` positions of `current`; ties go
    // to the earliest start in `previous`, then in `current`. Nothing when there is none or either
    // sequence holds fewer than 2 elements.
    template <class T, class Matcher>
    static std::optional<SequenceMatch> findBoundedSubstringMatch(std::span<const T> previous, std::span<const T> current,
                                                                  std::int64_t maxSearchLength,
                                                                  std::int64_t boundarySearchFrames, Matcher&& matcher) {
        const auto p = static_cast<std::int64_t>(previous.size());
        const auto c = static_cast<std::int64_t>(current.size());
        if (p < 2 || c < 2) return std::nullopt;
        const std::int64_t longest = std::min(c, maxSearchLength);
        const std::int64_t firstStart = std::max<std::int64_t>(0, p - maxSearchLength);
        for (std::int64_t length = longest; length >= 2; --length) {
            const std::int64_t currentStarts = std::min(c - length + 1, boundarySearchFrames);
            for (std::int64_t i = firstStart; i <= p - length; ++i) {
                for (std::int64_t j = 0; j < currentStarts; ++j) {
                    if (runMatches(previous, i, current, j, length, matcher)) return SequenceMatch{i, j, length};
                }
            }
        }
        return std::nullopt;
    }

    // One length-1 match for every pair of a longest common subsequence, in ascending order of both
    // indices; on equal table values the walk back moves along `right` first, preferring later pairs
    // of `left`. Empty when either sequence is empty or nothing matches.
    template <class T, class Matcher>
    static std::vector<SequenceMatch> findLongestCommonSubsequence(std::span<const T> left, std::span<const T> right,
                                                                   Matcher&& matcher) {
        const std::size_t n = left.size();
        const std::size_t m = right.size();
        std::vector<SequenceMatch> matches;
        if (n == 0 || m == 0) return matches;
        const std::size_t width = m + 1;
        std::vector<std::int64_t> table((n + 1) * width, 0);
        auto at = [&](std::size_t i, std::size_t j) -> std::int64_t& { return table[i * width + j]; };
        for (std::size_t i = 1; i <= n; ++i) {
            for (std::size_t j = 1; j <= m; ++j) {
                at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
            }
        }
        std::size_t i = n;
        std::size_t j = m;
        while (i >= 1 && j >= 1) {
            if (matcher(left[i - 1], right[j - 1])) {
                matches.push_back(SequenceMatch{static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
                --i;
                --j;
            } else if (at(i - 1, j) > at(i, j - 1)) {
                --i;
            } else {
                --j;
            }
        }
        std::reverse(matches.begin(), matches.end());
        return matches;
    }

    // The same operations over vectors, so callers need not spell the element type of the span.
    template <class T, class Matcher>
    static std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<T>& previous, const std::vector<T>& current,
                                                              std::int64_t maxOverlap, Matcher&& matcher) {
        return findSuffixPrefixMatch(std::span<const T>(previous), std::span<const T>(current), maxOverlap, matcher);
    }
    template <class T, class Matcher>
    static std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<T>& previous,
                                                                  const std::vector<T>& current,
                                                                  std::int64_t maxSearchLength,
                                                                  std::int64_t boundarySearchFrames, Matcher&& matcher) {
        return findBoundedSubstringMatch(std::span<const T>(previous), std::span<const T>(current), maxSearchLength,
                                         boundarySearchFrames, matcher);
    }
    template <class T, class Matcher>
    static std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<T>& left, const std::vector<T>& right,
                                                                   Matcher&& matcher) {
        return findLongestCommonSubsequence(std::span<const T>(left), std::span<const T>(right), matcher);
    }

private:
    template <class T, class Matcher>
    static bool runMatches(std::span<const T> first, std::int64_t firstStart, std::span<const T> second,
                           std::int64_t secondStart, std::int64_t length, Matcher& matcher) {
        for (std::int64_t k = 0; k < length; ++k) {
            if (!matcher(first[static_cast<std::size_t>(firstStart + k)], second[static_cast<std::size_t>(secondStart + k)])) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace murmel
