#pragma once
// Runs the Varerov model chain for one chunk of interspersed token ids: the encoder gives the prior
// (means and log standard deviations per channel and token) and a log duration per token; the tokens
// are expanded to frames, sampled from the prior with a seeded noise stream, and the synthesizer model
// of the smallest frame bucket turns the frames into samples. Belongs to no thread; several calls may
// run at once on the same store.
#include "Murmel/TTS/Varerov/VarerovConstants.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace murmel {

class VarerovModelStore;

class VarerovSynthesizer {
public:
    VarerovSynthesizer(std::shared_ptr<VarerovModelStore> store, VarerovVariant variant);

    // The chunk's samples at 24000 Hz. Throws VarerovError: inputProcessingFailed (token count outside
    // 1...512, the settings of validateSettings, a zero total duration), durationOverflow (more than 2048
    // frames), predictionFailed (a model call, a missing or short output, a non-finite duration, a
    // non-finite sample of the synthesizer model), notInitialized, modelFileNotFound, corruptedModel; and
    // platform::CancellationError.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokens, float noiseScale, float speed,
                                  std::uint64_t noiseSeed, const platform::CancellationToken& cancellation = {}) const;

    // inputProcessingFailed naming "noiseScale" when it is not finite, or "speed" when it is not a finite
    // number > 0; the manager checks both before its front end runs.
    static void validateSettings(float noiseScale, float speed);

    // Frames per token: ceil(exp(logw) / speed) in single precision, negatives raised to 0. Throws
    // inputProcessingFailed for a speed that is not a positive number and predictionFailed for a
    // duration that is not finite.
    static std::vector<std::int64_t> durations(const std::vector<float>& logw, std::size_t count, float speed);

    // Multiplies the first and last L samples by i / L (L = 120, or half the length below 240 samples).
    static void edgeFade(std::vector<float>& samples);

    // The sampled frames, channel-major [channels, bucket]: m + noiseScale * (eps * exp(s)) for every real
    // frame, 0 after; eps from the seeded SplitMix64 stream through Box-Muller, frame by frame.
    static std::vector<float> sampleFrames(const std::vector<float>& means, const std::vector<float>& logStd,
                                           const std::vector<std::int64_t>& durations, int channels, int bucket,
                                           float noiseScale, std::uint64_t noiseSeed);

private:
    std::shared_ptr<VarerovModelStore> store_;
    VarerovVariant variant_;
};

}  // namespace murmel
