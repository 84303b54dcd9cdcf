/*
 * Tests of the token post-processing helpers. They cover confidence averaging with its bounds and
 * fallbacks, and token timings from frames, durations and an emission delay read from the
 * environment. They also cover dropping unknown tokens across parallel lists, and removing tokens
 * at the head of a newer window that repeat the tail of the previous one. Log output under the
 * "ASR" name is captured to check which messages appear.
 */
#include "Murmel/ASR/TokenPostProcessing.hpp"
#include "Platform/Environment.hpp"
#include "Support/CapturingLogSink.hpp"

#include <gtest/gtest.h>

using murmel::AppLogger;
using murmel::TokenPostProcessing;
using murmel::TokenTiming;
using murmel::TokenVocabulary;
using platform::Environment;

namespace {

// Held in a static, so every call hands the same "ASR" logger to the code under test; the captured
// messages are looked up under that name.
const AppLogger& logger() {
    static const AppLogger instance("ASR");
    return instance;
}

// Start and end seconds of each timing.
std::vector<std::pair<double, double>> spans(const std::vector<TokenTiming>& timings) {
    std::vector<std::pair<double, double>> result;
    for (const auto& timing : timings) result.emplace_back(timing.startTime, timing.endTime);
    return result;
}

// The count is asserted first, so the loop never indexes past either list; times compare within
// 1e-9.
void expectSpans(const std::vector<TokenTiming>& timings, const std::vector<std::pair<double, double>>& expected) {
    const auto actual = spans(timings);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << i;
    }
}

}  // namespace

TEST(TokenPostProcessingTest, ConfidenceIsTheBoundedMeanWithFallbacks) {
    testsupport::ScopedLogCapture capture;
    EXPECT_EQ(TokenPostProcessing::calculateConfidence(2, true, {0.9f, 0.9f}, logger()), 0.1f);
    EXPECT_FLOAT_EQ(TokenPostProcessing::calculateConfidence(2, false, {0.9f, 0.8f}, logger()), 0.85f);
    EXPECT_EQ(TokenPostProcessing::calculateConfidence(2, false, {0.01f, 0.02f}, logger()), 0.1f);
    EXPECT_EQ(TokenPostProcessing::calculateConfidence(1, false, {1.5f}, logger()), 1.0f);
    EXPECT_TRUE(capture->messages("ASR").empty());
    // Three tokens with two confidences gives 0.5 and logs the one warning checked below.
    EXPECT_EQ(TokenPostProcessing::calculateConfidence(3, false, {0.9f, 0.8f}, logger()), 0.5f);
    EXPECT_EQ(capture->messages("ASR"), std::vector<std::string>{"Expected token confidences but got none - this should not happen"});
}

TEST(TokenPostProcessingTest, TokenTimingsFollowFramesDurationsAndTheEmissionDelay) {
    const TokenVocabulary vocabulary{{1, "\u2581hel"}, {2, "lo"}};
    Environment::Scoped unset("TDT_EMISSION_DELAY_FRAMES", std::nullopt);

    // Times are frames × 0.08 s, less a default delay of one frame: frame 10 gives 9 × 0.08 = 0.72
    // and frame 14 gives 1.04. Without durations a token ends where the next starts, and the last
    // ends one frame later, at 1.12.
    auto timings = TokenPostProcessing::createTokenTimings({1, 2}, {10, 14}, {0.5f, 0.6f}, {}, vocabulary);
    expectSpans(timings, {{0.72, 1.04}, {1.04, 1.12}});
    // The word-start mark comes out as a leading space.
    EXPECT_EQ(timings[0].token, " hel");
    EXPECT_EQ(timings[1].token, "lo");
    EXPECT_EQ(timings[1].confidence, 0.6f);
    // Durations set the length in frames: 0.72 + 2 × 0.08 = 0.88 and 1.04 + 3 × 0.08 = 1.28.
    expectSpans(TokenPostProcessing::createTokenTimings({1, 2}, {10, 14}, {0.5f, 0.6f}, {2, 3}, vocabulary),
                {{0.72, 0.88}, {1.04, 1.28}});

    // Equal frames keep their order; unknown ids get a name; frame 0 cannot start before 0.
    timings = TokenPostProcessing::createTokenTimings({9, 1, 2}, {5, 0, 5}, {1, 1, 1}, {}, vocabulary);
    EXPECT_EQ(timings[0].token, " hel");
    EXPECT_EQ(timings[1].token, "token_9");
    EXPECT_EQ(timings[2].token, "lo");
    // Frame 0 clamps to 0 rather than −0.08. Frame 5 starts at (5 − 1) × 0.08 = 0.32. A token
    // whose successor starts at the same time still ends one frame later, at 0.40.
    expectSpans(timings, {{0.0, 0.32}, {0.32, 0.40}, {0.32, 0.40}});

    // A frame or confidence count that differs from the token count gives no timings. A single
    // duration for two tokens gives one timing instead.
    EXPECT_TRUE(TokenPostProcessing::createTokenTimings({1, 2}, {10}, {1, 1}, {}, vocabulary).empty());
    EXPECT_TRUE(TokenPostProcessing::createTokenTimings({1, 2}, {10, 11}, {1}, {}, vocabulary).empty());
    EXPECT_EQ(TokenPostProcessing::createTokenTimings({1, 2}, {10, 11}, {1, 1}, {2}, vocabulary).size(), 1u);

    // A valid value d gives a start of (10 − d) × 0.08: "0" → 0.8, "+2" → 0.64, "−1" → 0.88.
    // Malformed, empty, space-led, overflowing or doubly signed values fall back to the default
    // delay of one frame, 0.72.
    const std::pair<std::optional<std::string>, double> delays[] = {
        {"0", 0.8}, {"+2", 0.64}, {"-1", 0.88}, {"abc", 0.72}, {"", 0.72}, {" 1", 0.72}, {"99999999999999999999", 0.72}, {"+-1", 0.72},
    };
    for (const auto& [value, start] : delays) {
        Environment::Scoped delay("TDT_EMISSION_DELAY_FRAMES", value);
        EXPECT_NEAR(TokenPostProcessing::createTokenTimings({1}, {10}, {1}, {}, vocabulary)[0].startTime, start, 1e-9) << *value;
    }
}

