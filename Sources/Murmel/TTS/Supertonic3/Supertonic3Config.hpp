#pragma once
// The part of the repository's "tts.json" that the engine uses: the audio side ("ae": sample rate and
// base chunk size) and the text-to-latent side ("ttl": chunk compress factor and latent dimension).
// Together they fix the latent grid: one vector-estimator step covers baseChunkSize × chunkCompressFactor
// output samples and has latentDim × chunkCompressFactor channels.
#include <cstdint>
#include <string>
#include <string_view>

namespace murmel {

struct Supertonic3Config {
    struct AEConfig {
        std::int64_t sampleRate = 44100;   // output sample rate, Hz ("sample_rate")
        std::int64_t baseChunkSize = 512;  // audio samples per latent frame before compression ("base_chunk_size")
        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        std::int64_t chunkCompressFactor = 6;  // latent frames folded into one step ("chunk_compress_factor")
        std::int64_t latentDim = 24;           // channels of one latent frame ("latent_dim")
        bool operator==(const TTLConfig&) const = default;
    };

    AEConfig ae;
    TTLConfig ttl;

    bool operator==(const Supertonic3Config&) const = default;

    // The four defaults: 44100 Hz, 512, 6, 24.
    static Supertonic3Config defaults();

    // Audio samples per vector-estimator step (3072 by default) and channels of one step (144).
    std::int64_t samplesPerLatentStep() const { return ae.baseChunkSize * ttl.chunkCompressFactor; }
    std::int64_t latentChannels() const { return ttl.latentDim * ttl.chunkCompressFactor; }

    // The largest value a field may hold: larger grids than this cannot be meant and would overflow the
    // engine's sample and tensor arithmetic.
    static constexpr std::int64_t maximumField = std::int64_t{1} << 20;

    // Decodes "tts.json": the keys "ae" and "ttl" and the four inner keys must be present and hold
    // integers, each from 1 to maximumField (a zero or negative grid would divide by zero or size
    // tensors negatively); other keys are ignored. Throws JSONDecodingError naming what is wrong.
    static Supertonic3Config decode(std::string_view json);
    // The record under the same keys.
    std::string encode() const;
};

}  // namespace murmel
