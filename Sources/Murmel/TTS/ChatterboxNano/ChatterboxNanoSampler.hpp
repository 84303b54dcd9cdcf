#pragma once
// How the Chatterbox Nano token loop picks the next speech token from the model's scores.
#include "Murmel/TTS/Shared/SplitMix64.hpp"

#include <cstdint>
#include <vector>

namespace murmel::ChatterboxNanoSampler {

// Picks an id from `logits` (modified in place), in order: scale by the single-precision 1/temperature
// (when temperature > 0 and != 1); keep the scores at or above the topK-th largest (ties stay; NaN is
// no number and takes no place; no filter when topK < 1 or >= the count of numbers); keep the smallest
// leading set of the probability order (stable, ascending index among equals) whose mass reaches topP
// (when topP < 1); apply the repetition penalty once per distinct id in `generated` to finite scores
// (negative ones multiplied, others divided); then draw one nextUnit() (always exactly one) and walk the
// ids in ascending order. Ids in `generated` must be below logits.size().
std::int64_t sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated, float temperature, std::int64_t topK,
                    float topP, float repetitionPenalty, SplitMix64& rng);

// The same with reusable work space, for the token loop: every vector keeps its capacity between calls
// so a step allocates nothing.
struct Workspace {
    std::vector<float> weights;             // by id; only the entries of `live` ids are meaningful
    std::vector<std::int32_t> live;         // ids whose score is neither removed nor NaN, ascending
    std::vector<std::int32_t> order;
    std::vector<std::int32_t> allIds;       // as long as the scores
    std::vector<std::uint32_t> keys;        // the scores' order keys (top-k), as long as the scores
    std::vector<std::uint32_t> weightKeys;  // the live weights' order keys (top-p)
    std::vector<std::uint32_t> keySpare;
    std::vector<std::int32_t> idSpare;
    std::vector<std::uint32_t> counts;      // radix buckets
    std::vector<std::uint8_t> seen;
};
std::int64_t sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated, float temperature, std::int64_t topK,
                    float topP, float repetitionPenalty, SplitMix64& rng, Workspace& workspace);

}  // namespace murmel::ChatterboxNanoSampler
