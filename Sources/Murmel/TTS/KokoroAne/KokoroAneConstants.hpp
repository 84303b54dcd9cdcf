#pragma once
// The Kokoro engine's limits and asset names that the grapheme-to-phoneme front ends use.
#include <cstdint>

namespace murmel {

struct KokoroAneConstants {
    // Most phonemes (Unicode scalars) in one model run; the phoneme vocabulary refuses longer strings.
    static constexpr std::int64_t maxPhonemeLength = 510;
    // maxPhonemeLength plus the start and end tokens.
    static constexpr std::int64_t maxInputTokens = 512;
    static constexpr std::int32_t bosTokenId = 0;
    static constexpr std::int32_t eosTokenId = 0;
    static constexpr const char* frenchLexiconCacheFile = "fr_lexicon_cache.json";
    static constexpr const char* spanishLexiconCacheFile = "es_lexicon_cache.json";
};

}  // namespace murmel