// Id 0 ("<unk>") is removed from every list as long as the tokens. A list of another length
// (frames {1,2} here, or a lone frame) is returned unchanged.
TEST(TokenPostProcessingTest, UnknownTokensAreDroppedFromEveryListOfMatchingLength) {
    const TokenVocabulary vocabulary{{0, "<unk>"}, {5, "a"}, {7, "b"}};
    auto lists = TokenPostProcessing::droppingUnknownTokens({5, 0, 7}, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, {}, vocabulary);
    EXPECT_EQ(lists, (TokenPostProcessing::TokenLists{{5, 7}, {1, 3}, {0.1f, 0.3f}, {}}));
    lists = TokenPostProcessing::droppingUnknownTokens({5, 0, 7}, {1, 2}, {0.1f, 0.2f, 0.3f}, {1, 1, 2}, vocabulary);
    EXPECT_EQ(lists, (TokenPostProcessing::TokenLists{{5, 7}, {1, 2}, {0.1f, 0.3f}, {1, 2}}));
    lists = TokenPostProcessing::droppingUnknownTokens({5, 7}, {1}, {}, {}, vocabulary);
    EXPECT_EQ(lists, (TokenPostProcessing::TokenLists{{5, 7}, {1}, {}, {}}));
}

TEST(TokenPostProcessingTest, DuplicateHeadsOfTheNewerWindowAreRemoved) {
    testsupport::ScopedLogCapture capture;
    using Result = TokenPostProcessing::DeduplicatedTokens;
    // The result holds the tokens of `current` that are kept and how many were dropped from its
    // head; frame tolerance defaults to 10.
    auto dedupe = [](std::vector<int> previous, std::vector<int> current, const std::vector<int>* previousFrames = nullptr,
                     const std::vector<int>* currentFrames = nullptr, int tolerance = 10) {
        return TokenPostProcessing::removeDuplicateTokenSequence(previous, current, 12, previousFrames, currentFrames,
                                                                 tolerance, nullptr, 20, logger());
    };
    // Overlap of the previous tail with the current head: (3,4) removes 2. A lone 3 is kept, while
    // a lone 7883 is removed. In (6,1,2,7) the repeat 1,2 starts at index 1, so 3 tokens go, the 6
    // included.
    EXPECT_EQ(dedupe({1, 2, 3, 4}, {3, 4, 5}), (Result{{5}, 2}));
    EXPECT_EQ(dedupe({1, 2, 3}, {3, 5}), (Result{{3, 5}, 0}));
    EXPECT_EQ(dedupe({9, 7883}, {7883, 6}), (Result{{6}, 1}));
    EXPECT_EQ(dedupe({8, 9, 1, 2}, {6, 1, 2, 7}), (Result{{7}, 3}));
    EXPECT_EQ(capture->messages("ASR"), (std::vector<std::string>{"Found exact suffix-prefix overlap of length 2",
                                                                  "Found duplicate sequence length=2 at currStart=1 (boundarySearch=20)"}));

    // Frames decide when both are known: 40 and 55 are too far apart, -1 matches anything.
    const std::vector<int> previousFrames{10, 40, 41};
    const std::vector<int> farFrames{55, 56, 60};
    const std::vector<int> unknownFrames{-1, 41, 60};
    // The frames 40 and 55 differ by 15, beyond the tolerance of 10, so nothing is removed. With a
    // −1 frame the match stands.
    EXPECT_EQ(dedupe({1, 2, 3}, {2, 3, 4}, &previousFrames, &farFrames), (Result{{2, 3, 4}, 0}));
    EXPECT_EQ(dedupe({1, 2, 3}, {2, 3, 4}, &previousFrames, &unknownFrames), (Result{{4}, 2}));
    // Timings of another length count as unknown.
    const std::vector<int> shortFrames{55};
    EXPECT_EQ(dedupe({1, 2, 3}, {2, 3, 4}, &previousFrames, &shortFrames), (Result{{4}, 2}));
}
