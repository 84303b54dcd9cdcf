/*
 * Builds the unified models' mel extractor and turns one fixed-length window into normalised model
 * inputs. make fixes the spectrogram settings and the frame count. features then computes a
 * frame-major spectrogram and pads it to totalFrames, normalises each bin over the frames backed
 * by valid audio, and transposes the result into a bin-major array returned with the valid frame
 * count. Copies of an extractor share one AudioMelSpectrogram.
 */
#include "Murmel/ASR/Streaming/UnifiedMelExtractor.hpp"

#include <algorithm>
#include <cmath>

namespace murmel {

UnifiedMelExtractor UnifiedMelExtractor::make(std::int64_t melFeatures, std::int64_t windowSamples) {
    UnifiedMelExtractor extractor;
    extractor.mel = std::make_shared<AudioMelSpectrogram>(16000, static_cast<int>(melFeatures), 512, 160, 400, 0.97f, 0,
                                                          std::pow(2.0f, -24.0f),
                                                          AudioMelSpectrogram::LogFloorMode::additive, false);
    extractor.nMels = melFeatures;
    extractor.hopLength = 160;
    extractor.windowSamples = windowSamples;
    // One frame per 160-sample hop plus one more: a window of 16000 samples gives 16000 / 160 + 1
    // = 101 frames, the count features asks the spectrogram for.
    extractor.totalFrames = windowSamples / 160 + 1;
    return extractor;
}

void UnifiedMelExtractor::normalizePerFeature(std::vector<float>& values, std::int64_t nMels, std::int64_t frames,
                                              std::int64_t validFrames) {
    // With no valid frame there is no mean to take, so the whole buffer, padding included, becomes
    // zeros.
    if (validFrames <= 0) {
        std::fill(values.begin(), values.end(), 0.0f);
        return;
    }
    const float count = static_cast<float>(validFrames);
    // The unbiased divisor n − 1, except that a single frame uses 1; its deviation is then 0 and
    // its scale 1e-5.
    const float divisor = validFrames > 1 ? static_cast<float>(validFrames - 1) : 1.0f;
    for (std::int64_t m = 0; m < nMels; ++m) {
        float sum = 0;
        for (std::int64_t t = 0; t < validFrames; ++t) sum += values[static_cast<std::size_t>(t * nMels + m)];
        const float mean = sum / count;
        float squares = 0;
        for (std::int64_t t = 0; t < validFrames; ++t) {
            const float d = values[static_cast<std::size_t>(t * nMels + m)] - mean;
            squares += d * d;
        }
        // The 1e-5 keeps a constant bin finite: its deviation is 0, so each valid value equals the
        // mean and becomes 0.
        const float scale = std::sqrt(squares / divisor) + 0.00001f;
        // Runs over all frames, not just the valid ones, so padded frames become exact zeros
        // whatever the spectrogram wrote there.
        for (std::int64_t t = 0; t < frames; ++t) {
            float& x = values[static_cast<std::size_t>(t * nMels + m)];
            x = t < validFrames ? (x - mean) / scale : 0.0f;
        }
    }
}

std::pair<std::shared_ptr<platform::MLMultiArray>, std::shared_ptr<platform::MLMultiArray>> UnifiedMelExtractor::features(
    std::span<const float> window, std::int64_t validCount) const {
    auto flat = mel->computeFlatTransposed(window, 0.0f, AudioMelSpectrogram::PaddingMode::center,
                                           static_cast<int>(totalFrames));
    // Floors, so a partly covered frame is not counted: 1000 valid samples give 1000 / 160 = 6
    // frames, capped at totalFrames.
    const std::int64_t validFrames = std::min(totalFrames, validCount / hopLength);
    // Zero-fills up to totalFrames × nMels values, because normalisation and the transpose index
    // that many.
    flat.mel.resize(static_cast<std::size_t>(totalFrames * nMels), 0.0f);
    normalizePerFeature(flat.mel, nMels, totalFrames, validFrames);
    auto features = platform::MLMultiArray::make({1, nMels, totalFrames}, platform::MLMultiArrayDataType::float32);
    float* target = features->data<float>();
    // Frame-major to bin-major: frame t, bin m moves from t × nMels + m to m × totalFrames + t.
    for (std::int64_t t = 0; t < totalFrames; ++t) {
        for (std::int64_t m = 0; m < nMels; ++m) target[m * totalFrames + t] = flat.mel[static_cast<std::size_t>(t * nMels + m)];
    }
    auto length = platform::MLMultiArray::make({1}, platform::MLMultiArrayDataType::int32);
    length->setValue(0, static_cast<double>(validFrames));
    return {features, length};
}

}  // namespace murmel
