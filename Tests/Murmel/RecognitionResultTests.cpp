// The recogniser's shared records: configuration, result with its JSON form, token and word timings,
// performance figures and the error texts.
#include "Murmel/ASR/ASRConfig.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/ASRResult.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/Shared/WordTiming.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using murmel::ASRConfig;
using murmel::ASRError;
using murmel::ASRPerformanceMetrics;
using murmel::ASRResult;
using murmel::JSONDecodingError;
using murmel::RescoringResult;
using murmel::TokenTiming;
using murmel::WordTiming;

namespace {

ASRConfig configWith(int concurrency, double minGap, std::optional<bool> melContext = std::nullopt) {
    return ASRConfig(16000, murmel::TdtConfig::defaultConfig(), 1024, concurrency, true, 480000, melContext, false, true,
                     minGap, true);
}

// Passes only when body throws a JSONDecodingError carrying both the expected code and key. A
// normal return records a failure that names the key. Other exception types are not caught here,
// so they leave the helper and gtest reports them as uncaught.
void expectDecodingError(const std::function<void()>& body, JSONDecodingError::Code code, const std::string& key) {
    try {
        body();
        ADD_FAILURE() << "no error for key " << key;
    } catch (const JSONDecodingError& error) {
        EXPECT_EQ(error.code(), code) << error.what();
        EXPECT_EQ(error.key(), key);
    }
}

}  // namespace

TEST(ASRConfigTest, InitialiserClampsConcurrencyAndTheSmallestSeamGap) {
    // Any concurrency below 1, whether 0 or -3, is stored as 1; values of 1 or more are kept
    // unchanged.
    for (const auto& [given, stored] : {std::pair{0, 1}, {1, 1}, {-3, 1}, {2, 2}}) {
        EXPECT_EQ(configWith(given, 1).parallelChunkConcurrency, stored) << given;
    }
    // The smallest seam gap has a floor of 0.5 seconds: 0.2 is raised to 0.5 and 1.5 is kept. A
    // NaN input is also stored as 0.5 rather than passed through.
    EXPECT_EQ(configWith(2, 0.2).seamGapRepairMinGapSeconds, 0.5);
    EXPECT_EQ(configWith(2, 1.5).seamGapRepairMinGapSeconds, 1.5);
    EXPECT_EQ(configWith(2, std::nan("")).seamGapRepairMinGapSeconds, 0.5);
    // With no override, melChunkContext() reports true; an explicit false override is honoured.
    EXPECT_TRUE(configWith(2, 1).melChunkContext());
    EXPECT_FALSE(configWith(2, 1, false).melChunkContext());

    // defaultConfig hands back the same object on every call, as the address comparison shows. It
    // equals concurrency 4, minimum gap 0.5 and no mel override.
    const ASRConfig& preset = ASRConfig::defaultConfig();
    EXPECT_EQ(&preset, &ASRConfig::defaultConfig());
    EXPECT_EQ(preset, configWith(4, 0.5));
    EXPECT_EQ(preset.sampleRate, 16000);
    EXPECT_EQ(preset.encoderHiddenSize, 1024);
    EXPECT_EQ(preset.streamingThreshold, 480000);
    EXPECT_TRUE(preset.streamingEnabled && preset.seamGapRepair && preset.seamTimingRealignment);
    EXPECT_FALSE(preset.dualDecodeArbitration);
    EXPECT_FALSE(preset.melChunkContextOverride);
}

