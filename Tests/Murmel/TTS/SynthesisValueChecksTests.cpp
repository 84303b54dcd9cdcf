// What every synthesis engine shares about the values it takes, loads and hands back: settings refused with
// a reason naming the bound, tables and audio refused when they hold a value that is not finite, numbers in
// messages and log lines written the same under any process locale, case mapping in the root locale, and
// byte-pair merging and splitting that stay fast, bounded and cancellable.
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxManager.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoTokenizer.hpp"
#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsManager.hpp"
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/UserLocale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>

namespace synthesis_value_checks_tests {

using namespace murmel;

constexpr float valueChecksNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float valueChecksInf = std::numeric_limits<float>::infinity();

TEST(SynthesisSetting, ReasonsNameTheBoundTheValueAndFinitenessLast) {
    struct Case {
        float value;
        SynthesisSetting::Range range;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {0.3f, SynthesisSetting::finite(), std::nullopt},
        {-7.5f, SynthesisSetting::finite(), std::nullopt},
        {valueChecksNaN, SynthesisSetting::finite(), "must be finite, got nan"},
        {valueChecksInf, SynthesisSetting::finite(), "must be finite, got inf"},
        {-valueChecksInf, SynthesisSetting::finite(), "must be finite, got -inf"},
        // A lower bound reads first, so that NaN is refused the way a value below it is.
        {0.0f, SynthesisSetting::positive(), "must be > 0, got 0.0"},
        {-1.5f, SynthesisSetting::positive(), "must be > 0, got -1.5"},
        {valueChecksNaN, SynthesisSetting::positive(), "must be > 0, got nan"},
        {valueChecksInf, SynthesisSetting::positive(), "must be finite, got inf"},
        {1e-30f, SynthesisSetting::positive(), std::nullopt},
        {0.0f, SynthesisSetting::atLeast(0), std::nullopt},
        {-0.25f, SynthesisSetting::atLeast(0), "must be >= 0, got -0.25"},
        {1.0f, SynthesisSetting::below(1.0, false), "must be < 1, got 1.0"},
        {-3.0f, SynthesisSetting::below(1.0, false), std::nullopt},
        {valueChecksNaN, SynthesisSetting::below(1.0, false), "must be < 1, got nan"},
        {65504.0f, SynthesisSetting::between(0x1p-24, true, 65504.0, true), std::nullopt},
        {65505.0f, SynthesisSetting::between(0x1p-24, true, 65504.0, true), "must be <= 65504, got 65505.0"},
        {1e-8f, SynthesisSetting::between(0x1p-24, true, 65504.0, true), "must be >= 5.960464477539063e-08, got 1e-08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shortestFloatDecimal(c.value));
        EXPECT_EQ(SynthesisSetting::whyNot(c.value, c.range), c.reason);
    }
    EXPECT_EQ(SynthesisSetting::whyNot(std::int64_t{0}, SynthesisSetting::atLeast(1)), "must be >= 1, got 0");
    EXPECT_EQ(SynthesisSetting::whyNot(std::int64_t{1} << 40, SynthesisSetting::atLeast(1)), std::nullopt);

    struct Refused : std::runtime_error {
        Refused(const std::string& name, const std::string& reason) : std::runtime_error(name + ": " + reason) {}
    };
    const auto make = [](const std::string& name, const std::string& reason) { return Refused(name, reason); };
    EXPECT_NO_THROW(SynthesisSetting::require("speed", 1.0f, SynthesisSetting::positive(), make));
    try {
        SynthesisSetting::require("speed", -2.0f, SynthesisSetting::positive(), make);
        ADD_FAILURE() << "a negative speed was taken";
    } catch (const Refused& error) {
        EXPECT_STREQ(error.what(), "speed: must be > 0, got -2.0");
    }
}

TEST(FiniteValues, TablesAndAudioAreRefusedAtTheirFirstValueThatIsNoNumber) {
    std::vector<float> values(1000, 0.25f);
    EXPECT_EQ(FiniteValues::firstNonFinite(values), std::nullopt);
    EXPECT_EQ(FiniteValues::tableFault(values), std::nullopt);
    EXPECT_EQ(FiniteValues::audioFault(values), std::nullopt);
    EXPECT_EQ(FiniteValues::tableFault({}), "is empty");
    EXPECT_EQ(FiniteValues::valuesFault({}), std::nullopt);
    // Every position of a block and of the tail after the last whole block, and each kind of value.
    for (const std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{500}, std::size_t{959}, std::size_t{960},
                                 std::size_t{999}}) {
        for (const float bad : {valueChecksNaN, valueChecksInf, -valueChecksInf}) {
            auto copy = values;
            copy[at] = bad;
            if (at + 1 < copy.size()) copy.back() = valueChecksNaN;  // a later one does not count
            SCOPED_TRACE(std::to_string(at) + " " + shortestFloatDecimal(bad));
            EXPECT_EQ(FiniteValues::firstNonFinite(copy), at);
            EXPECT_EQ(FiniteValues::tableFault(copy, "samples"),
                      "holds " + shortestFloatDecimal(bad) + " at " + std::to_string(at) + " of 1000 samples");
            EXPECT_EQ(FiniteValues::audioFault(copy), "returned a non-finite sample (" + shortestFloatDecimal(bad) + " at " +
                                                          std::to_string(at) + " of 1000 samples)");
        }
    }
    // Large finite values are numbers, however close to overflow.
    std::vector<float> large(200, std::numeric_limits<float>::max());
    EXPECT_EQ(FiniteValues::firstNonFinite(large), std::nullopt);
    struct Refused : std::runtime_error {
        Refused(const std::string& stage, const std::string& fault) : std::runtime_error(stage + " " + fault) {}
    };
    large[3] = valueChecksNaN;
    try {
        FiniteValues::requireAudio(large, "vocoder", [](const std::string& stage, const std::string& fault) { return Refused(stage, fault); });
        ADD_FAILURE() << "NaN audio was handed back";
    } catch (const Refused& error) {
        EXPECT_STREQ(error.what(), "vocoder returned a non-finite sample (nan at 3 of 200 samples)");
    }
}

TEST(SynthesisNumbers, MessagesAndLogLinesIgnoreTheUsersLocale) {
    std::string whyNot;
    const auto german = testsupport::ScopedGermanNumbers::make(whyNot);
    if (!german) GTEST_SKIP() << whyNot;
    // The locale is in force: the C functions and new streams write a decimal comma.
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.2f", 2.0);
    ASSERT_STREQ(printed, "2,00");
    std::ostringstream streamed;
    streamed << 1234.5;
    ASSERT_EQ(streamed.str(), "1.234,5");

    EXPECT_EQ(fixedDecimal(2.0, 2), "2.00");
    EXPECT_EQ(fixedDecimal(24.81, 1), "24.8");
    EXPECT_EQ(fixedDecimal(1234567.0, 0), "1234567");
    EXPECT_EQ(shortestFloatDecimal(0.667f), "0.667");
    EXPECT_EQ(SynthesisSetting::whyNot(-0.5f, SynthesisSetting::positive()), "must be > 0, got -0.5");
    EXPECT_EQ(platform::shapeDescription({1, 1024, 51200}), "[1, 1024, 51200]");
    NeuTtsSynthesizer::Result result;
    result.samples.assign(48000, 0.0f);
    result.codeCount = 100;
    result.prefillSeconds = 0.012;
    result.decodeSeconds = 0.0248 * 10;
    result.tokenCount = 10;
    result.codecSeconds = 0.25;
    EXPECT_EQ(NeuTtsManager::summaryLine(result), "Synthesized 2.00s (100 codes): prefill 12ms, decode 24.8ms/token, codec 250ms");
    EXPECT_EQ(ChatterboxManager::timingLine(36000, 30, 0.5, 1.5, 30, 0.25, 0.125),
              "Synthesized 1.50s (30 tokens): prefill 500ms, decode 50.0ms/token, flow 250ms, vocoder 125ms");
}

TEST(SynthesisNumbers, CapitalisationIgnoresTheUsersLocale) {
    // Under a Turkish locale a dotless capital would be another letter, other tokens and other speech.
    const testsupport::ScopedTextLocale turkish("tr_TR");
    EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm("istanbul is big"), "Istanbul is big.");
}

