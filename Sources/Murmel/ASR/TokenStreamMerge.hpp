#pragma once
// Joins the token streams of two overlapping windows of long audio, for the recognisers that decode each
// window on its own and only have token ids to go by (no times).
#include <cstdint>
#include <vector>

namespace murmel::TokenStreamMerge {

// Finds the longest run of equal tokens (at least `minMatch`) shared by the last `windowTokens` of
// `prefix` and the first `windowTokens` of `suffix`; among equally long runs the one ending last in the
// prefix's tail wins (the copy nearest the seam), then the one ending first in the suffix's head. When the
// tokens after the run in the tail and before it in the head together fit into `windowTokens`, the run
// is the seam: the result is `prefix` without what follows the run (the end of the earlier window, where
// a word was cut; the later window heard it whole) and then `suffix` after the run. Otherwise, and
// without such a run, the streams are concatenated. An empty side gives the other.
std::vector<std::int64_t> merge(const std::vector<std::int64_t>& prefix, const std::vector<std::int64_t>& suffix,
                                int windowTokens, int minMatch);

}  // namespace murmel::TokenStreamMerge
