/*
 * Implements the audio and embedding checks as single-precision sums over the samples.
 */
#include "Murmel/Shared/Audio/AudioValidation.hpp"

#include <cmath>

namespace murmel {

float AudioValidation::calculateRMSEnergy(std::span<const float> samples) const {
    if (samples.empty()) return 0.0f;
    float sum = 0.0f;
    for (const float s : samples) sum += s * s;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
    AudioValidationResult result;
    // The duration always divides by 16000; 8000 samples at any real rate count as 0.5 s.
    result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
    if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.emplace_back("No audio data");
    // Empty input has RMS 0, so it collects all three issues.
    if (calculateRMSEnergy(samples) < 0.01f) result.issues.emplace_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) const {
    if (embedding.empty()) return false;
    float sum = 0.0f;
    for (const float v : embedding) {
        if (!std::isfinite(v)) return false;
        sum += v * v;
    }
    // The norm compares against 0.1, so a vector of ten 0.03 values (norm ≈ 0.095) fails.
    return std::sqrt(sum) > 0.1f;
}

}  // namespace murmel
