/*
 * Sorts the bucket widths largest first, drops repeats and widths below 1, then lays out calls
 * that each start where the last one ended. Either it fills greedily from startSlot, or, for a
 * padded prompt at slot 0, it puts one padded remainder call first and follows it with full calls
 * of the largest bucket.
 */
#include "Murmel/LFM3Audio/LFM3AudioPrefill.hpp"

#include <algorithm>
#include <functional>

namespace murmel {

std::vector<LFM3AudioChunk> LFM3AudioPrefill::plan(std::int64_t n, const std::vector<std::int64_t>& buckets, bool padFirst,
                                                   std::int64_t startSlot) {
    std::vector<std::int64_t> sorted = buckets;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // A width below 1 can never make progress; such buckets are no buckets.
    sorted.erase(std::remove_if(sorted.begin(), sorted.end(), [](std::int64_t b) { return b < 1; }), sorted.end());
    std::vector<LFM3AudioChunk> chunks;
    if (sorted.empty() || n <= 0) return chunks;
    std::int64_t slot = startSlot;
    // Example: n = 300 with buckets {128, 64, 32} gives f = 44, and the smallest bucket holding 44
    // is 64. That yields {0, 64, 20}, then {64, 128, 0} and {192, 128, 0}: 320 slots, 20 of them
    // pad.
    if (padFirst && startSlot == 0) {
        const std::int64_t e = sorted.front();
        const std::int64_t f = n % e;
        slot = 0;
        if (f > 0) {
            std::int64_t b = e;
            for (const std::int64_t bucket : sorted) {
                if (bucket >= f) b = bucket;
            }
            chunks.push_back({0, b, b - f});
            slot = b;
        }
        for (std::int64_t i = 0; i < n / e; ++i) {
            chunks.push_back({slot, e, 0});
            slot += e;
        }
        return chunks;
    }
    // Greedy example: 300 rows over {128, 64, 32} give calls of 128, 128 and 32, then 12
    // single-row calls.
    for (const std::int64_t g : sorted) {
        while (n >= g) {
            chunks.push_back({slot, g, 0});
            slot += g;
            n -= g;
        }
    }
    for (std::int64_t i = 0; i < n; ++i) chunks.push_back({slot++, 1, 0});
    return chunks;
}

}  // namespace murmel
