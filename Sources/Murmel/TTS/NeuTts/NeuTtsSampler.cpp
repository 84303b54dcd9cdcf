#include "Murmel/TTS/NeuTts/NeuTtsSampler.hpp"

#include "Platform/ML/Float16.hpp"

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

// The k slots with the smallest one tracked: a score enters only when strictly larger than the smallest
// slot, which it replaces. The smallest slot's value never decreases, so a score that does not beat it
// once never will.
struct NeuTtsSlots {
    static constexpr std::int64_t inlineSlots = 256;

    explicit NeuTtsSlots(std::int64_t slotCount) : k(slotCount) {
        // Slots are few (k is 50 by default); a small stack buffer keeps the per-token step allocation-free.
        if (k > inlineSlots) {
            heapValues.resize(static_cast<std::size_t>(k));
            heapIds.resize(static_cast<std::size_t>(k));
            values = heapValues.data();
            ids = heapIds.data();
        }
        std::fill(values, values + k, -std::numeric_limits<float>::infinity());
        std::fill(ids, ids + k, std::int64_t{-1});
    }
    NeuTtsSlots(const NeuTtsSlots&) = delete;
    NeuTtsSlots& operator=(const NeuTtsSlots&) = delete;

    float smallest() const { return values[minSlot]; }
    // Offers score `v` of id `c`; returns whether it took a slot.
    bool offer(std::int64_t c, float v, const std::optional<std::int64_t>& excluding) {
        if (excluding && *excluding == c) return false;
        if (!(values[minSlot] < v)) return false;
        values[minSlot] = v;
        ids[minSlot] = c;
        taken = minSlot;
        if (k > 1) minSlot = neuTtsFirstSmallestSlot(values, k);
        return true;
    }

    // Weighs the slots by exp((1/T)(v - max)) and draws one of them in slot order.
    std::int64_t draw(float temperature, SplitMix64& rng) {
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

    std::int64_t k;
    float inlineValues[inlineSlots];
    std::int64_t inlineIds[inlineSlots];
    std::vector<float> heapValues;
    std::vector<std::int64_t> heapIds;
    float* values = inlineValues;
    std::int64_t* ids = inlineIds;
    std::int64_t minSlot = 0;
    std::int64_t taken = 0;  // the slot the last accepted score went to
};

std::int64_t neuTtsClampedK(std::int64_t k, std::size_t count) {
    // More slots than scores would only be written for nothing (a huge k, memory and time per token).
    return std::clamp<std::int64_t>(k, 1, std::max<std::int64_t>(static_cast<std::int64_t>(count), 1));
}

// A half's bits as a signed 16-bit number that orders as the values do: a negative half's magnitude bits
// are inverted, so larger magnitudes come out smaller. The two zeros differ (-0 below +0) and NaNs fall
// beyond the infinities; the key only screens scores, the float comparison decides.
inline std::int16_t neuTtsHalfKey(std::uint16_t bits) {
    return static_cast<std::int16_t>((bits & 0x8000u) != 0 ? bits ^ 0x7FFFu : bits);
}

// Bit c is set when the key of halves[c] is above `threshold`, for the 32 halves of a block.
std::uint32_t neuTtsHalfBlockMask(const std::uint16_t* halves, std::int16_t threshold) {
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi16(threshold);
    const __m128i magnitude = _mm_set1_epi16(0x7FFF);
    const auto above = [&](const std::uint16_t* at) {
        const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i key = _mm_xor_si128(bits, _mm_and_si128(_mm_srai_epi16(bits, 15), magnitude));
        return _mm_cmpgt_epi16(key, limit);
    };
    const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(above(halves), above(halves + 8))));
    const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(above(halves + 16), above(halves + 24))));
    return low | (high << 16);
#else
    std::uint32_t mask = 0;
    for (std::int64_t c = 0; c < neuTtsSamplerBlock; ++c) {
        if (neuTtsHalfKey(halves[c]) > threshold) mask |= 1u << c;
    }
    return mask;
#endif
}

}  // namespace

std::int64_t sampleTopK(const std::vector<float>& logits, std::int64_t k, float temperature, std::optional<std::int64_t> excluding,
                        SplitMix64& rng) {
    NeuTtsSlots slots(neuTtsClampedK(k, logits.size()));
    const auto count = static_cast<std::int64_t>(logits.size());
    // Most logits do not beat the smallest slot once the slots are full: a block of them is first tested
    // as a whole (a loop the compiler vectorises), and only a block holding a larger value is walked.
    constexpr std::int64_t block = neuTtsSamplerBlock;
    const float* scores = logits.data();
    for (std::int64_t start = 0; start < count; start += block) {
        const std::int64_t end = std::min(start + block, count);
        const float threshold = slots.smallest();
        if (end - start == block && !neuTtsSamplerBlockBeats(scores + start, threshold)) continue;
        if (end - start < block) {
            bool larger = false;
            for (std::int64_t c = start; c < end; ++c) larger |= threshold < scores[c];
            if (!larger) continue;
        }
        for (std::int64_t c = start; c < end; ++c) slots.offer(c, scores[c], excluding);
    }
    return slots.draw(temperature, rng);
}

std::int64_t sampleTopK(std::span<const std::uint16_t> halves, std::int64_t k, float temperature, std::optional<std::int64_t> excluding,
                        SplitMix64& rng) {
    NeuTtsSlots slots(neuTtsClampedK(k, halves.size()));
    // The smallest slot's key beside its value: a block is screened on the halves themselves, and only
    // the halves whose key is above it are converted and offered, in index order.
    std::int16_t slotKeys[NeuTtsSlots::inlineSlots];
    std::vector<std::int16_t> heapKeys;
    std::int16_t* keys = slotKeys;
    if (slots.k > NeuTtsSlots::inlineSlots) {
        heapKeys.resize(static_cast<std::size_t>(slots.k));
        keys = heapKeys.data();
    }
    std::fill(keys, keys + slots.k, neuTtsHalfKey(0xFC00u));  // -infinity, as the slots start
    const auto offer = [&](std::int64_t c, std::uint16_t bits) {
        if (slots.offer(c, platform::Float16::toFloat(bits), excluding)) keys[slots.taken] = neuTtsHalfKey(bits);
    };
    const auto count = static_cast<std::int64_t>(halves.size());
    const std::uint16_t* scores = halves.data();
    constexpr std::int64_t block = neuTtsSamplerBlock;
    std::int64_t start = 0;
    for (; start + block <= count; start += block) {
        std::uint32_t mask = neuTtsHalfBlockMask(scores + start, keys[slots.minSlot]);
        while (mask != 0) {
            const std::int64_t c = start + __builtin_ctz(mask);
            mask &= mask - 1;
            offer(c, scores[c]);
        }
    }
    for (std::int64_t c = start; c < count; ++c) {
        if (neuTtsHalfKey(scores[c]) > keys[slots.minSlot]) offer(c, scores[c]);
    }
    return slots.draw(temperature, rng);
}

}  // namespace murmel::NeuTtsSampler
