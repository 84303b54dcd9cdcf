/*
 * Gives each of the five Kokoro variants its raw string, its repository, where its voice files
 * lie, its default voice and its voice catalogue. kokoroAneVariantFromRawValue inverts rawValue by
 * trying every variant in allKokoroAneVariants. Every switch ends with the english value as a
 * fallback.
 */
#include "Murmel/TTS/KokoroAne/KokoroAneVariant.hpp"

#include "Murmel/TTS/KokoroAne/KokoroAneConstants.hpp"

namespace murmel {

std::string_view rawValue(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::english: return "english";
        case KokoroAneVariant::mandarin: return "mandarin";
        case KokoroAneVariant::japanese: return "japanese";
        case KokoroAneVariant::spanish: return "spanish";
        case KokoroAneVariant::french: return "french";
    }
    // Reached only for a value outside the five enumerators, for example one cast from an integer.
    // It yields "english" instead of running off the end of a non-void function.
    return "english";
}

// Scans all five variants and compares each raw value exactly. "French" or " french" therefore
// gives nullopt, while "french" gives KokoroAneVariant::french.
std::optional<KokoroAneVariant> kokoroAneVariantFromRawValue(std::string_view value) {
    for (const auto variant : allKokoroAneVariants) {
        if (rawValue(variant) == value) return variant;
    }
    return std::nullopt;
}

namespace kokoro_ane_variant {

Repo repo(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::mandarin: return Repo::kokoroAneZh;
        case KokoroAneVariant::japanese: return Repo::kokoroAneJa;
        case KokoroAneVariant::english:
        case KokoroAneVariant::spanish:
        case KokoroAneVariant::french: return Repo::kokoroAne;
    }
    // Same fallback for a value outside the enumerators: the shared english/spanish/french
    // repository.
    return Repo::kokoroAne;
}

bool useVoicesSubdir(KokoroAneVariant variant) {
    return variant == KokoroAneVariant::mandarin || variant == KokoroAneVariant::japanese;
}

const std::string& defaultVoice(KokoroAneVariant variant) {
    // These function-local statics are built once, on the first call, from KokoroAneConstants. The
    // reference returned below therefore stays valid after the call; a string built per call would
    // leave it dangling.
    static const std::string english = KokoroAneConstants::defaultVoice;
    static const std::string mandarin = KokoroAneConstants::defaultVoiceMandarin;
    static const std::string japanese = KokoroAneConstants::defaultVoiceJapanese;
    static const std::string spanish = KokoroAneConstants::defaultVoiceSpanish;
    static const std::string french = KokoroAneConstants::defaultVoiceFrench;
    switch (variant) {
        case KokoroAneVariant::mandarin: return mandarin;
        case KokoroAneVariant::japanese: return japanese;
        case KokoroAneVariant::spanish: return spanish;
        case KokoroAneVariant::french: return french;
        case KokoroAneVariant::english: return english;
    }
    return english;
}

const std::vector<std::string>& knownVoices(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::mandarin: return KokoroAneConstants::mandarinVoices();
        case KokoroAneVariant::japanese: return KokoroAneConstants::japaneseVoices();
        case KokoroAneVariant::spanish: return KokoroAneConstants::spanishVoices();
        case KokoroAneVariant::french: return KokoroAneConstants::frenchVoices();
        case KokoroAneVariant::english: return KokoroAneConstants::englishVoices();
    }
    return KokoroAneConstants::englishVoices();
}

}  // namespace kokoro_ane_variant

}  // namespace murmel
