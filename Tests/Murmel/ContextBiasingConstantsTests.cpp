/*
 * Tests the context-biasing constants: the vocabulary-size table that sets a rescorer's minimum
 * similarity, the environment readers for the taper pivot, taper exponent, spotter rescue switch
 * and spotter similarities, and the rescorer config's adaptive boost weight. Each environment
 * value is set by a Scoped object declared inside its loop pass or block, so it applies to that
 * case alone. One test checks that the preset config keeps an earlier environment read while the
 * constant readers read it again on each call.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Platform/Environment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

using murmel::ContextBiasingConstants;
using murmel::VocabularyRescorer;
using Scoped = platform::Environment::Scoped;

TEST(ContextBiasingConstants, VocabularySizeTableMovesUpOnlyPastEachBound) {
    struct Row { std::int64_t count; float minSimilarity; };
    // The rows sit on both sides of each bound: 10 gives 0.5 and 11 gives 0.55, 100 gives 0.55 and
    // 101 gives 0.6. A negative count falls in the lowest tier, and cbw stays 4.5 in every row.
    for (const Row row : {Row{-5, 0.5f}, {0, 0.5f}, {10, 0.5f}, {11, 0.55f}, {100, 0.55f}, {101, 0.6f}, {100000, 0.6f}}) {
        const auto config = ContextBiasingConstants::rescorerConfig(row.count);
        EXPECT_FLOAT_EQ(config.minSimilarity, row.minSimilarity) << row.count;
        EXPECT_FLOAT_EQ(config.cbw, 4.5f) << row.count;
    }
}

TEST(ContextBiasingConstants, EnvironmentReadersAcceptOnlyWholeValuesAndFallBackToTheirDefaults) {
    struct Case { const char* value; std::int64_t pivot; };
    // Only a whole integer, optionally signed, is taken. Decimals, surrounding spaces, an empty
    // value or a bare sign give the default 1. Both int64 limits parse, but one past the maximum
    // falls back to 1 instead of clamping.
    for (const Case c : {Case{"+4", 4}, {"-2", -2}, {"7", 7}, {"1.5", 1}, {" 4", 1}, {"4 ", 1}, {"", 1}, {"+", 1},
                         {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", 1}}) {
        Scoped pivot("MURML_CBW_TAPER_PIVOT", std::string(c.value));
        EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperPivot(), c.pivot) << '"' << c.value << '"';
    }
    struct FloatCase { const char* value; float exponent; };
    // Decimal, exponent and hex-float forms are accepted, while trailing text or spaces give the
    // default 2.
    for (const FloatCase c : {FloatCase{"1.5", 1.5f}, {"-0.25", -0.25f}, {"1e1", 10.0f}, {"0x1p1", 2.0f}, {"1.5x", 2.0f},
                              {" 1.5", 2.0f}, {"1.5 ", 2.0f}, {"", 2.0f}, {"abc", 2.0f}}) {
        Scoped exponent("MURML_CBW_TAPER_EXP", std::string(c.value));
        EXPECT_FLOAT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperExponent(), c.exponent) << '"' << c.value << '"';
    }
    struct BoolCase { const char* value; bool enabled; };
    // Only off, no, 0 or false, in any letter case, disable the rescue. A leading space, an
    // unknown word or an empty value keep it enabled.
    for (const BoolCase c : {BoolCase{"OFF", false}, {"Off", false}, {"NO", false}, {"0", false}, {"false", false},
                             {"TRUE", true}, {"1", true}, {"on", true}, {"yes", true}, {" off", true}, {"nope", true}, {"", true}}) {
        Scoped rescue("MURML_SPOTTER_RESCUE", std::string(c.value));
        EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueEnabled(), c.enabled) << '"' << c.value << '"';
    }
    {
        // Unset, the single-word minimum reads as 0.
        Scoped unset("MURML_SPOTTER_MIN_SIM", std::nullopt);
        Scoped multi("MURML_SPOTTER_MIN_SIM_MULTI", std::string("1.25"));
        EXPECT_FLOAT_EQ(ContextBiasingConstants::defaultSpotterRescueMinSimilarity(), 0.0f);
        EXPECT_FLOAT_EQ(ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(), 1.25f);  // not range-checked
    }
}

TEST(ContextBiasingConstants, ThePresetReadsTheEnvironmentOnceWhileTheConstantsReadItAfresh) {
    std::optional<Scoped> first;
    first.emplace("MURML_CBW_TAPER_EXP", std::string("3.5"));
    // The preset may already hold a value read before this test, so the test checks only that the
    // value stays the same.
    const float before = VocabularyRescorer::Config::defaultConfig().shortTermCbwTaperExponent;
    first.reset();
    Scoped changed("MURML_CBW_TAPER_EXP", std::string("0.5"));
    EXPECT_FLOAT_EQ(VocabularyRescorer::Config::defaultConfig().shortTermCbwTaperExponent, before);
    EXPECT_FLOAT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperExponent(), 0.5f);
}

TEST(ContextBiasingConstants, AdaptiveBoostWeightTapersShortTermsAndGrowsLongOnes) {
    VocabularyRescorer::Config config;  // pivot 1, exponent 2, reference 3
    const float base = 4.0f;
    // The growth factor is 1 + 0.3 · log2(n / 3), so 6 tokens give 1.3 and 12 tokens give 1.6.
    // Counts up to the reference of 3 keep the base.
    EXPECT_FLOAT_EQ(config.adaptiveCbw(base, 1), base);
    EXPECT_FLOAT_EQ(config.adaptiveCbw(base, 3), base);
    EXPECT_FLOAT_EQ(config.adaptiveCbw(base, 6), base * 1.3f);
    EXPECT_FLOAT_EQ(config.adaptiveCbw(base, 12), base * 1.6f);
    EXPECT_FLOAT_EQ(config.adaptiveCbw(base, 4), base * (1.0f + 0.3f * std::log2(4.0f / 3.0f)));

    config.shortTermCbwTaperPivot = 4;
    struct Row { std::int64_t tokens; float factor; };
    // Below pivot 4 the factor is (n / 4)², with 0 treated like 1: 1 gives 0.0625, 2 gives 0.25
    // and 3 gives 0.5625. At the pivot, 4 uses the growth formula.
    for (const Row row : {Row{0, 0.0625f}, {1, 0.0625f}, {2, 0.25f}, {3, 0.5625f}, {4, 1.0f + 0.3f * std::log2(4.0f / 3.0f)}})
        EXPECT_FLOAT_EQ(config.adaptiveCbw(base, row.tokens), base * row.factor) << row.tokens;
    // With reference 5, counts 4 and 5 no longer grow above the base.
    config.referenceTokenCount = 5;
    EXPECT_FLOAT_EQ(config.adaptiveCbw(base, 4), base);
    EXPECT_FLOAT_EQ(config.adaptiveCbw(base, 5), base);

    config.useAdaptiveThresholds = false;
    for (std::int64_t n : {0, 1, 3, 12, 100}) EXPECT_FLOAT_EQ(config.adaptiveCbw(base, n), base);
}
