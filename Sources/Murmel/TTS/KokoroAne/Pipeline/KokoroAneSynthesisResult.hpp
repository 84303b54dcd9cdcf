#pragma once
// What one Kokoro synthesis returns, for one phoneme chunk or, joined, for a whole text.
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneStageTimings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

struct KokoroAneSynthesisResult {
    std::vector<float> samples;                   // mono audio at sampleRate
    std::int64_t sampleRate = 24000;              // samples per second
    std::int64_t encoderTokens = 0;               // token ids synthesised
    std::int64_t acousticFrames = 0;              // total of predictedDurations
    std::vector<std::int32_t> inputIds;           // the token ids synthesised
    std::vector<std::int32_t> predictedDurations; // acoustic frames per token id, one per id
    std::optional<std::string> normalizedText;    // the normalised text the phonemes came from
    std::string phonemes;                         // the phoneme string synthesised
    KokoroAneStageTimings timings;                // per-model milliseconds
    bool usedFastVocoder = false;                 // the bucketed pipeline's fast decoder path; false from the chain

    KokoroAneSynthesisResult() = default;
    // The memberwise form, `timings` fifth.
    KokoroAneSynthesisResult(std::vector<float> samples, std::int64_t sampleRate, std::int64_t encoderTokens,
                             std::int64_t acousticFrames, KokoroAneStageTimings timings,
                             std::vector<std::int32_t> inputIds, std::vector<std::int32_t> predictedDurations,
                             std::optional<std::string> normalizedText = std::nullopt, std::string phonemes = {},
                             bool usedFastVocoder = false);

    // Seconds of audio: samples / sampleRate, both as doubles.
    double durationSeconds() const;

    // The parts joined in order: samples, ids and durations appended; token and frame counts and every
    // timing summed; the first part's sample rate (24000 for no parts); usedFastVocoder only when every
    // part has it (false for no parts); normalizedText absent and phonemes empty whatever the parts held.
    static KokoroAneSynthesisResult concatenating(const std::vector<KokoroAneSynthesisResult>& parts);
};

}  // namespace murmel