// A duration of 10 s processed in 0.5 s gives rtfx 10 ÷ 0.5 = 20. A processing time of zero then
// yields +infinity rather than an error.
TEST(ASRResultTest, RealTimeFactorAndRescoringCopy) {
    ASRResult result{"hi", 0.8f, 10, 0.5, std::vector<TokenTiming>{{" hi", 5, 0, 0.1, 0.8f}}, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(result.rtfx(), 20.0f);
    result.processingTime = 0;
    EXPECT_EQ(result.rtfx(), std::numeric_limits<float>::infinity());

    // withRescoring replaces the text and the CTC term lists but carries over token timings and
    // confidence from the source result. Passing nullopt for the applied terms leaves them absent
    // in the copy.
    const auto rescored = result.withRescoring("Hi there", std::vector<std::string>{"there"}, std::nullopt,
                                               std::vector<RescoringResult>{{"their", 0.1f, "there", 0.7f, true, "ctc"}});
    EXPECT_EQ(rescored.text, "Hi there");
    EXPECT_EQ(rescored.ctcDetectedTerms, std::vector<std::string>{"there"});
    EXPECT_FALSE(rescored.ctcAppliedTerms);
    EXPECT_EQ(rescored.tokenTimings, result.tokenTimings);
    EXPECT_EQ(rescored.confidence, 0.8f);
}

TEST(ASRResultTest, JSONFormWritesOnlyPresentOptionalsAndReadsNullAsAbsent) {
    const ASRResult bare{"hello", 0.9f, 1.5, 0.25, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // Required keys are written in a fixed order: text, confidence, duration, processingTime.
    // Every absent optional is omitted, and the float 0.9f is printed in its short form 0.9.
    EXPECT_EQ(bare.toJSON(), R"({"text":"hello","confidence":0.9,"duration":1.5,"processingTime":0.25})");
    EXPECT_EQ(ASRResult::fromJSON(bare.toJSON()), bare);
    // When decoding, a null optional counts as absent, unknown keys such as "extra" are ignored,
    // and key order does not matter.
    EXPECT_EQ(ASRResult::fromJSON(R"({"tokenTimings":null,"extra":1,"text":"hello","confidence":0.9,"duration":1.5,"processingTime":0.25})"),
              bare);

    ASRPerformanceMetrics metrics{0.1, 0.2, 0.3, 0.6, 25.0f, 512.5f, std::nullopt};
    const ASRResult full{"a b", 0.75f, 2, 0.5, std::vector<TokenTiming>{{" a", 1, 0, 0.08, 0.5f}, {" b", 2, 0.08, 0.2, 1}},
                         metrics, std::vector<std::string>{"b"}, std::vector<std::string>{},
                         std::vector<RescoringResult>{{"bee", 0.25f, std::nullopt, std::nullopt, false, "kept"}}};
    EXPECT_EQ(ASRResult::fromJSON(full.toJSON()), full);
    EXPECT_EQ(full.toJSON().find("gpuUtilization"), std::string::npos);
    EXPECT_EQ(full.toJSON().find("replacementWord"), std::string::npos);
    // The first "rtfx" in the output belongs to the metrics and holds 25. The result's own rtfx()
    // is computed on demand and never serialised.
    EXPECT_EQ(full.toJSON().find("rtfx\":25"), full.toJSON().find("rtfx"));  // metrics carry theirs; the result writes none
    // An empty list is written as [] rather than dropped, so a round trip keeps empty and absent
    // apart.
    EXPECT_NE(full.toJSON().find("\"ctcAppliedTerms\":[]"), std::string::npos);  // empty is not absent

    // A missing required key gives keyNotFound, and a value of the wrong type gives typeMismatch.
    // A key missing inside a nested token timing reports just "tokenId", not a path to it.
    expectDecodingError([] { ASRResult::fromJSON(R"({"text":"x","confidence":1,"duration":1})"); },
                        JSONDecodingError::Code::keyNotFound, "processingTime");
    expectDecodingError([] { ASRResult::fromJSON(R"({"text":3,"confidence":1,"duration":1,"processingTime":1})"); },
                        JSONDecodingError::Code::typeMismatch, "text");
    expectDecodingError(
        [] { ASRResult::fromJSON(R"({"text":"x","confidence":1,"duration":1,"processingTime":1,"tokenTimings":[{"token":"a"}]})"); },
        JSONDecodingError::Code::keyNotFound, "tokenId");
    // Both malformed text and a number beyond the double range (2E621) give dataCorrupted with an
    // empty key.
    expectDecodingError([] { ASRResult::fromJSON("{"); }, JSONDecodingError::Code::dataCorrupted, "");
    expectDecodingError([] { ASRResult::fromJSON(R"({"text": "a", "confidence": 2E621})"); },
                        JSONDecodingError::Code::dataCorrupted, "");
    EXPECT_EQ(TokenTiming::fromJSON(R"({"token":" a","tokenId":1,"startTime":0,"endTime":0.08,"confidence":0.5})"),
              (TokenTiming{" a", 1, 0, 0.08, 0.5f}));
    EXPECT_EQ(WordTiming::fromJSON(WordTiming{"a", 0, 1}.toJSON()), (WordTiming{"a", 0, 1}));
}

// A token id outside int is refused however the number is written, not wrapped into range: above
// 2^63 the parser holds it unsigned, and reading that as signed gave -1 for 2^64 - 1.
TEST(ASRResultTest, TokenIdOutsideIntIsRefused) {
    // Covers 2^31, -2^31 - 1, 2^63, 2^64 - 1, and 2^64 - 2^31. Read as a signed 64-bit value, the
    // last one wraps to -2^31, which would fit an int, so refusing it shows that no wrapping
    // happens.
    for (const char* id : {"2147483648", "-2147483649", "9223372036854775808", "18446744073709551615",
                           "18446744071562067968"}) {
        const std::string text = std::string(R"({"token":"a","tokenId":)") + id + R"(,"startTime":0,"endTime":1,"confidence":1})";
        expectDecodingError([&] { TokenTiming::fromJSON(text); }, JSONDecodingError::Code::typeMismatch, "tokenId");
    }
    // The lower bound is inclusive: INT_MIN itself, -2147483648, is accepted.
    EXPECT_EQ(TokenTiming::fromJSON(R"({"token":"a","tokenId":-2147483648,"startTime":0,"endTime":1,"confidence":1})").tokenId,
              std::numeric_limits<int>::min());
}

TEST(ASRPerformanceMetricsTest, SummaryAndJSON) {
    ASRPerformanceMetrics metrics{0.1234, 1.5, 0.25, 2.0, 12.345f, 300.04f, 37.5f};
    // Times are printed to three decimals (0.1234 → 0.123), and RTFx and memory to one (12.345 →
    // 12.3, 300.04 → 300.0). GPU use is printed to one decimal with a percent sign.
    EXPECT_EQ(metrics.summary(),
              "Performance Metrics:\n- Preprocessor: 0.123s\n- Encoder: 1.500s\n- Decoder: 0.250s\n- Total: 2.000s\n"
              "- RTFx: 12.3x real-time\n- Peak Memory: 300.0 MB\n- GPU Utilization: 37.5%");
    EXPECT_EQ(ASRPerformanceMetrics::fromJSON(metrics.toJSON()), metrics);
    metrics.gpuUtilization.reset();
    // An absent GPU figure reads "N/A" in the summary and is omitted from the JSON, yet still
    // survives the round trip.
    EXPECT_TRUE(metrics.summary().ends_with("- GPU Utilization: N/A"));
    EXPECT_EQ(metrics.toJSON().find("gpuUtilization"), std::string::npos);
    EXPECT_EQ(ASRPerformanceMetrics::fromJSON(metrics.toJSON()), metrics);
    // rtfx is a required key of the metrics JSON, even though the result itself never writes one.
    expectDecodingError(
        [] { ASRPerformanceMetrics::fromJSON(R"({"preprocessorTime":1,"encoderTime":1,"decoderTime":1,"totalProcessingTime":1,"peakMemoryMB":1})"); },
        JSONDecodingError::Code::keyNotFound, "rtfx");
}

TEST(WordTimingTest, PiecesGroupIntoWordsAtBoundaryMarks) {
    // Every token gets id 0 and confidence 1, because word grouping here depends only on text and
    // times.
    auto token = [](const char* text, double start, double end) { return TokenTiming{text, 0, start, end, 1}; };
    const std::vector<WordTiming> helloWorld{{"hello", 0.0, 0.2}, {"world", 0.3, 0.5}};
    EXPECT_TRUE(murmel::buildWordTimings({}).empty());
    // A leading space or "▁" (U+2581) starts a new word and is stripped from it. A word runs from
    // its first token's start to its last token's end: " hel" + "lo" gives "hello", 0.0–0.2.
    EXPECT_EQ(murmel::buildWordTimings({token(" hel", 0, 0.1), token("lo", 0.1, 0.2), token(" world", 0.3, 0.5)}), helloWorld);
    EXPECT_EQ(murmel::buildWordTimings({token("\u2581hel", 0, 0.1), token("lo", 0.1, 0.2), token("\u2581world", 0.3, 0.5)}),
              helloWorld);
    // "<blank>", "<pad>" and empty tokens are skipped entirely. Their end time of 0.9 does not
    // stretch the word "hello", which still ends at 0.2.
    EXPECT_EQ(murmel::buildWordTimings({token(" hel", 0, 0.1), token("<blank>", 0.1, 0.9), token("<pad>", 0.1, 0.9),
                                        token("", 0.1, 0.9), token("lo", 0.1, 0.2), token(" world", 0.3, 0.5)}),
              helloWorld);
    // A first token with no marker still opens a word.
    EXPECT_EQ(murmel::buildWordTimings({token("lo", 0.1, 0.2)}), (std::vector<WordTiming>{{"lo", 0.1, 0.2}}));
    // A marker token with nothing after it yields no word. Its times are dropped too, so "foo"
    // starts at 0.2, not 0.
    EXPECT_EQ(murmel::buildWordTimings({token(" ", 0, 0.1), token("foo", 0.2, 0.3)}), (std::vector<WordTiming>{{"foo", 0.2, 0.3}}));
    // A piece made only of a space, a no-break space and a tab is treated as empty and produces no
    // word between "a" and "b".
    EXPECT_EQ(murmel::buildWordTimings({token(" a", 0, 0.1), token(" \u00a0\t", 0.1, 0.2), token(" b", 0.2, 0.3)}),
              (std::vector<WordTiming>{{"a", 0, 0.1}, {"b", 0.2, 0.3}}));
}

TEST(ASRErrorTest, DescriptionsAndCodes) {
    // Each case pairs a factory call with the code it must carry and the exact user-facing text.
    struct Case {
        ASRError error;
        ASRError::Code code;
        const char* description;
    };
    const Case cases[] = {
        {ASRError::processingFailed("x"), ASRError::Code::processingFailed, "ASR processing failed: x"},
        {ASRError::unsupportedPlatform("x"), ASRError::Code::unsupportedPlatform, "x"},
        {ASRError::streamingConversionFailed(std::make_exception_ptr(std::runtime_error("bad rate"))),
         ASRError::Code::streamingConversionFailed, "Streaming audio conversion failed: bad rate"},
        {ASRError::fileAccessFailed("/tmp/a.wav", std::make_exception_ptr(std::runtime_error("No such file"))),
         ASRError::Code::fileAccessFailed, "Failed to access audio file at /tmp/a.wav: No such file"},
        {ASRError::encoderInstantiationFailed("x"), ASRError::Code::encoderInstantiationFailed,
         "Encoder ANE program failed to instantiate: x"},
        {ASRError::notInitialized(), ASRError::Code::notInitialized, "AsrManager not initialized. Call initialize() first."},
        {ASRError::invalidAudioData(), ASRError::Code::invalidAudioData,
         "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed(), ASRError::Code::modelLoadFailed, "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed(), ASRError::Code::modelCompilationFailed,
         "CoreML model compilation failed after recovery attempts."},
    };
    // Codes must run 0, 1, 2… in the order listed, so the cases follow enum order. Inserting an
    // enum member shifts every later expectation.
    int expectedCode = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(static_cast<int>(c.code), expectedCode++);
        // Most descriptions add a prefix to the message. unsupportedPlatform returns its message
        // unchanged, and wrapped exceptions contribute their what() text after a colon.
        EXPECT_EQ(c.error.errorDescription(), c.description);
    }
}
