#pragma once
// The language variants of the Kokoro engine, as far as the grapheme-to-phoneme front ends and the
// engine's errors need them: the cases and their raw values.
#include <array>
#include <optional>
#include <string_view>

namespace murmel {

enum class KokoroAneVariant { english, mandarin, japanese, spanish, french };

inline constexpr std::array<KokoroAneVariant, 5> allKokoroAneVariants{
    KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese, KokoroAneVariant::spanish,
    KokoroAneVariant::french};

// "english", "mandarin", "japanese", "spanish", "french".
std::string_view rawValue(KokoroAneVariant variant);
// The variant of exactly one of the five raw values (case-sensitive, no trimming); nothing otherwise.
std::optional<KokoroAneVariant> kokoroAneVariantFromRawValue(std::string_view rawValue);

}  // namespace murmel
