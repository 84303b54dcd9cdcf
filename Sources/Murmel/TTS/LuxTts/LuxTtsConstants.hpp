#pragma once
// The fixed numbers of the LuxTTS engine: rates, mel analysis, model shapes, sampler settings, prompt
// limits, continuation and pause-detection thresholds.
#include <array>
#include <cstdint>

namespace murmel::LuxTtsConstants {

inline constexpr int melSampleRate = 24000;       // Hz: prompt audio and mel analysis
inline constexpr int outputSampleRate = 48000;    // Hz: generated audio
inline constexpr int nFFT = 1024;                 // samples per analysis frame of the prompt mel
inline constexpr int hopLength = 256;             // samples at 24 kHz per mel or feature frame
inline constexpr int nMels = 100;                 // mel bins
inline constexpr float logMelFloor = 1e-7f;       // floor of the mel before the log; its log pads the vocoder
inline constexpr float featScale = 0.1f;          // model features are log-mel values times this
inline constexpr int maxTokens = 256;             // token slots of the text encoder, pad slot included
inline constexpr int maxFrames = 1024;            // frame slots of the flow-matching decoder
inline constexpr int featDim = 100;               // values per feature frame
inline constexpr int numSteps = 4;                // flow-matching steps per pass
inline constexpr double tShift = 0.5;             // shift of the time-step schedule
inline constexpr float guidanceScale = 3.0f;      // classifier-free guidance scale handed to the decoder
inline constexpr float defaultSpeed = 1.0f;       // the prompt's own pace
inline constexpr float targetRms = 0.1f;          // quieter prompts are boosted to this RMS
inline constexpr double maxPromptSeconds = 5.0;   // prompt audio that conditions the model
inline constexpr std::int64_t maxPromptSamples = static_cast<std::int64_t>(maxPromptSeconds * melSampleRate);  // 120000
inline constexpr std::array<int, 2> vocoderBuckets{282, 555};  // vocoder frame lengths, ascending
inline constexpr int hop48k = 512;                // output samples per feature frame
inline constexpr std::uint64_t defaultSeed = 42;
inline constexpr int continuationSpanTokens = 102;  // most text tokens in one pass or span
inline constexpr int minimumSpanTokens = 8;
inline constexpr double maxPromptFramesPerToken = 12.0;
inline constexpr int spuriousPauseRetries = 3;
inline constexpr float pauseFloorDb = -45.0f;
inline constexpr double pauseMinimumSeconds = 0.08;
inline constexpr std::uint64_t continuationSeedStride = 64;
// Whole 256-sample frames in the 120000 prompt samples the next span's pass takes: 468.
inline constexpr int continuationSpanFrameBudget = static_cast<int>(maxPromptSamples / hopLength);
inline constexpr double continuationCrossfadeSeconds = 0.03;

static_assert(vocoderBuckets[0] < vocoderBuckets[1], "the bucket choice takes the first bucket long enough");
static_assert(maxPromptSamples == 120000 && continuationSpanFrameBudget == 468);

}  // namespace murmel::LuxTtsConstants
