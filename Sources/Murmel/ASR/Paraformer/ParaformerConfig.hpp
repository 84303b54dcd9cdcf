#pragma once
// The fixed sizes and token ids of the Paraformer recogniser.
#include <array>
#include <cstdint>

namespace murmel {

struct ParaformerConfig {
    ParaformerConfig() = delete;

    static constexpr int featureDim = 560;                 // values per preprocessor feature frame
    static constexpr int encoderDim = 512;                 // values per encoder row and token embedding
    static constexpr std::array<int, 5> encoderBuckets = {128, 256, 512, 1024, 1800};  // encoder input frames
    static constexpr int decoderEncFrames = 512;           // encoder frames the decoder takes; frames per call
    static constexpr int decoderMaxTokens = 128;           // token embeddings the decoder takes; tokens per call
    static constexpr int blankId = 0;
    static constexpr int sosId = 1;
    static constexpr int eosId = 2;
    static constexpr float cifThreshold = 1.0f;
    static constexpr float cifTailThreshold = 0.45f;
    static constexpr int sampleRate = 16000;               // Hz
    static constexpr float waveformScale = 32768.0f;       // applied to every sample before the preprocessor
    // Samples per feature frame of the front end (60 ms): what long audio is planned by.
    static constexpr std::int64_t samplesPerFrame = 960;

    // The first bucket holding `frames` (128 for 0 or fewer), the largest (1800) beyond them all.
    static int pickEncoderBucket(std::int64_t frames);
};

}  // namespace murmel
