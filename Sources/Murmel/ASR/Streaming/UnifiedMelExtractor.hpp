#pragma once
// The unified models' features of one fixed-length window: the log-mel spectrogram of the whole window,
// normalised per mel bin over the valid frames (the frames after the valid audio become exact zeros).
// Keeps the spectrogram's scratch buffers: one caller at a time.
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace murmel {

struct UnifiedMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;
    std::int64_t windowSamples = 0;  // samples of one window
    std::int64_t totalFrames = 0;    // windowSamples / 160 + 1

    // The recognisers' extractor: 16 kHz, FFT 512, hop 160, window 400 (symmetric), pre-emphasis 0.97,
    // log(power + 2^-24).
    static UnifiedMelExtractor make(std::int64_t melFeatures, std::int64_t windowSamples);

    // (mel [1, nMels, totalFrames] float32, length [1] int32 = min(totalFrames, validCount / 160)) of a
    // window of windowSamples samples, zero-padded after the first validCount.
    std::pair<std::shared_ptr<platform::MLMultiArray>, std::shared_ptr<platform::MLMultiArray>> features(
        std::span<const float> window, std::int64_t validCount) const;

    // In place, frame-major values (t × nMels + m): each bin's mean and unbiased deviation (divisor 1
    // for one frame) over the first validFrames frames; valid values become (x − mean) / (deviation +
    // 1e-5), the others 0; all zeros when validFrames < 1.
    static void normalizePerFeature(std::vector<float>& values, std::int64_t nMels, std::int64_t frames,
                                    std::int64_t validFrames);
};

}  // namespace murmel
