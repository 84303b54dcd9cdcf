#pragma once
// Small filters that clean up synthesised speech in place: a high-shelf de-esser, a one-pole rumble
// (high-pass) filter, a one-pole high-frequency smoother (low-pass), and a chain of the three with fixed
// corners. Arithmetic is single precision throughout.
//
// Every filter throws std::invalid_argument, leaving the samples untouched, when the sample rate or the
// corner is not a positive finite number (such values would turn every sample into NaN or infinity);
// the de-esser also needs its corner below half the sample rate, beyond which the shelf is unstable.
#include <vector>

namespace murmel::AudioPostProcessor {

// High-shelf biquad (transposed direct form II) that scales content above `cutoffHz` (Hz) by
// `reductionDb` (dB; negative cuts, 0 leaves the signal as it is). Fewer than 3 samples are left as
// they are.
void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb);

// One-pole high-pass with its corner at `cutoffHz` (Hz). The first sample keeps its value; the filter's
// previous output starts at 0. Fewer than 2 samples are left as they are.
void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz);

// One-pole low-pass with its corner at `cutoffHz` (Hz), starting from the first sample, which keeps its
// value. Fewer than 2 samples are left as they are.
void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz);

// Rumble removal at 80 Hz; then, when `deEssAmount` (dB) is below 0, de-essing at 6000 Hz by that
// amount; then, when `smoothing` is set, smoothing at 10000 Hz. Parameters are checked before any stage
// runs: de-essing needs a sample rate above 12000 Hz.
void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing);

}  // namespace murmel::AudioPostProcessor
