/*
 * Maps each pack of the small family to the strings that name it, and reads names back into packs.
 * It also gives each pack's repository folder and default voice, and the raw and case names of the
 * two decoder precisions. modelFromName builds on modelFromRawValue, which compares against
 * rawValue, so an exact raw value is always tried before any alias.
 */
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallModel.hpp"

#include "Platform/Text/UnicodeScalar.hpp"

#include <algorithm>
#include <utility>

namespace murmel::PocketTtsSmallCatalog {

std::string rawValue(PocketTtsSmallModel model) {
    switch (model) {
        case PocketTtsSmallModel::english18m: return "english_18m_2026-10";
        case PocketTtsSmallModel::english18mRefl: return "english_18m_refl_2026-10";
        case PocketTtsSmallModel::english7m: return "english_7m_2026-10";
        case PocketTtsSmallModel::english7mRefl: return "english_7m_refl_2026-10";
        case PocketTtsSmallModel::english2m: return "english_2m_2026-10";
        case PocketTtsSmallModel::english2mRefl: return "english_2m_refl_2026-10";
        case PocketTtsSmallModel::ruradu31m: return "ruradu-31m-en";
    }
    return {};
}

// A linear scan over allModels in declaration order; each case of rawValue returns a different
// string, so at most one model matches.
std::optional<PocketTtsSmallModel> modelFromRawValue(std::string_view raw) {
    for (const auto model : allModels) {
        if (rawValue(model) == raw) return model;
    }
    return std::nullopt;
}

// Example: "English_7M" lowers to "english_7m", which is no raw value; it then becomes
// "english-7m" and matches the alias for english7m.
std::optional<PocketTtsSmallModel> modelFromName(std::string_view name) {
    std::string lowered = platform::unicode::lowercased(name);
    // The exact test runs before the replacement below because most raw values contain "_", and
    // the replacement would make them unmatchable.
    if (const auto exact = modelFromRawValue(lowered)) return exact;
    // Only underscores are rewritten, so "english 7m" with a space still finds nothing.
    std::replace(lowered.begin(), lowered.end(), '_', '-');
    static const std::pair<const char*, PocketTtsSmallModel> aliases[] = {
        {"18m", PocketTtsSmallModel::english18m},          {"english-18m", PocketTtsSmallModel::english18m},
        {"18m-refl", PocketTtsSmallModel::english18mRefl}, {"english-18m-refl", PocketTtsSmallModel::english18mRefl},
        {"7m", PocketTtsSmallModel::english7m},            {"english-7m", PocketTtsSmallModel::english7m},
        {"7m-refl", PocketTtsSmallModel::english7mRefl},   {"english-7m-refl", PocketTtsSmallModel::english7mRefl},
        {"2m", PocketTtsSmallModel::english2m},            {"english-2m", PocketTtsSmallModel::english2m},
        {"2m-refl", PocketTtsSmallModel::english2mRefl},   {"english-2m-refl", PocketTtsSmallModel::english2mRefl},
        {"ruradu", PocketTtsSmallModel::ruradu31m},        {"ruradu-31m", PocketTtsSmallModel::ruradu31m},
        {"ruradu31m", PocketTtsSmallModel::ruradu31m},     {"ruradu-31m-en", PocketTtsSmallModel::ruradu31m},
    };
    for (const auto& [alias, model] : aliases) {
        if (lowered == alias) return model;
    }
    return std::nullopt;
}

std::string repoSubdirectory(PocketTtsSmallModel model) {
    // The ruradu pack lives outside the "v4" tree, so it gets a fixed path instead of one built
    // from its raw value.
    if (model == PocketTtsSmallModel::ruradu31m) return "ruradu/ruradu-31m-en";
    return "v4/" + rawValue(model);
}

std::string defaultVoice(PocketTtsSmallModel model) { return model == PocketTtsSmallModel::ruradu31m ? "default" : "alba"; }

// Any value other than fp32 gives "fp16-fused", the same split that caseName uses.
std::string rawValue(PocketTtsSmallMimiPrecision precision) {
    return precision == PocketTtsSmallMimiPrecision::fp32 ? "fp32" : "fp16-fused";
}

// This is the inverse of rawValue: exact and case-sensitive, so "FP32" or "fp16Fused" gives
// nothing.
std::optional<PocketTtsSmallMimiPrecision> precisionFromRawValue(std::string_view raw) {
    if (raw == "fp32") return PocketTtsSmallMimiPrecision::fp32;
    if (raw == "fp16-fused") return PocketTtsSmallMimiPrecision::fp16Fused;
    return std::nullopt;
}

std::string caseName(PocketTtsSmallMimiPrecision precision) {
    return precision == PocketTtsSmallMimiPrecision::fp32 ? "fp32" : "fp16Fused";
}

}  // namespace murmel::PocketTtsSmallCatalog
