#pragma once
// The numbers that the keyword spotter, the rescorer, the vocabulary loader and the boosting session
// share; the table that picks the similarity floor and boost weight by vocabulary size; and the five
// rescorer tuning values that may come from the environment (read through platform::Environment).
#include <cstdint>
#include <optional>
#include <string_view>

namespace murmel {

class ContextBiasingConstants {
public:
    struct VocabSizeConfig {
        float minSimilarity = 0;  // similarity floor for matching transcript spans with terms, 0…1
        float cbw = 0;            // CTC boost weight
        bool operator==(const VocabSizeConfig&) const = default;
    };

    static constexpr int wildcardTokenId = -1;
    static constexpr int defaultBlankId = 1024;
    static constexpr float defaultMinSpotterScore = -15.0f;
    static constexpr float defaultMinVocabCtcScore = -12.0f;
    static constexpr float ctcTemperature = 1.0f;
    static constexpr float blankBias = 0.0f;
    static constexpr float minSimilarityFloor = 0.5f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr float lengthRatioThreshold = 0.75f;
    static constexpr float shortWordSimilarity = 0.8f;
    static constexpr float stopwordSpanSimilarity = 0.85f;
    static constexpr float confidentWordMinConfidence = 0.99f;
    static constexpr float closeSpellingSimilarity = 0.8f;
    static constexpr float defaultCbw = 3.0f;
    static constexpr float defaultAlpha = 0.5f;
    static constexpr double defaultMarginSeconds = 0.1;  // seconds
    static constexpr int largeVocabThreshold = 10;
    static constexpr int extraLargeVocabThreshold = 100;
    static constexpr int baselineTokenCountForThreshold = 3;
    static constexpr float thresholdRelaxationPerToken = 1.0f;
    static constexpr int defaultReferenceTokenCount = 3;
    static constexpr bool defaultUseAdaptiveThresholds = true;
    static constexpr int shortWordMaxLength = 4;  // characters
    static constexpr bool useBkTree = false;
    static constexpr int bkTreeMaxDistance = 3;

    // Environment values, read afresh on every call; an unset or unparsable variable gives the default.
    static std::int64_t defaultShortTermCbwTaperPivot();                 // MURML_CBW_TAPER_PIVOT, default 1
    static float defaultShortTermCbwTaperExponent();                     // MURML_CBW_TAPER_EXP, default 2.0
    static float defaultSpotterRescueMinSimilarity();                    // MURML_SPOTTER_MIN_SIM, default 0.0
    static float defaultSpotterRescueMultiWordMinSimilarity();           // MURML_SPOTTER_MIN_SIM_MULTI, default 0.0
    static bool defaultSpotterRescueEnabled();                           // MURML_SPOTTER_RESCUE, default true

    // The similarity floor and boost weight for a vocabulary of `termCount` terms (any count, negative
    // included): ≤ 10 → 0.50, 11…100 → 0.55, > 100 → 0.60; the weight is 4.5 throughout.
    static VocabSizeConfig rescorerConfig(std::int64_t termCount);

    // The readers behind the values above. Integer: optional sign and ASCII digits only, within 64 bits.
    // Float: a whole strtof number in the C locale, nothing before or after. Truth value: 1/true/yes/on
    // and 0/false/no/off in any letter case, untrimmed. Anything else, or an unset name, gives nothing.
    static std::optional<std::int64_t> envInt(std::string_view name);
    static std::optional<float> envFloat(std::string_view name);
    static std::optional<bool> envBool(std::string_view name);
};

}  // namespace murmel
