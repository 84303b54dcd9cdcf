#include "Murmel/TTS/NeuTts/NeuTtsSampler.hpp"

#include "Platform/DSP/VectorClones.hpp"
#include "Platform/DSP/VectorOps.hpp"
#include "Platform/ML/Float16.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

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

// The passes over all the slots, written as independent element operations and built for every vector width
// (at k = 70,000 they are a good part of a token's time): each value's result is one rounding of one
// operation, or a maximum, or integer work, so every width gives the same bits. The largest value and the
// division are the platform's (platform::dsp::largest, divide), built the same way.
QUILLO_EXACT_VECTOR_LOOP void neuTtsScaledDifferences(float* values, std::int64_t count, float inverse, float largest) {
    for (std::int64_t s = 0; s < count; ++s) values[s] = inverse * (values[s] - largest);
}

// A score's place in the order of the scores' values as an unsigned number: the bits turned so that their
// unsigned order is the values' order, -0 taken as +0 (which it equals). NaN has none (it never beats a
// slot); -inf has the lowest, which is also an empty slot's.
inline std::uint32_t neuTtsOrdered(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value + 0.0f);  // -0 + 0 is +0
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}
inline std::uint32_t neuTtsOrdered(std::uint16_t half) {
    const std::uint16_t bits = half == 0x8000u ? 0 : half;  // -0 as +0
    return (bits & 0x8000u) != 0 ? static_cast<std::uint16_t>(~bits) : static_cast<std::uint32_t>(bits | 0x8000u);
}
inline bool neuTtsIsNaN(float value) { return value != value; }
inline bool neuTtsIsNaN(std::uint16_t half) { return (half & 0x7FFFu) > 0x7C00u; }
constexpr std::uint32_t neuTtsEmpty(float) { return 0x007FFFFFu; }             // -inf
constexpr std::uint32_t neuTtsEmpty(std::uint16_t) { return 0x03FFu; }         // -inf as a half

// The key of each slot: its score's order above its index. One overload per score type, not a template:
// clang does not build vector clones of a function template.
template <class Score>
[[gnu::always_inline]] inline void neuTtsSlotKeysLoop(const Score* scores, std::int64_t k, std::uint64_t* keys) {
    for (std::int64_t s = 0; s < k; ++s) keys[s] = (static_cast<std::uint64_t>(neuTtsOrdered(scores[s])) << 32) | static_cast<std::uint64_t>(s);
}
QUILLO_EXACT_VECTOR_LOOP void neuTtsSlotKeys(const float* scores, std::int64_t k, std::uint64_t* keys) {
    neuTtsSlotKeysLoop(scores, k, keys);
}
QUILLO_EXACT_VECTOR_LOOP void neuTtsSlotKeys(const std::uint16_t* scores, std::int64_t k, std::uint64_t* keys) {
    neuTtsSlotKeysLoop(scores, k, keys);
}

// Every match of the tournament over the k keys at winners[k...2k - 1], from the last node up: its winner to
// winners[node], its loser to losers[node].
QUILLO_EXACT_VECTOR_LOOP void neuTtsMatches(std::uint64_t* winners, std::uint64_t* losers, std::int64_t k) {
    for (std::int64_t node = k - 1; node >= 1; --node) {
        const std::uint64_t a = winners[2 * node], b = winners[2 * node + 1];
        winners[node] = a < b ? a : b;
        losers[node] = a < b ? b : a;
    }
}

// Working memory of the slots beyond a few hundred, kept by each thread between tokens: a token over 70,000
// scores with k at or beyond them otherwise allocated and cleared megabytes, a page fault a page.
struct NeuTtsSlotMemory {
    std::vector<float> floats;
    std::vector<std::uint16_t> halves;
    std::vector<std::int64_t> ids;
    std::vector<std::uint64_t> tree;
    std::vector<std::uint64_t> winners;

    template <class T>
    static T* atLeast(std::vector<T>& buffer, std::int64_t count) {
        if (buffer.size() < static_cast<std::size_t>(count)) buffer.resize(static_cast<std::size_t>(count));
        return buffer.data();
    }
};
thread_local NeuTtsSlotMemory neuTtsSlotMemory;

