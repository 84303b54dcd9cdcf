#pragma once
// The Supertonic-3 engine's fixed numbers and language lists. The four acoustic numbers (sample rate,
// base chunk size, compress factor, latent dimension) are only the defaults of the repository's
// "tts.json": the engine computes with the configuration the model store read (Supertonic3Config).
#include <array>
#include <cstdint>
#include <string_view>

namespace murmel {

struct Supertonic3Constants {
    Supertonic3Constants() = delete;

    // Output sample rate in Hz.
    static constexpr std::int64_t sampleRate = 44100;
    // Audio samples per latent frame before compression.
    static constexpr std::int64_t baseChunkSize = 512;
    // Latent frames folded into one vector-estimator step.
    static constexpr std::int64_t chunkCompressFactor = 6;
    // Channels per latent frame (a vector-estimator step has latentDim × chunkCompressFactor channels).
    static constexpr std::int64_t latentDim = 24;
    // The voice style's "style_ttl" tensor is [1, ttlStyleTokens, ttlStyleDim].
    static constexpr std::int64_t ttlStyleTokens = 50;
    static constexpr std::int64_t ttlStyleDim = 256;
    // The voice style's "style_dp" tensor is [1, dpStyleTokens, dpStyleDim].
    static constexpr std::int64_t dpStyleTokens = 8;
    static constexpr std::int64_t dpStyleDim = 16;
    // Width of the text encoder's embedding; the engine passes the embedding on without reading it.
    static constexpr std::int64_t textEmbDim = 256;
    // Character positions (Unicode code points, language tags included) of one model pass.
    static constexpr std::int64_t textTFixed = 128;
    // Recommended synthesis arguments: flow-matching steps, speed factor, pause between chunks (s).
    static constexpr std::int64_t defaultTotalSteps = 8;
    static constexpr float defaultSpeed = 1.05f;
    static constexpr float defaultSilenceDuration = 0.05f;
    // Chunk limits in user-perceived characters: every language but those of cjkLanguages, and those.
    static constexpr std::int64_t maxChunkLengthLatin = 70;
    static constexpr std::int64_t maxChunkLengthCJK = 57;

    // The language codes the engine accepts, compared exactly (lower case, two letters).
    static constexpr std::array<std::string_view, 32> availableLanguages = {
        "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
        "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
    // The languages that use maxChunkLengthCJK.
    static constexpr std::array<std::string_view, 2> cjkLanguages = {"ko", "ja"};

    static bool isAvailableLanguage(std::string_view code);
    static bool isCJKLanguage(std::string_view code);
    // The chunk limit for `code`: maxChunkLengthCJK for "ko" and "ja", otherwise maxChunkLengthLatin.
    static std::int64_t maxChunkLength(std::string_view code);
};

}  // namespace murmel
