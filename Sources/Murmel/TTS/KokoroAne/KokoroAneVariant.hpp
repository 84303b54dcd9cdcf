#pragma once
// The five language variants of the Kokoro engine: their raw values, the catalogue repository each one's
// models and voices come from, where its voice files lie, and its default voice and voice catalogue.
#include "Murmel/Repo.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

enum class KokoroAneVariant { english, mandarin, japanese, spanish, french };

// In declaration order: english, mandarin, japanese, spanish, french.
inline constexpr std::array<KokoroAneVariant, 5> allKokoroAneVariants{
    KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese, KokoroAneVariant::spanish,
    KokoroAneVariant::french};

// "english", "mandarin", "japanese", "spanish", "french".
std::string_view rawValue(KokoroAneVariant variant);
// The variant of exactly one of the five raw values (case-sensitive, no trimming); nothing otherwise.
std::optional<KokoroAneVariant> kokoroAneVariantFromRawValue(std::string_view rawValue);

namespace kokoro_ane_variant {

// Repo::kokoroAne for english, spanish and french (one shared model set and folder), kokoroAneZh for
// mandarin, kokoroAneJa for japanese.
Repo repo(KokoroAneVariant variant);
// True where the voice files lie in the sub-folder "voices" of the repository folder (mandarin,
// japanese); false where they lie at its top.
bool useVoicesSubdir(KokoroAneVariant variant);
// "af_heart", "zf_001", "jf_alpha", "ef_dora", "ff_siwis".
const std::string& defaultVoice(KokoroAneVariant variant);
// The variant's voice catalogue; the same list object on every call.
const std::vector<std::string>& knownVoices(KokoroAneVariant variant);

}  // namespace kokoro_ane_variant

}  // namespace murmel
