#pragma once
// The seven models of the Kokoro seven-model chain, in the order they run, with the compiled-model
// folder each one is loaded from. The raw value names a stage in error messages; the folder name names
// it where a model is not loaded.
#include <array>
#include <optional>
#include <string_view>

namespace murmel {

enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

inline constexpr std::array<KokoroAneStage, 7> allKokoroAneStages{
    KokoroAneStage::albert, KokoroAneStage::postAlbert, KokoroAneStage::alignment, KokoroAneStage::prosody,
    KokoroAneStage::noise,  KokoroAneStage::vocoder,    KokoroAneStage::tail};

// The case name: "albert", "postAlbert", "alignment", "prosody", "noise", "vocoder", "tail".
std::string_view rawValue(KokoroAneStage stage);
// The stage of exactly one of the seven raw values (case-sensitive); nothing for any other text.
std::optional<KokoroAneStage> kokoroAneStageFromRawValue(std::string_view rawValue);
// "KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
// "KokoroProsody_v2.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail_v2.mlmodelc".
std::string_view bundleName(KokoroAneStage stage);

}  // namespace murmel
