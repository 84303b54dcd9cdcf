#pragma once
// The noisy latent that flow matching starts from: Gaussian noise on the latent grid of the longest
// duration (Box–Muller from a uniform source), zero past each item's own length, with the matching mask.
#include <cstdint>
#include <functional>
#include <vector>

namespace murmel {

// Uniform 32-bit floats in [0, 1).
using Supertonic3RandomSource = std::function<float()>;

class Supertonic3LatentSampler {
public:
    Supertonic3LatentSampler() = delete;

    struct Dims {
        std::int64_t bsz = 0;       // number of durations
        std::int64_t channels = 0;  // latentDim × chunkCompress
        std::int64_t length = 0;    // latent steps of the longest duration
    };
    struct Sample {
        std::vector<float> noisyLatent;  // bsz × channels × length, batch slowest, time fastest
        std::vector<float> latentMask;   // bsz × length, 1 or 0
        Dims dims;
    };

    // A source over the system's generator, without a seed: two calls give different noise.
    static Supertonic3RandomSource systemRandomSource();

    // `durations` in seconds (finite, not negative: the synthesizer checks them); the waveform length
    // of each is Int(duration × sampleRate) in 32-bit float, its latent length that divided by
    // baseChunkSize × chunkCompress, rounded up. Each value is cos(6.283185 u2) × sqrt(−2 ln max(u1,
    // 0.0001)) for u1 then u2 drawn from `rng`, in storage order.
    static Sample sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                                    std::int64_t chunkCompress, std::int64_t latentDim,
                                    const Supertonic3RandomSource& rng = systemRandomSource());

    // lengths.size() rows of maxLen floats, row i holding 1 below min(lengths[i], maxLen) and 0 elsewhere.
    static std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);
};

}  // namespace murmel
