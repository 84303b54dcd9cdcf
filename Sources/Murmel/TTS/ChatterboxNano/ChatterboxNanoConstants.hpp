#pragma once
// Fixed numbers of the Chatterbox Nano engine, and what its two output capacities mean.
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoOutputCapacity.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace murmel {

namespace ChatterboxNanoConstants {
inline constexpr std::int64_t hiddenSize = 768;         // width of every embedding row
inline constexpr std::int64_t textVocabSize = 50276;    // text ids; minimum rows of the text table
inline constexpr std::int64_t outputVocabSize = 6563;   // scores per step; minimum rows of the speech table
inline constexpr std::int64_t speechVocabSize = 6561;   // speech tokens 0 to 6560
inline constexpr std::int64_t startSpeechToken = 6561;
inline constexpr std::int64_t stopSpeechToken = 6562;
inline constexpr std::int64_t silenceToken = 4299;      // appended after the generated speech
inline constexpr std::int64_t silenceTokenCount = 3;
inline constexpr std::int64_t prefillLength = 512;      // rows of the prefill input
inline constexpr std::int64_t maxContext = 1536;        // positions of the decode cache
inline constexpr std::int64_t layerCount = 12;
inline constexpr std::int64_t kvHeads = 12;
inline constexpr std::int64_t headDim = 64;
inline constexpr std::int64_t flowTokenBucket = 500;    // standard capacity
inline constexpr std::int64_t melFrameBucket = 1000;    // standard capacity
inline constexpr std::int64_t hiftHarmonics = 9;
inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t samplesPerMelFrame = 480;
// Recommended sampling values; callers pass them with every request.
inline constexpr float temperature = 0.8f;
inline constexpr std::int64_t topK = 1000;
inline constexpr float topP = 0.95f;
inline constexpr float repetitionPenalty = 1.2f;
inline constexpr std::int64_t maxNewTokens = 1000;
inline constexpr std::string_view defaultVoice = "default";
}  // namespace ChatterboxNanoConstants

// "standard" or "extended".
std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) noexcept;
// The capacity named exactly (case-sensitive) by `raw`; none for any other text.
std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacity(std::string_view raw) noexcept;
// Speech tokens of the flow model: 500 (standard) or 1000 (extended).
std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity capacity) noexcept;
// Mel frames of the flow and vocoder models: twice the token bucket.
std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity capacity) noexcept;
// Speech tokens a request may generate with a voice of `promptTokens` prompt tokens:
// max(flowTokenBucket - promptTokens - 3, 0), the 3 being the silence appended after them.
std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens) noexcept;

}  // namespace murmel
