/*
 * Converts the Rodozaz voice, version and variant enums to and from their raw strings, derives the
 * voice list and accent from them, and picks the model repository for a precision and version.
 */
#include "Murmel/TTS/Rodozaz/RodozazConstants.hpp"

namespace murmel {

std::string RodozazVoices::rawValue(RodozazVoice voice) {
    switch (voice) {
        case RodozazVoice::afHeart: return "af_heart";
        case RodozazVoice::bfIsabella: return "bf_isabella";
        case RodozazVoice::amPuck: return "am_puck";
        case RodozazVoice::bmFable: return "bm_fable";
    }
    // Reached only for a value outside the four cases; such a value reads as "af_heart".
    return "af_heart";
}

std::optional<RodozazVoice> RodozazVoices::fromRawValue(std::string_view raw) {
    // Linear search that compares each case's raw string, so the match is exact and
    // case-sensitive.
    for (const auto voice : allCases) {
        if (rawValue(voice) == raw) return voice;
    }
    return std::nullopt;
}

// Rests on the raw prefix: "bf_isabella" and "bm_fable" are British, "af_heart" and "am_puck" are
// not.
bool RodozazVoices::isBritish(RodozazVoice voice) { return rawValue(voice).starts_with("b"); }

// Every value other than v10 reads as "1.2".
std::string RodozazVersions::rawValue(RodozazVersion version) { return version == RodozazVersion::v10 ? "1.0" : "1.2"; }

std::optional<RodozazVersion> RodozazVersions::fromRawValue(std::string_view raw) {
    if (raw == "1.0") return RodozazVersion::v10;
    if (raw == "1.2") return RodozazVersion::v12;
    return std::nullopt;
}

std::vector<RodozazVoice> RodozazVersions::voices(RodozazVersion version) {
    if (version == RodozazVersion::v10) return {RodozazVoice::afHeart};
    // Every non-1.0 version gets all cases in declaration order.
    return {RodozazVoices::allCases.begin(), RodozazVoices::allCases.end()};
}

std::string RodozazVariants::rawValue(RodozazVariant variant) { return variant == RodozazVariant::int8 ? "int8" : "fp32"; }

std::optional<RodozazVariant> RodozazVariants::fromRawValue(std::string_view raw) {
    if (raw == "int8") return RodozazVariant::int8;
    if (raw == "fp32") return RodozazVariant::fp32;
    return std::nullopt;
}

Repo RodozazVariants::repo(RodozazVariant variant) {
    return variant == RodozazVariant::int8 ? Repo::rodozazInt8 : Repo::rodozazFp32;
}

Repo RodozazVariants::repo(RodozazVariant variant, RodozazVersion version) {
    if (version == RodozazVersion::v10) return repo(variant);
    // Example: (int8, v12) gives rodozazV12Int8, while (int8, v10) defers to the one-argument
    // overload and gives rodozazInt8.
    return variant == RodozazVariant::int8 ? Repo::rodozazV12Int8 : Repo::rodozazV12Fp32;
}

}  // namespace murmel
