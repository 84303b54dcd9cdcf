#pragma once
// The fixed sizes, default ids and frame counts of the SenseVoice recogniser.
#include <array>
#include <cstdint>

namespace murmel {

struct SenseVoiceConfig {
    SenseVoiceConfig() = delete;

    static constexpr int featureDim = 560;                                      // values per feature frame
    static constexpr std::array<int, 5> buckets = {128, 256, 512, 1024, 1800};  // fallback encoder frame counts
    static constexpr int numQueryTokens = 4;     // frames the encoder puts ahead of the speech frames
    static constexpr int blankId = 0;            // CTC blank
    static constexpr std::int32_t defaultLanguage = 0;
    static constexpr std::int32_t defaultTextNorm = 15;
    static constexpr int sampleRate = 16000;     // Hz
    static constexpr float waveformScale = 32768.0f;
    static constexpr int maxFrames = buckets.back();
    // Samples per feature frame of the front end (60 ms): what long audio is planned by.
    static constexpr std::int64_t samplesPerFrame = 960;

    // The first bucket holding `frames`, the largest (1800) beyond them all.
    static int pickBucket(std::int64_t frames);
};

}  // namespace murmel
