/*
 * Builds the noise that flow matching starts from. sampleNoisyLatent sizes one latent grid from
 * the longest duration and fills it with Box–Muller Gaussian values, drawing from the random
 * source in storage order. It then works out each item's own latent length, builds the mask from
 * those lengths with mask(), and zeroes every item's noise past its length. The only state is the
 * random source; systemRandomSource captures one engine, so every copy of the returned function
 * advances the same sequence.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3LatentSampler.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace murmel {

Supertonic3RandomSource Supertonic3LatentSampler::systemRandomSource() {
    // The engine sits behind a shared_ptr so the std::function stays copyable, and its copies
    // share one stream instead of each replaying its own.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    // 24 random bits over 2^24: uniform in [0, 1) and never 1, which a float distribution may round to.
    return [engine] { return static_cast<float>((*engine)() >> 8) * (1.0f / 16777216.0f); };
}

std::vector<float> Supertonic3LatentSampler::mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    // A negative maxLen becomes zero width, so any number of rows gives an empty vector.
    const std::int64_t width = std::max<std::int64_t>(maxLen, 0);
    std::vector<float> values(lengths.size() * static_cast<std::size_t>(width), 0.0f);
    for (std::size_t row = 0; row < lengths.size(); ++row) {
        // Clamping keeps a negative length from writing anything and keeps a length past maxLen
        // inside its own row.
        const std::int64_t ones = std::clamp<std::int64_t>(lengths[row], 0, width);
        std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(width)), ones, 1.0f);
    }
    return values;
}

Supertonic3LatentSampler::Sample Supertonic3LatentSampler::sampleNoisyLatent(const std::vector<float>& durations,
                                                                             std::int64_t sampleRate,
                                                                             std::int64_t baseChunkSize,
                                                                             std::int64_t chunkCompress,
                                                                             std::int64_t latentDim,
                                                                             const Supertonic3RandomSource& rng) {
    // Samples per latent step. For example, a base chunk of 512 with compression 6 gives 3072, so
    // 1.0 s at 44100 Hz is 44100 samples and ceil(44100 / 3072) = 15 steps.
    const std::int64_t chunk = baseChunkSize * chunkCompress;
    const auto rate = static_cast<float>(sampleRate);
    // Ceiling division for a non-negative sample count and a positive chunk.
    const auto latentLength = [chunk](std::int64_t samples) { return (samples + chunk - 1) / chunk; };

    Sample sample;
    sample.dims.bsz = static_cast<std::int64_t>(durations.size());
    sample.dims.channels = latentDim * chunkCompress;
    // With no durations the grid has length 0, the noise and mask are empty, and rng is never
    // called.
    const float longest = durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
    const auto longestSamples = static_cast<std::int64_t>(longest * rate);
    sample.dims.length = longestSamples > 0 ? latentLength(longestSamples) : 0;

    const std::int64_t length = sample.dims.length;
    const std::int64_t plane = sample.dims.channels * length;
    // Each element takes two draws, so rng runs twice per element of bsz × channels × length.
    sample.noisyLatent.resize(static_cast<std::size_t>(sample.dims.bsz * plane));
    for (float& value : sample.noisyLatent) {
        const float u1 = rng();
        const float u2 = rng();
        // Flooring u1 at 0.0001 keeps log away from 0 and caps each value's magnitude at sqrt(−2
        // ln 0.0001) ≈ 4.29.
        value = std::cos(6.283185f * u2) * std::sqrt(-2.0f * std::log(std::max(u1, 0.0001f)));
    }

    std::vector<std::int64_t> lengths;
    lengths.reserve(durations.size());
    // The same truncation and ceiling as the grid, so the longest item's length equals the grid
    // length and its row is left whole.
    for (const float duration : durations) lengths.push_back(latentLength(static_cast<std::int64_t>(duration * rate)));
    sample.latentMask = mask(lengths, length);
    for (std::int64_t b = 0; b < sample.dims.bsz; ++b) {
        const std::int64_t own = std::max<std::int64_t>(lengths[static_cast<std::size_t>(b)], 0);
        if (own >= length) continue;
        for (std::int64_t c = 0; c < sample.dims.channels; ++c) {
            // Each channel's time row is contiguous, starting at b × plane + c × length.
            float* row = sample.noisyLatent.data() + b * plane + c * length;
            std::fill(row + own, row + length, 0.0f);
        }
    }
    return sample;
}

}  // namespace murmel
