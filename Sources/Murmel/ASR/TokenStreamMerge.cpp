/*
 * Merges two token-id streams at the longest run shared by the prefix's tail and the suffix's
 * head. The run is found with a longest-common-substring table kept as two rolling rows. The
 * streams are cut at that run, or simply concatenated when the run fails the length or window
 * test.
 */
#include "Murmel/ASR/TokenStreamMerge.hpp"

#include <algorithm>
#include <cstddef>

namespace murmel::TokenStreamMerge {

std::vector<std::int64_t> merge(const std::vector<std::int64_t>& prefix, const std::vector<std::int64_t>& suffix,
                                int windowTokens, int minMatch) {
    if (prefix.empty()) return suffix;
    if (suffix.empty()) return prefix;
    const auto width = static_cast<std::size_t>(std::max(windowTokens, 0));
    const std::size_t a = std::min(width, prefix.size()), b = std::min(width, suffix.size());
    const std::int64_t* tail = prefix.data() + (prefix.size() - a);
    // Entry j of a row is the length of the common run ending at tail[i-1] and suffix[j-1]. Entry
    // 0 stays 0 as the border, and only two rows are needed because each row reads only the one
    // before it.
    std::vector<std::size_t> previous(b + 1, 0), current(b + 1, 0);
    std::size_t best = 0, endA = 0, endB = 0;
    for (std::size_t i = 1; i <= a; ++i) {
        for (std::size_t j = 1; j <= b; ++j) {
            current[j] = tail[i - 1] == suffix[j - 1] ? previous[j - 1] + 1 : 0;
            // A run that occurs twice in the tail is matched at its later copy: matching the earlier one
            // would drop the words between the two copies.
            if (current[j] > best || (current[j] == best && best > 0 && i > endA)) {
                best = current[j];
                endA = i;
                endB = j;
            }
        }
        std::swap(previous, current);
    }
    std::vector<std::int64_t> merged(prefix);
    // after counts the tail tokens past the run. Example: prefix [1,2,3,4,5], suffix [4,5,6,7],
    // windowTokens 4, minMatch 2 give the run [4,5] with best 2, endA 4, endB 2 and after 0; since
    // 0 + 2 <= 4, the result is [1,2,3,4,5,6,7].
    const std::size_t after = a - endA;
    // A minMatch below 1 counts as 1, so an empty run is never a seam. A negative window gives a =
    // b = 0, so the streams are concatenated.
    if (best >= static_cast<std::size_t>(std::max(minMatch, 1)) && after + endB <= width) {
        merged.resize(merged.size() - after);
        merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(endB), suffix.end());
        return merged;
    }
    merged.insert(merged.end(), suffix.begin(), suffix.end());
    return merged;
}

}  // namespace murmel::TokenStreamMerge