// The merging as its definition reads, one pass over all pairs per merge: the reference.
std::vector<std::string> valueChecksMergeReference(std::vector<std::string> symbols, const std::unordered_map<std::string, std::int64_t>& ranks) {
    while (symbols.size() >= 2) {
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        std::size_t at = symbols.size();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = ranks.find(symbols[i] + " " + symbols[i + 1]);
            if (found != ranks.end() && found->second < best) {
                best = found->second;
                at = i;
            }
        }
        if (at == symbols.size()) break;
        symbols[at] += symbols[at + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    return symbols;
}

TEST(ByteLevelBpeMerge, EqualsTheDefinitionOnRandomWordsAndRanks) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Few letters, so that pairs repeat, overlap and tie; ranks over pairs of letters and of the pieces
        // they make, some equal.
        const int letters = 2 + static_cast<int>(random() % 3);
        std::vector<std::string> symbols;
        const int length = static_cast<int>(random() % 80);
        for (int i = 0; i < length; ++i) symbols.emplace_back(1, static_cast<char>('a' + random() % letters));
        std::vector<std::string> pieces;
        for (int i = 0; i < letters; ++i) pieces.emplace_back(1, static_cast<char>('a' + i));
        std::unordered_map<std::string, std::int64_t> ranks;
        for (int m = 0; m < 12; ++m) {
            const auto& left = pieces[random() % pieces.size()];
            const auto& right = pieces[random() % pieces.size()];
            const std::string key = left + " " + right;
            if (ranks.contains(key)) continue;
            ranks[key] = static_cast<std::int64_t>(random() % 8);
            pieces.push_back(left + right);
        }
        EXPECT_EQ(ByteLevelBpe::merge(symbols, ranks, {}), valueChecksMergeReference(symbols, ranks));
    }
}

