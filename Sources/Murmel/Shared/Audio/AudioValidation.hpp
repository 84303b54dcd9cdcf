#pragma once
// The checks the online diarizer runs before it trusts its input: is a block of 16 kHz audio long and
// loud enough, and is a speaker embedding usable.
#include "Murmel/Shared/Audio/AudioValidationResult.hpp"

#include <span>

namespace murmel {

struct AudioValidation {
    // 16 kHz samples (whatever their real rate, the duration is count ÷ 16000). Issues, in this order:
    // "Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent" (RMS below 0.01).
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // True for a non-empty embedding of finite values whose Euclidean norm is greater than 0.1.
    bool validateEmbedding(std::span<const float> embedding) const;
    // Root mean square, accumulated in single precision in sample order; 0 for no samples.
    float calculateRMSEnergy(std::span<const float> samples) const;
};

}  // namespace murmel
