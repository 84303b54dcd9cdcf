/*
 * Implements the three in-place filters and their fixed chain. Each filter first checks its
 * parameters through requirePositive or requireShelf, then derives its coefficients in single
 * precision and runs one forward pass over the vector, keeping its state in locals, so calls share
 * nothing.
 */
#include "Murmel/Shared/Audio/AudioPostProcessor.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Platform/PrintableError.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace murmel::AudioPostProcessor {

namespace {

// The single-precision constants the filters were tuned with: 6.283185 is one unit in the last place
// below the nearest float to 2π, and 1.414 is not √2.
constexpr float kTwoPi = 6.283185f;
constexpr float kShelfSlope = 1.414f;

void requirePositive(const char* operation, const char* name, float value) {
    // The isfinite test rejects NaN and both infinities; the second test rejects zero and negative
    // values.
    if (!std::isfinite(value) || value <= 0.0f) {
        throw platform::InvalidArgument(std::string(operation) + ": " + name + " must be a positive finite number, got " +
                                    fixedDecimal(value, 6));
    }
}

// Above half the sample rate the shelf's poles leave the unit circle and the output grows without bound.
void requireShelf(float sampleRate, float cutoffHz, float reductionDb) {
    requirePositive("deEss", "sample rate", sampleRate);
    requirePositive("deEss", "cutoff", cutoffHz);
    // Example: at 12000 Hz the limit is 6000 Hz, so a 6000 Hz corner is rejected, because the test
    // is strictly below.
    if (!(cutoffHz < sampleRate / 2.0f)) {
        throw platform::InvalidArgument("deEss: cutoff " + fixedDecimal(cutoffHz, 6) + " Hz must lie below half the sample rate " +
                                    fixedDecimal(sampleRate, 6) + " Hz");
    }
    if (!std::isfinite(reductionDb)) throw platform::InvalidArgument("deEss: reduction must be a finite number of dB");
}

}  // namespace

void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb) {
    requireShelf(sampleRate, cutoffHz, reductionDb);
    if (samples.size() < 3) return;

    // A is the square root of the shelf's linear gain: reductionDb −6 gives A ≈ 0.708, and the
    // high band is scaled by A² ≈ 0.501.
    const float A = std::pow(10.0f, reductionDb / 40.0f);
    // The corner in radians per sample: 6000 Hz at 24000 Hz gives w ≈ π/2, so c ≈ 0 and s ≈ 1.
    const float w = kTwoPi * cutoffHz / sampleRate;
    const float c = std::cos(w);
    const float s = std::sin(w);
    const float g = (s / kShelfSlope) * 2.0f * std::sqrt(A);
    const float p = A + 1.0f;
    const float m = A - 1.0f;

    // Every coefficient is divided by a0, so the recursion below runs with a0 taken as 1.
    const float a0 = p - m * c + g;
    const float b0 = A * (p + m * c + g) / a0;
    const float b1 = -2.0f * A * (m + p * c) / a0;
    const float b2 = A * (p + m * c - g) / a0;
    const float a1 = 2.0f * (m - p * c) / a0;
    const float a2 = (p - m * c - g) / a0;

    // The two delay states start at zero, as if silence came before the first sample.
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (float& sample : samples) {
        const float x = sample;
        const float y = b0 * x + z1;
        // y must use the old z1, and z1 must read z2 before z2 is overwritten; reordering these
        // lines changes the filter.
        z1 = z2 + b1 * x - a1 * y;
        z2 = b2 * x - a2 * y;
        sample = y;
    }
}

void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    requirePositive("removeRumble", "sample rate", sampleRate);
    requirePositive("removeRumble", "cutoff", cutoffHz);
    if (samples.size() < 2) return;

    // Example: 80 Hz at 24000 Hz gives rc ≈ 0.001989 s, dt ≈ 0.0000417 s and alpha ≈ 0.979.
    const float rc = 1.0f / (cutoffHz * kTwoPi);
    const float dt = 1.0f / sampleRate;
    const float alpha = rc / (dt + rc);

    float previousInput = samples[0];
    float previousOutput = 0.0f;  // not the first sample: the first output step is α·(x1 − x0)
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float x = samples[i];
        // For a constant input, x − previousInput is 0, so the output shrinks by a factor of alpha
        // each sample.
        const float y = alpha * (previousOutput + x - previousInput);
        previousInput = x;
        previousOutput = y;
        samples[i] = y;
    }
}

void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    requirePositive("smoothHighFrequencies", "sample rate", sampleRate);
    requirePositive("smoothHighFrequencies", "cutoff", cutoffHz);
    if (samples.size() < 2) return;

    const float rc = 1.0f / (cutoffHz * kTwoPi);
    const float dt = 1.0f / sampleRate;
    // Example: 10000 Hz at 24000 Hz gives alpha ≈ 0.724, the weight of the new sample against the
    // previous output.
    const float alpha = dt / (dt + rc);

    // Because the state starts at the first sample, a constant signal passes through unchanged.
    float previous = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float y = (1.0f - alpha) * previous + alpha * samples[i];
        samples[i] = y;
        previous = y;
    }
}

void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing) {
    // Every stage's parameters are checked before the first one changes the samples.
    requirePositive("applyTtsPostProcessing", "sample rate", sampleRate);
    if (deEssAmount < 0.0f) requireShelf(sampleRate, 6000.0f, deEssAmount);
    removeRumble(samples, sampleRate, 80.0f);
    // Only a negative amount is applied, so zero or positive amounts never boost the high band.
    if (deEssAmount < 0.0f) deEss(samples, sampleRate, 6000.0f, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

}  // namespace murmel::AudioPostProcessor
