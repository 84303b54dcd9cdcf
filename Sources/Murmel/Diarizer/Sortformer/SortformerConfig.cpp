/*
 * Builds Sortformer configurations. The named presets come from the model-name table for each
 * variant, and make assembles one from explicit values while correcting three of them. validate
 * rejects values the diarizer cannot use by throwing a configuration error whose message names the
 * value.
 */
#include "Murmel/Diarizer/Sortformer/SortformerConfig.hpp"

#include "Murmel/Diarizer/Sortformer/SortformerError.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <algorithm>
#include <string>

namespace murmel {

using Variant = ModelNames::Sortformer::Variant;

SortformerConfig SortformerConfig::defaultConfig() { return fastV2_1(); }
SortformerConfig SortformerConfig::fastV2() { return ModelNames::Sortformer::defaultConfiguration(Variant::fastV2); }
SortformerConfig SortformerConfig::fastV2_1() { return ModelNames::Sortformer::defaultConfiguration(Variant::fastV2_1); }
SortformerConfig SortformerConfig::balancedV2() {
    return ModelNames::Sortformer::defaultConfiguration(Variant::balancedV2);
}
SortformerConfig SortformerConfig::balancedV2_1() {
    return ModelNames::Sortformer::defaultConfiguration(Variant::balancedV2_1);
}
SortformerConfig SortformerConfig::highContextV2() {
    return ModelNames::Sortformer::defaultConfiguration(Variant::highContextV2);
}
SortformerConfig SortformerConfig::highContextV2_1() {
    return ModelNames::Sortformer::defaultConfiguration(Variant::highContextV2_1);
}
SortformerConfig SortformerConfig::efficientV2_1() {
    return ModelNames::Sortformer::defaultConfiguration(Variant::efficientV2_1);
}

SortformerConfig SortformerConfig::make(std::optional<Variant> modelVariant,
                                        ModelNames::Sortformer::ModelPrecision precision, int chunkLen,
                                        int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                                        int spkcacheUpdatePeriod, float silenceThreshold,
                                        int spkcacheSilFramesPerSpk, float predScoreThreshold,
                                        float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                        float minPosScoresRate, bool debugMode) {
    SortformerConfig config;
    config.modelVariant = modelVariant;
    config.precision = precision;
    // Clamped first because the update-period correction below reads the corrected chunkLen.
    config.chunkLen = std::max(chunkLen, 1);
    config.chunkLeftContext = chunkLeftContext;
    config.chunkRightContext = chunkRightContext;
    config.fifoLen = fifoLen;
    // With 3 silence frames per speaker the cache must hold at least (3 + 1) × 4 = 16 frames, so a
    // smaller spkcacheLen is raised to 16.
    config.spkcacheLen = std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * 4);
    // Clamped to [chunkLen, fifoLen + chunkLen] with the lower bound winning: with chunkLen 6 and
    // fifoLen 40, a period of 31 stays, 100 becomes 46 and 2 becomes 6.
    config.spkcacheUpdatePeriod = std::max(config.chunkLen, std::min(spkcacheUpdatePeriod, fifoLen + config.chunkLen));
    config.silenceThreshold = silenceThreshold;
    config.spkcacheSilFramesPerSpk = spkcacheSilFramesPerSpk;
    config.predScoreThreshold = predScoreThreshold;
    config.scoresBoostLatest = scoresBoostLatest;
    config.strongBoostRate = strongBoostRate;
    config.weakBoostRate = weakBoostRate;
    config.minPosScoresRate = minPosScoresRate;
    config.debugMode = debugMode;
    return config;
}

void SortformerConfig::validate() const {
    // fail always throws, so checking stops at the first bad value and later ones go unreported.
    const auto fail = [](const std::string& what) { throw SortformerError::configurationError(what); };
    const auto atLeast = [&fail](const char* name, int value, int minimum) {
        // The message names the value and its bound, e.g. "chunkLen is 0; it must be at least 1".
        if (value < minimum) fail(std::string(name) + " is " + std::to_string(value) + "; it must be at least " +
                                  std::to_string(minimum));
    };
    atLeast("numSpeakers", numSpeakers, 1);
    atLeast("preEncoderDims", preEncoderDims, 1);
    atLeast("subsamplingFactor", subsamplingFactor, 1);
    atLeast("chunkLen", chunkLen, 1);
    atLeast("chunkLeftContext", chunkLeftContext, 0);
    atLeast("chunkRightContext", chunkRightContext, 0);
    atLeast("fifoLen", fifoLen, 0);
    atLeast("spkcacheLen", spkcacheLen, 0);
    atLeast("spkcacheUpdatePeriod", spkcacheUpdatePeriod, 1);
    atLeast("spkcacheSilFramesPerSpk", spkcacheSilFramesPerSpk, 0);
    atLeast("sampleRate", sampleRate, 1);
    atLeast("melWindow", melWindow, 1);
    atLeast("melStride", melStride, 1);
    // Only exactly 128 passes.
    if (melFeatures != 128) fail("melFeatures is " + std::to_string(melFeatures) + "; the front end computes 128 bands");
    // Written as a negated range test so a NaN threshold, which fails both comparisons, is
    // rejected too; the message prints the value with six decimals.
    if (!(predScoreThreshold >= 0.0f && predScoreThreshold <= 1.0f)) {
        fail("predScoreThreshold is " + fixedDecimal(predScoreThreshold, 6) + "; it must lie in [0, 1]");
    }
}

}  // namespace murmel