// The k slots over scores of type Score (float, or a half's bits). While some are empty, a score that beats
// the smallest one (-inf) fills the first empty slot: every filled slot holds more than -inf, so the first
// empty one is the first smallest. Once all are filled, a tournament over the slots' keys (the score's order
// above the slot's index, so the first of equal smallest slots wins) holds the first smallest slot at its
// top, and a replacement replays one path of log2(k) matches rather than a scan of all k slots: k = 70,000
// took 0.7 s a token when every replacement was followed by such a scan. A score enters only when strictly
// larger than the smallest slot, which it replaces; the smallest slot's value never decreases, so a score
// that does not beat it once never will.
template <class Score>
struct NeuTtsSlots {
    static constexpr std::int64_t inlineSlots = 256;

    explicit NeuTtsSlots(std::int64_t slotCount) : k(slotCount) {
        // Slots are few (k is 50 by default): a small stack buffer keeps the per-token step allocation-free.
        if (k > inlineSlots) {
            auto& memory = neuTtsSlotMemory;
            if constexpr (std::is_same_v<Score, float>) {
                scores = NeuTtsSlotMemory::atLeast(memory.floats, k);
            } else {
                scores = NeuTtsSlotMemory::atLeast(memory.halves, k);
            }
            ids = NeuTtsSlotMemory::atLeast(memory.ids, k);
        }
    }
    NeuTtsSlots(const NeuTtsSlots&) = delete;
    NeuTtsSlots& operator=(const NeuTtsSlots&) = delete;

    // The first slot whose value is the smallest, and its order key.
    std::int64_t minSlot() {
        if (filled < k) return filled;
        if (!built) build();
        return static_cast<std::int64_t>(tree[0] & 0xFFFFFFFFu);
    }
    std::uint32_t smallestOrder() { return filled < k ? neuTtsEmpty(Score{}) : static_cast<std::uint32_t>(tree[0] >> 32); }
    // The smallest slot's score (-inf while one is empty).
    Score smallest() {
        if (filled < k) {
            if constexpr (std::is_same_v<Score, float>) {
                return -std::numeric_limits<float>::infinity();
            } else {
                return 0xFC00u;
            }
        }
        return scores[minSlot()];
    }

    // Offers score `v` of id `c`.
    void offer(std::int64_t c, Score v, const std::optional<std::int64_t>& excluding) {
        if (neuTtsIsNaN(v) || (excluding && *excluding == c)) return;
        const std::uint32_t order = neuTtsOrdered(v);
        if (filled < k) {
            if (order == neuTtsEmpty(Score{})) return;  // -inf does not beat an empty slot
            scores[filled] = v;
            ids[filled] = c;
            ++filled;
            return;
        }
        const std::int64_t slot = minSlot();
        if (order <= smallestOrder()) return;
        scores[slot] = v;
        ids[slot] = c;
        // The match on every node from the slot's leaf to the top: the smaller key goes on.
        std::uint64_t key = (static_cast<std::uint64_t>(order) << 32) | static_cast<std::uint64_t>(slot);
        for (std::int64_t node = (k + slot) >> 1; node >= 1; node >>= 1) {
            const std::uint64_t other = tree[node];
            tree[node] = other > key ? other : key;
            key = other > key ? key : other;
        }
        tree[0] = key;
    }

    // While the slots have room for all of them, the scores from `at` of ids first... first + n - 1 fill
    // them in order, the ones that can (a number above -inf, not excluded): what offering them one by one
    // does, without a branch a score. False when the slots may fill up among them.
    bool fill(const Score* at, std::int64_t first, std::int64_t n, std::int64_t excluded) {
        if (filled + n > k) return false;
        for (std::int64_t j = 0; j < n; ++j) {
            const Score v = at[j];
            scores[filled] = v;
            ids[filled] = first + j;
            const bool takes = !neuTtsIsNaN(v) && neuTtsOrdered(v) != neuTtsEmpty(Score{}) && first + j != excluded;
            filled += takes ? 1 : 0;
        }
        return true;
    }

    // The tournament: leaf s (slot s) at k + s, node j's children at 2j and 2j + 1; each node keeps the loser
    // of its match, tree[0] the winner.
    void build() {
        std::uint64_t inlineWinners[2 * inlineSlots];
        std::uint64_t* winners = inlineWinners;
        if (k > inlineSlots) {
            tree = NeuTtsSlotMemory::atLeast(neuTtsSlotMemory.tree, k);
            winners = NeuTtsSlotMemory::atLeast(neuTtsSlotMemory.winners, 2 * k);
        }
        neuTtsSlotKeys(scores, k, winners + k);
        neuTtsMatches(winners, tree, k);
        tree[0] = winners[1];
        built = true;
    }

