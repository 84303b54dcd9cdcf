#pragma once
// How the NeuTTS token loop picks the next token: top-k over the logits with temperature.
#include "Murmel/TTS/Shared/SplitMix64.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace murmel::NeuTtsSampler {

// Keeps the k largest logits in k unsorted slots (a logit displaces the first of the smallest slots only
// when strictly larger, so among equal values the earliest index stays), skipping `excluding`; weighs each
// slot by exp((1/T)(v - max)) with T = max(temperature, 1e-6), each weight the nearest float, summed in
// slot order; draws one nextUnit() rounded to float and walks the slots in slot order, ending at the last
// filled slot when the walk does not reach 0. Returns slot 0's id without drawing when the weights sum to
// 0 or less, and -1 when no logit took a slot (all NaN, -inf or excluded). k must be at least 1; a k at or
// beyond the number of logits keeps them all, in index order. O(n log k) for n logits.
std::int64_t sampleTopK(const std::vector<float>& logits, std::int64_t k, float temperature, std::optional<std::int64_t> excluding,
                        SplitMix64& rng);
// The same over half-precision scores given as their raw bits: the id drawn is the one the float form
// of the same scores gives, without converting every score (most never come near a slot).
std::int64_t sampleTopK(std::span<const std::uint16_t> halves, std::int64_t k, float temperature, std::optional<std::int64_t> excluding,
                        SplitMix64& rng);

}  // namespace murmel::NeuTtsSampler
