/*
 * Maps each of the seven stages to its case name and to its compiled-model folder name from
 * ModelNames, and turns a case name back into a stage by searching the seven stages.
 */
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneStage.hpp"

#include "Murmel/ModelNames.hpp"

namespace murmel {

std::string_view rawValue(KokoroAneStage stage) {
    switch (stage) {
        case KokoroAneStage::albert: return "albert";
        case KokoroAneStage::postAlbert: return "postAlbert";
        case KokoroAneStage::alignment: return "alignment";
        case KokoroAneStage::prosody: return "prosody";
        case KokoroAneStage::noise: return "noise";
        case KokoroAneStage::vocoder: return "vocoder";
        case KokoroAneStage::tail: return "tail";
    }
    // Reached only by a value outside the seven enumerators, which then reads as "albert".
    return "albert";
}

// Compares `value` with each stage's raw value in allKokoroAneStages order. The comparison is
// exact, so "Albert" or "albert " gives nothing.
std::optional<KokoroAneStage> kokoroAneStageFromRawValue(std::string_view value) {
    for (const auto stage : allKokoroAneStages) {
        if (rawValue(stage) == value) return stage;
    }
    return std::nullopt;
}

std::string_view bundleName(KokoroAneStage stage) {
    switch (stage) {
        case KokoroAneStage::albert: return ModelNames::KokoroAne::albert;
        case KokoroAneStage::postAlbert: return ModelNames::KokoroAne::postAlbert;
        case KokoroAneStage::alignment: return ModelNames::KokoroAne::alignment;
        case KokoroAneStage::prosody: return ModelNames::KokoroAne::prosody;
        case KokoroAneStage::noise: return ModelNames::KokoroAne::noise;
        case KokoroAneStage::vocoder: return ModelNames::KokoroAne::vocoder;
        case KokoroAneStage::tail: return ModelNames::KokoroAne::tail;
    }
    // Same fallback as rawValue: a value outside the seven enumerators gets albert's folder.
    return ModelNames::KokoroAne::albert;
}

}  // namespace murmel