    // Weighs the filled slots by exp((1/T)(v - max)) and draws one of them in slot order; -1 when no score
    // took a slot (every one NaN, -inf or excluded).
    std::int64_t draw(float temperature, SplitMix64& rng) {
        if (filled == 0) return -1;
        float* values = inlineWeights;
        if (filled > inlineSlots) values = NeuTtsSlotMemory::atLeast(neuTtsSlotMemory.floats, filled);
        if constexpr (std::is_same_v<Score, float>) {
            if (values != scores) std::copy(scores, scores + filled, values);
        } else {
            platform::Float16::toFloats(scores, values, static_cast<std::size_t>(filled));
        }
        const float t = temperature <= 1e-6f ? 1e-6f : temperature;
        const float inverse = 1.0f / t;
        // The empty slots (only ever the last ones) weigh 0, which changes neither the sum nor the walk:
        // only the filled ones are visited.
        neuTtsScaledDifferences(values, filled, inverse, platform::dsp::largest(values, static_cast<std::size_t>(filled)));
        platform::dsp::exponential(values, values, static_cast<std::size_t>(filled));
        float sum = 0.0f;
        for (std::int64_t s = 0; s < filled; ++s) sum += values[s];
        if (!(sum > 0.0f)) return ids[0];
        platform::dsp::divide(values, static_cast<std::size_t>(filled), sum);
        float u = static_cast<float>(rng.nextUnit());
        for (std::int64_t s = 0; s < filled; ++s) {
            u -= values[s];
            if (u <= 0.0f) return ids[s];
        }
        // The last slot, or the last filled one when some stayed empty (an empty slot has no token).
        return ids[filled - 1];
    }

    std::int64_t k;
    std::int64_t filled = 0;
    bool built = false;
    Score inlineScores[inlineSlots];
    std::int64_t inlineIds[inlineSlots];
    std::uint64_t inlineTree[inlineSlots];
    float inlineWeights[inlineSlots];
    Score* scores = inlineScores;
    std::int64_t* ids = inlineIds;
    std::uint64_t* tree = inlineTree;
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
    NeuTtsSlots<float> slots(neuTtsClampedK(k, logits.size()));
    const auto count = static_cast<std::int64_t>(logits.size());
    // Most logits do not beat the smallest slot once the slots are full: a block of them is first tested
    // as a whole (a loop the compiler vectorises), and only a block holding a larger value is walked.
    constexpr std::int64_t block = neuTtsSamplerBlock;
    const float* scores = logits.data();
    const std::int64_t excluded = excluding.value_or(-1);
    for (std::int64_t start = 0; start < count; start += block) {
        const std::int64_t end = std::min(start + block, count);
        if (slots.fill(scores + start, start, end - start, excluded)) continue;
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
    // The slots hold the halves themselves, ordered by their values, and only the slots' halves are
    // converted, for the draw. A block is screened on the halves' keys against the smallest slot's, and
    // only the halves above it are offered, in index order.
    NeuTtsSlots<std::uint16_t> slots(neuTtsClampedK(k, halves.size()));
    const auto count = static_cast<std::int64_t>(halves.size());
    const std::uint16_t* scores = halves.data();
    constexpr std::int64_t block = neuTtsSamplerBlock;
    const std::int64_t excluded = excluding.value_or(-1);
    std::int64_t start = 0;
    for (; start + block <= count; start += block) {
        if (slots.fill(scores + start, start, block, excluded)) continue;
        std::uint32_t mask = neuTtsHalfBlockMask(scores + start, neuTtsHalfKey(slots.smallest()));
        while (mask != 0) {
            const std::int64_t c = start + __builtin_ctz(mask);
            mask &= mask - 1;
            slots.offer(c, scores[c], excluding);
        }
    }
    if (!slots.fill(scores + start, start, count - start, excluded)) {
        for (std::int64_t c = start; c < count; ++c) {
            if (neuTtsHalfKey(scores[c]) > neuTtsHalfKey(slots.smallest())) slots.offer(c, scores[c], excluding);
        }
    }
    return slots.draw(temperature, rng);
}

}  // namespace murmel::NeuTtsSampler
