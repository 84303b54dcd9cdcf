#pragma once
// Cuts a run of rows into backbone calls whose widths are the compiled prefill buckets: the largest
// bucket first, smaller ones for the rest, single-row calls below the smallest bucket; or, for a padded
// prompt at slot 0, the remainder first behind pad rows and then full calls of the largest bucket.
#include <cstdint>
#include <vector>

namespace murmel {

// One backbone call: its first cache slot, its width (pad rows included) and its pad rows at the front.
struct LFM3AudioChunk {
    std::int64_t slotStart = 0;
    std::int64_t q = 0;
    std::int64_t nPad = 0;
    bool operator==(const LFM3AudioChunk&) const = default;
};

struct LFM3AudioPrefill {
    // The contiguous calls for `n` rows starting at `startSlot`; empty when `n` ≤ 0 or there are no
    // buckets. The padded plan applies only when `padFirst` and `startSlot` is 0.
    static std::vector<LFM3AudioChunk> plan(std::int64_t n, const std::vector<std::int64_t>& buckets, bool padFirst,
                                            std::int64_t startSlot);
};

}  // namespace murmel
