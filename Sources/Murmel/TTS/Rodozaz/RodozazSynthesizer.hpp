#pragma once
// One chunk of phoneme token ids to audio with the two Rodozaz models. The text model predicts, per token,
// a duration in frames and two feature vectors (224 prosody and 512 text channels); the durations become
// whole frames, each token's features are repeated over its frames, seeded Gaussian noise is added as an
// input, and the acoustic model renders 600 samples (25 ms at 24000 Hz) per frame. Static operations
// without state; the manager calls synthesize once per chunk with the models its store loaded.
#include "Platform/Net/CancellationToken.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class MLModel;
class MLFeatureProvider;
}  // namespace platform

namespace murmel {

class RodozazSynthesizer {
public:
    RodozazSynthesizer() = delete;

    // The chunk's samples: exactly 600 × F values for F frames, as the acoustic model gives them (no
    // trimming, scaling or clipping). `inputIds`: 3…512 ids, 0 first and last. `voice`: the voice id for
    // models that take one (both models then get a "voice" input), none otherwise. `speed` divides the
    // predicted durations and must be finite and > 0. Throws RodozazError inputProcessingFailed ("token
    // count N out of range (3...512)", validateSpeed's) before any model runs, durationOverflow for more
    // than 4000 frames, predictionFailed for a failed prediction, a missing, mistyped or wrongly sized
    // output, a duration that is not finite, or an audio sample that is not; platform::CancellationError
    // before a model call once `cancellation` is set.
    static std::vector<float> synthesize(const std::vector<std::int32_t>& inputIds, std::optional<std::int32_t> voice,
                                         float speed, std::uint64_t noiseSeed, const platform::MLModel& text,
                                         const platform::MLModel& acoustic,
                                         const platform::CancellationToken& cancellation = {});

    // inputProcessingFailed "speed must be > 0, got X" (NaN included), or "speed must be finite, got inf":
    // an infinite speed would give every token one frame whatever it says.
    static void validateSpeed(float speed);

    // Each duration divided by `speed`, rounded to the nearest integer with ties to even, at least 1.
    // Throws RodozazError::predictionFailed when a quotient is not finite (a NaN duration, or a speed too
    // small for it); a finite quotient above 2^53 counts as 2^53 frames, which overflows in any total.
    static std::vector<std::int64_t> frameCounts(const std::vector<float>& durations, float speed);

    // `values` holds `channels` rows of counts.size() values (token k of channel c at c × n + k); the
    // result holds `channels` rows of sum(counts) values, each token's value repeated counts[k] times.
    // Throws std::invalid_argument when `values` is not channels × counts.size() long or a count is negative.
    static std::vector<float> expand(const std::vector<float>& values, int channels, const std::vector<std::int64_t>& counts);

    // `count` noise values for `seed`: the SplitMix64/Box-Muller pairs (seed 0 as 0x9E3779B97F4A7C15).
    static std::vector<float> noise(std::uint64_t seed, std::size_t count);

    // Output `name` as `channels` rows of `time` values, read through its strides: value (c, t) is the
    // element at t × (last stride) + c × (second-to-last stride, 0 for rank 1). Throws
    // RodozazError::predictionFailed "missing output 'N'", "output 'N' is not float32", or "output 'N' has
    // shape [..], expected C×T" when the last dimension is not `time`, the element count is not
    // channels × time, the channel dimension (second-to-last, for more than one channel) is not
    // `channels`, or the strides reach past the array's memory.
    static std::vector<float> readChannelsByTime(const platform::MLFeatureProvider& features, const std::string& name,
                                                 std::int64_t channels, std::int64_t time);
};

}  // namespace murmel
