/*
 * Turns the family and geometry values into names, ids and checks. The precision and language
 * tables map enum values to their raw strings and back, and the language table also gives each
 * language's prompt id. The family derives its file names, blank index, prompt id and repository
 * from whether it holds a language. UnifiedConfig::make assembles a geometry, and
 * geometryProblem() validates it before a recogniser accepts it.
 */
#include "Murmel/ASR/Streaming/UnifiedConfig.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace murmel {

namespace UnifiedEncoderPrecisions {

const std::vector<UnifiedEncoderPrecision>& allCases() {
    static const std::vector<UnifiedEncoderPrecision> all{UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16};
    return all;
}

// Every value other than int8 yields "fp16".
std::string_view rawValue(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

// Exact, case-sensitive comparison against each case's raw value, so "INT8" matches nothing.
std::optional<UnifiedEncoderPrecision> fromRawValue(std::string_view text) {
    for (const auto precision : allCases()) {
        if (rawValue(precision) == text) return precision;
    }
    return std::nullopt;
}

}  // namespace UnifiedEncoderPrecisions

namespace NemotronUnifiedLanguages {
namespace {

using L = NemotronUnifiedLanguage;
struct LanguageRow {
    L language;
    std::string_view name;
    std::int64_t promptId;
};
// Rows must stay in the enum's declaration order, one row per value: row() indexes this array by
// the enum's integer value, so a reordered or missing row would give another language's name and
// prompt id.
constexpr std::array<LanguageRow, 26> kRows{{
    {L::autoDetect, "auto", 127}, {L::bg, "bg", 30}, {L::cs, "cs", 22}, {L::da, "da", 25}, {L::de, "de", 9},
    {L::el, "el", 21},            {L::en, "en", 0},  {L::es, "es", 3},  {L::et, "et", 60}, {L::fi, "fi", 26},
    {L::fr, "fr", 8},             {L::hr, "hr", 29}, {L::hu, "hu", 23}, {L::it, "it", 15}, {L::lt, "lt", 31},
    {L::lv, "lv", 61},            {L::mt, "mt", 102}, {L::nl, "nl", 16}, {L::pl, "pl", 17}, {L::pt, "pt", 13},
    {L::ro, "ro", 20},            {L::ru, "ru", 11}, {L::sk, "sk", 28}, {L::sl, "sl", 62}, {L::sv, "sv", 24},
    {L::uk, "uk", 19},
}};

// For example, NemotronUnifiedLanguage::de is the fifth enumerator (index 4), so it reads {de,
// "de", 9}.
const LanguageRow& row(L language) { return kRows[static_cast<std::size_t>(language)]; }

}  // namespace

const std::vector<NemotronUnifiedLanguage>& allCases() {
    // Built once, on the first call, from kRows, so the list follows the table's order, which
    // matches the declaration order.
    static const std::vector<NemotronUnifiedLanguage> all = [] {
        std::vector<NemotronUnifiedLanguage> languages;
        for (const auto& r : kRows) languages.push_back(r.language);
        return languages;
    }();
    return all;
}

std::string_view rawValue(NemotronUnifiedLanguage language) { return row(language).name; }

// Linear scan over the 26 names; only the exact lowercase name matches, and "auto" gives
// autoDetect.
std::optional<NemotronUnifiedLanguage> fromRawValue(std::string_view text) {
    for (const auto& r : kRows) {
        if (r.name == text) return r.language;
    }
    return std::nullopt;
}

std::int64_t promptId(NemotronUnifiedLanguage language) { return row(language).promptId; }

}  // namespace NemotronUnifiedLanguages

std::string UnifiedModelFamily::displayName() const {
    // The English family carries no language; any language makes it the multilingual family.
    if (!language_) return "Parakeet Unified 0.6B";
    return "Nemotron Unified ASR 0.6B (" + std::string(NemotronUnifiedLanguages::rawValue(*language_)) + ")";
}

// Same split: no language gives 1024, and every language gives 4095.
std::int64_t UnifiedModelFamily::blankIdx() const { return language_ ? 4095 : 1024; }

std::optional<std::int64_t> UnifiedModelFamily::promptId() const {
    // Only the multilingual family sends a prompt id; for the English family the encoder provider
    // leaves "prompt_id" out.
    if (!language_) return std::nullopt;
    return NemotronUnifiedLanguages::promptId(*language_);
}

Repo UnifiedModelFamily::repo() const { return language_ ? Repo::nemotronUnified : Repo::parakeetUnified; }

std::string UnifiedModelFamily::prefix() const { return language_ ? "nemotron_unified" : "parakeet_unified"; }

std::string UnifiedModelFamily::decoderFile() const { return prefix() + "_decoder.mlmodelc"; }

std::string UnifiedModelFamily::jointDecisionFile() const { return prefix() + "_joint_decision_single_step.mlmodelc"; }

// For example, the English family with int8 and suffix "70_13_13" gives
// "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc"; fp16 drops the "_int8".
std::string UnifiedModelFamily::streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix) const {
    return prefix() + "_encoder_streaming_" + contextSuffix +
           (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}

std::string UnifiedModelFamily::offlineEncoderFile(UnifiedEncoderPrecision precision) const {
    return prefix() + (precision == UnifiedEncoderPrecision::int8 ? "_encoder_int8.mlmodelc" : "_encoder.mlmodelc");
}

UnifiedConfig UnifiedConfig::make(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames,
                                  std::int64_t sampleRate, std::int64_t frameSamples, std::int64_t melFeatures,
                                  std::int64_t decoderLayers, std::int64_t decoderHidden,
                                  std::optional<std::int64_t> blankIdx, std::int64_t maxSymbolsPerFrame,
                                  bool seamTimingRealignment, UnifiedModelFamily family) {
    UnifiedConfig config;
    config.family = family;
    config.leftFrames = leftFrames;
    config.chunkFrames = chunkFrames;
    config.rightFrames = rightFrames;
    config.sampleRate = sampleRate;
    config.frameSamples = frameSamples;
    config.melFeatures = melFeatures;
    config.decoderLayers = decoderLayers;
    config.decoderHidden = decoderHidden;
    // An explicit blankIdx wins; otherwise the family's own is used, so english() gets 1024.
    config.blankIdx = blankIdx.value_or(family.blankIdx());
    config.maxSymbolsPerFrame = maxSymbolsPerFrame;
    config.seamTimingRealignment = seamTimingRealignment;
    return config;
}

// Fixed catalogue values: 70 left frames of 1280 samples at 16000 Hz, which makes each frame 80
// ms. So english(13, 13) has latencyMs() = 26 × 1280 × 1000 / 16000 = 2080.
UnifiedConfig UnifiedConfig::english(std::int64_t chunkFrames, std::int64_t rightFrames) {
    return make(70, chunkFrames, rightFrames, 16000, 1280, 128, 2, 640, std::nullopt, 10, true,
                UnifiedModelFamily::parakeetEnglish());
}

// For example, 70, 13, 13 gives "70_13_13", the part streamingEncoderFile() splices into the file
// name.
std::string UnifiedConfig::contextSuffix() const {
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

std::string UnifiedConfig::geometryProblem() const {
    // The bounds keep every sample count of a window (frames times samples per frame, 15 s of samples)
    // far inside 64 bits; the catalogue's geometries are far inside them.
    constexpr std::int64_t maxFrames = 100000;
    // 2^20 = 1048576, the limit the messages quote.
    constexpr std::int64_t maxSamples = std::int64_t{1} << 20;
    if (sampleRate < 1 || sampleRate > maxSamples) return "sampleRate must be 1 to 1048576";
    if (frameSamples < 1 || frameSamples > maxSamples) return "frameSamples must be 1 to 1048576";
    if (chunkFrames < 1 || chunkFrames > maxFrames) return "chunkFrames must be 1 to 100000";
    if (leftFrames < 0 || leftFrames > maxFrames) return "leftFrames must be 0 to 100000";
    if (rightFrames < 0 || rightFrames > maxFrames) return "rightFrames must be 0 to 100000";
    // Makes the offline window, 15 s rounded down to whole frames, hold at least one frame. At
    // 16000 Hz with 1280-sample frames it is 187 frames, or 239360 samples.
    if (frameSamples > 15 * sampleRate) return "frameSamples must fit the 15 s offline window";
    if (melFeatures < 1 || melFeatures > 4096) return "melFeatures must be 1 to 4096";
    constexpr std::int64_t maxState = std::int64_t{1} << 28;
    // Compares the hidden size against maxState divided by the layers instead of multiplying them,
    // so the product is bounded without overflowing; for example, 2 × 640 = 1280 passes.
    if (decoderLayers < 1 || decoderHidden < 1 || decoderLayers > maxState || decoderHidden > maxState / decoderLayers) {
        return "decoderLayers and decoderHidden must be at least 1, their product at most 268435456";
    }
    if (blankIdx < INT32_MIN || blankIdx > INT32_MAX) return "blankIdx must fit 32 bits";
    // An empty string means the geometry is usable; callers test for emptiness.
    return "";
}

}  // namespace murmel
