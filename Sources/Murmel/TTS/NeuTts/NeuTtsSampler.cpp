#include "Murmel/TTS/NeuTts/NeuTtsSampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace murmel::NeuTtsSampler {

namespace {

constexpr std::int64_t neuTtsSamplerBlock = 32;

// Whether any of the 32 scores from `scores` is larger than `threshold`: a fixed-length loop without
// branches, which the compiler turns into a few vector compares (the scan over all scores is most of a
// token's sampling time).
__attribute__((optimize("O3"))) bool neuTtsSamplerBlockBeats(const float* scores, float threshold) {
    int larger = 0;
    for (std::int64_t c = 0; c < neuTtsSamplerBlock; ++c) larger |= threshold < scores[c] ? 1 : 0;
    return larger != 0;
}

// The first slot (lowest index) whose value is the smallest. This runs after every replacement, and the
// one-slot-at-a-time scan it replaces was most of a token's sampling time: each step's load hung on the
// previous step's pick. Here the smallest value comes from independent four-wide minima, and then the first
// slot equal to it is found. Slots never hold NaN (a NaN logit never beats a slot), so "equal to the
// minimum" picks the same slot as the scan, -0 and +0 included.
std::int64_t neuTtsFirstSmallestSlot(const float* values, std::int64_t k) {
#if defined(__SSE2__)
    if (k >= 8) {
        __m128 low = _mm_loadu_ps(values);
        __m128 high = _mm_loadu_ps(values + 4);
        std::int64_t s = 8;
        for (; s + 8 <= k; s += 8) {
            low = _mm_min_ps(low, _mm_loadu_ps(values + s));
            high = _mm_min_ps(high, _mm_loadu_ps(values + s + 4));
        }
        // The last (overlapping) eight cover what the loop left.
        if (s < k) {
            low = _mm_min_ps(low, _mm_loadu_ps(values + k - 8));
            high = _mm_min_ps(high, _mm_loadu_ps(values + k - 4));
        }
        __m128 m = _mm_min_ps(low, high);
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        std::int64_t t = 0;
        for (; t + 4 <= k; t += 4) {
            const int mask = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(values + t), m));
            if (mask != 0) return t + __builtin_ctz(static_cast<unsigned>(mask));
        }
        const float smallest = _mm_cvtss_f32(m);
        for (; t < k; ++t) {
            if (values[t] == smallest) return t;
        }
    }
#endif
    std::int64_t slot = 0;
    float smallest = values[0];
    for (std::int64_t s = 1; s < k; ++s) {
        if (values[s] < smallest) {
            smallest = values[s];
            slot = s;
        }
    }
    return slot;
}

}  // namespace

std::int64_t sampleTopK(const std::vector<float>& logits, std::int64_t k, float temperature, std::optional<std::int64_t> excluding,
                        SplitMix64& rng) {
    // More slots than scores would only be written for nothing (a huge k, memory and time per token).
    k = std::clamp<std::int64_t>(k, 1, std::max<std::int64_t>(static_cast<std::int64_t>(logits.size()), 1));
    // Slots are few (k is 50 by default); a small stack buffer keeps the per-token step allocation-free.
    constexpr std::int64_t inlineSlots = 256;
    float inlineValues[inlineSlots];
    std::int64_t inlineIds[inlineSlots];
    std::vector<float> heapValues;
    std::vector<std::int64_t> heapIds;
    float* values = inlineValues;
    std::int64_t* ids = inlineIds;
    if (k > inlineSlots) {
        heapValues.resize(static_cast<std::size_t>(k));
        heapIds.resize(static_cast<std::size_t>(k));
        values = heapValues.data();
        ids = heapIds.data();
    }
    std::fill(values, values + k, -std::numeric_limits<float>::infinity());
    std::fill(ids, ids + k, std::int64_t{-1});
    std::int64_t minSlot = 0;
    const auto count = static_cast<std::int64_t>(logits.size());
    // Most logits do not beat the smallest slot once the slots are full: a block of them is first tested
    // as a whole (a loop the compiler vectorises), and only a block holding a larger value is walked.
    constexpr std::int64_t block = neuTtsSamplerBlock;
    const float* scores = logits.data();
    for (std::int64_t start = 0; start < count; start += block) {
        const std::int64_t end = std::min(start + block, count);
        const float threshold = values[minSlot];
        if (end - start == block && !neuTtsSamplerBlockBeats(scores + start, threshold)) continue;
        if (end - start < block) {
            bool larger = false;
            for (std::int64_t c = start; c < end; ++c) larger |= threshold < scores[c];
            if (!larger) continue;
        }
        for (std::int64_t c = start; c < end; ++c) {
            if (excluding && *excluding == c) continue;
            const float v = scores[c];
            if (!(values[minSlot] < v)) continue;
            values[minSlot] = v;
            ids[minSlot] = c;
            if (k == 1) continue;
            minSlot = neuTtsFirstSmallestSlot(values, k);
        }
    }
    const float t = temperature <= 1e-6f ? 1e-6f : temperature;
    const float inverse = 1.0f / t;
    float largest = -std::numeric_limits<float>::infinity();
    for (std::int64_t s = 0; s < k; ++s) largest = std::max(largest, values[s]);
    float sum = 0.0f;
    for (std::int64_t s = 0; s < k; ++s) {
        values[s] = ids[s] < 0 ? 0.0f : std::exp(inverse * (values[s] - largest));
        sum += values[s];
    }
    if (!(sum > 0.0f)) return ids[0];
    for (std::int64_t s = 0; s < k; ++s) values[s] /= sum;
    float u = static_cast<float>(rng.nextUnit());
    for (std::int64_t s = 0; s < k; ++s) {
        u -= values[s];
        if (u <= 0.0f) return ids[s];
    }
    return ids[k - 1];
}

}  // namespace murmel::NeuTtsSampler