TEST(ByteLevelBpeMerge, OneLongWordMergesWholeAndACancellationStopsIt) {
    // 65536 letters with merges that double a run up to 16: 4096 runs of 16, each the leftmost first.
    std::unordered_map<std::string, std::int64_t> ranks{{"a a", 0}, {"aa aa", 1}, {"aaaa aaaa", 2}, {"aaaaaaaa aaaaaaaa", 3}};
    const std::vector<std::string> word(65536, "a");
    const auto merged = ByteLevelBpe::merge(word, ranks, {});
    ASSERT_EQ(merged.size(), 4096u);
    EXPECT_TRUE(std::all_of(merged.begin(), merged.end(), [](const std::string& s) { return s == std::string(16, 'a'); }));
    // An odd length leaves the last letter alone: pairs are taken from the left.
    EXPECT_EQ(ByteLevelBpe::merge({"a", "a", "a"}, {{"a a", 0}}, {}), (std::vector<std::string>{"aa", "a"}));

    const platform::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(ByteLevelBpe::merge(word, ranks, cancelled), platform::CancellationError);
    // Every pass over a long word hears it, also when nothing of the word merges (the pairs are only
    // ranked) and while its bytes become symbols.
    EXPECT_THROW(ByteLevelBpe::merge(std::vector<std::string>(65536, "b"), ranks, cancelled), platform::CancellationError);
    EXPECT_THROW(ByteLevelBpe::mapBytes(std::string(65536, 'a'), cancelled), platform::CancellationError);
}

TEST(ByteLevelBpeMerge, FewestTokensIsALowerBound) {
    EXPECT_EQ(ByteLevelBpe::fewestTokens(0, 16), 0u);
    EXPECT_EQ(ByteLevelBpe::fewestTokens(1, 16), 1u);
    EXPECT_EQ(ByteLevelBpe::fewestTokens(16, 16), 1u);
    EXPECT_EQ(ByteLevelBpe::fewestTokens(17, 16), 2u);
    EXPECT_EQ(ByteLevelBpe::fewestTokens(1 << 20, 16), std::size_t{1} << 16);
    EXPECT_EQ(ByteLevelBpe::fewestTokens(5, 0), 5u);
}

TEST(ByteLevelSplitter, APatternBeyondItsTimeLimitIsRefusedAndACancellationStopsIt) {
    // Ordinary splitting is unchanged.
    const ByteLevelSplitter words("\\p{L}+|\\s+");
    EXPECT_EQ(words.split("ab cd"), (std::vector<std::string>{"ab", " ", "cd"}));
    // A pattern that backtracks exponentially on a sentence without the digit it wants.
    const ByteLevelSplitter backtracking("(\\p{L}|\\p{L}\\p{L}|\\s)+\\d", 20);
    const std::string sentence = "the quick brown fox jumps over the lazy dog and runs far away";
    try {
        backtracking.split(sentence);
        ADD_FAILURE() << "the search ran to its end";
    } catch (const ByteLevelBpeError& error) {
        EXPECT_NE(std::string(error.what()).find("exceeded its time limit"), std::string::npos) << error.what();
    }
    // With the default limit the search would end in the time-out: the cancellation ends it first.
    const ByteLevelSplitter unlimited("(\\p{L}|\\p{L}\\p{L}|\\s)+\\d");
    const platform::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(unlimited.split(sentence, cancelled), platform::CancellationError);
    EXPECT_THROW(words.split("ab cd", cancelled), platform::CancellationError);
}

}  // namespace synthesis_value_checks_tests
