#pragma once
// Fixed values of the NeuTTS engine.
#include <array>
#include <cstdint>
#include <string_view>

namespace murmel::NeuTtsConstants {
inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t hopLength = 480;        // codec samples per code
inline constexpr std::int64_t codebookSize = 65536;   // codec codes 0 to 65535
inline constexpr std::int64_t prefillLength = 768;    // prompt window of the prefill
inline constexpr std::int64_t maxContext = 2048;      // cache positions; generation stops at 2047
inline constexpr std::int64_t maxCodecCodes = 2000;   // codes per codec call
inline constexpr float temperature = 1.0f;
inline constexpr std::int64_t topK = 50;
inline constexpr std::int64_t minNewTokens = 50;      // draws before the end token may be drawn
inline constexpr std::array<std::string_view, 4> speakers = {"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions = {"angry", "disgusted", "fearful", "happy", "neutral", "sad", "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
inline constexpr std::string_view defaultEmotion = "neutral";
inline constexpr std::int64_t layerCount = 28;
inline constexpr std::int64_t kvHeads = 4;
inline constexpr std::int64_t headDim = 128;
}  // namespace murmel::NeuTtsConstants
