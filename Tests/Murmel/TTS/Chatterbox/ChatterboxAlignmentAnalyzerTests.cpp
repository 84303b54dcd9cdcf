// The alignment analyzer's scenarios: the tracked text position and its window, the stop token kept away
// before the end of the text, and the three forcing conditions with their thresholds.
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

#include <gtest/gtest.h>

namespace chatterbox_alignment_tests {

using murmel::ChatterboxAlignmentAnalyzer;

constexpr int analyzerEos = 6562;
constexpr int analyzerStart = 3;  // conditioning rows before the text

// A context row reaching one past the text's end, with `weights` at text indices (others 0.01).
std::vector<float> analyzerRow(int S, std::vector<std::pair<int, float>> weights) {
    std::vector<float> row(static_cast<std::size_t>(analyzerStart + S + 1), 0.01f);
    for (const auto& [index, weight] : weights) row[static_cast<std::size_t>(analyzerStart + index)] = weight;
    return row;
}

struct AnalyzerStep {
    std::vector<float> logits = std::vector<float>(8194, 1.0f);
    bool suppressed() const { return logits[analyzerEos] == -32768.0f && logits[0] == 1.0f; }
    bool forced() const { return logits[analyzerEos] == 32768.0f && logits[0] == -32768.0f && logits[8193] == -32768.0f; }
    bool untouched() const { return logits[analyzerEos] == 1.0f; }
};

AnalyzerStep analyzerStep(ChatterboxAlignmentAnalyzer& analyzer, const std::vector<float>& row, std::optional<int> token) {
    AnalyzerStep step;
    analyzer.step(step.logits, {row}, token);
    return step;
}

TEST(ChatterboxAlignmentAnalyzer, TheTrackedPositionMovesWithinItsWindow) {
    const int S = 20;
    ChatterboxAlignmentAnalyzer analyzer(analyzerStart, analyzerStart + S, analyzerEos);
    // Ten steps on text position 2, so nothing ahead is discarded any more.
    for (int i = 0; i < 10; ++i) analyzerStep(analyzer, analyzerRow(S, {{2, 0.9f}}), 100 + i);
    EXPECT_EQ(analyzer.textPosition, 2);
    analyzerStep(analyzer, analyzerRow(S, {{9, 0.9f}}), 200);  // a jump of 7 is ignored
    EXPECT_EQ(analyzer.textPosition, 2);
    analyzerStep(analyzer, analyzerRow(S, {{8, 0.9f}}), 201);  // a jump of 6 moves it
    EXPECT_EQ(analyzer.textPosition, 8);
    analyzerStep(analyzer, analyzerRow(S, {{4, 0.9f}}), 202);  // back 4 is too far back
    EXPECT_EQ(analyzer.textPosition, 8);
    analyzerStep(analyzer, analyzerRow(S, {{5, 0.9f}}), 203);  // back 3 is not
    EXPECT_EQ(analyzer.textPosition, 5);
    EXPECT_EQ(analyzer.framePosition, 14);
    EXPECT_EQ(analyzer.alignment.size(), 14u);
    EXPECT_EQ(analyzer.alignment.back().size(), static_cast<std::size_t>(S));
    EXPECT_EQ(analyzer.recentTokens, (std::vector<int>{106, 107, 108, 109, 200, 201, 202, 203}));
}

TEST(ChatterboxAlignmentAnalyzer, AttentionAheadOfTheStepsIsDiscarded) {
    const int S = 10;
    ChatterboxAlignmentAnalyzer analyzer(analyzerStart, analyzerStart + S, analyzerEos);
    // Attention rising towards the end of the text from the start: cur follows the steps taken, and the
    // stop stays suppressed for the first S - 3 steps; complete comes at step S - 2.
    std::vector<std::pair<int, float>> rising;
    for (int i = 0; i < S; ++i) rising.push_back({i, 0.05f * static_cast<float>(i + 1)});
    for (int step = 1; step <= S; ++step) {
        SCOPED_TRACE(step);
        const auto result = analyzerStep(analyzer, analyzerRow(S, rising), 1000 + step);
        EXPECT_EQ(analyzer.textPosition, std::min(step - 1, S - 1));
        EXPECT_EQ(result.suppressed(), step <= S - 3);
        EXPECT_EQ(analyzer.complete, step >= S - 2);
    }
    EXPECT_EQ(analyzer.completedAt, S - 2);
}

TEST(ChatterboxAlignmentAnalyzer, ARepeatedTokenForcesTheStop) {
    const int S = 10;
    ChatterboxAlignmentAnalyzer analyzer(analyzerStart, analyzerStart + S, analyzerEos);
    // The first step gets the start-of-speech token; the model then samples 42 twice.
    EXPECT_TRUE(analyzerStep(analyzer, analyzerRow(S, {{0, 0.9f}}), 6561).suppressed());
    EXPECT_TRUE(analyzerStep(analyzer, analyzerRow(S, {{0, 0.9f}}), 42).suppressed());
    // Forcing wins over the suppression of the same step.
    EXPECT_TRUE(analyzerStep(analyzer, analyzerRow(S, {{0, 0.9f}}), 42).forced());
    // Two tokens alone are not enough.
    ChatterboxAlignmentAnalyzer fresh(analyzerStart, analyzerStart + S, analyzerEos);
    analyzerStep(fresh, analyzerRow(S, {{0, 0.9f}}), 7);
    EXPECT_TRUE(analyzerStep(fresh, analyzerRow(S, {{0, 0.9f}}), 7).suppressed());
}

TEST(ChatterboxAlignmentAnalyzer, AfterCompletionLingeringOrReturningForcesTheStop) {
    const int S = 10;
    // Reach completion: cur follows the steps to S - 3 at step S - 2 (the first S - 3 steps stay suppressed).
    const auto complete = [&](ChatterboxAlignmentAnalyzer& analyzer) {
        for (int step = 1; step <= S - 2; ++step) analyzerStep(analyzer, analyzerRow(S, {{step - 1, 0.4f}}), step);
        ASSERT_TRUE(analyzer.complete);
        ASSERT_EQ(analyzer.completedAt, S - 2);
    };
    struct Case {
        std::string label;
        std::vector<std::pair<int, float>> weights;  // of every row after completion
        int rows;                                    // rows after completion
        bool forced;                                 // on the last of them
        bool suppressed;                             // when not forced: cur before the end zone
    };
    // The rows counted are those after the completing step's (completedAt is the row count then); the
    // first of them still has the last text position discarded, so the tail is built on position S - 2.
    const std::vector<Case> cases = {
        {"tail summing to exactly 5", {{S - 2, 2.5f}}, 2, true, false},
        {"tail just below 5", {{S - 2, 2.49f}}, 2, false, false},
        {"early text summing to exactly 5", {{S - 1, 0.1f}, {0, 2.5f}}, 2, false, true},
        {"early text above 5", {{S - 1, 0.1f}, {0, 2.6f}}, 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ChatterboxAlignmentAnalyzer analyzer(analyzerStart, analyzerStart + S, analyzerEos);
        complete(analyzer);
        AnalyzerStep last;
        for (int r = 0; r < c.rows; ++r) last = analyzerStep(analyzer, analyzerRow(S, c.weights), 500 + r);
        EXPECT_EQ(last.forced(), c.forced);
        if (!c.forced) {
            EXPECT_EQ(last.suppressed(), c.suppressed);
            EXPECT_EQ(last.untouched(), !c.suppressed);
        }
    }
}

TEST(ChatterboxAlignmentAnalyzer, ShortTextsAreNeverSuppressed) {
    const int S = 5;
    ChatterboxAlignmentAnalyzer analyzer(analyzerStart, analyzerStart + S, analyzerEos);
    // Two rows in one step (as the prefill gives): both are kept, the last decides.
    AnalyzerStep first;
    analyzer.step(first.logits, {analyzerRow(S, {{0, 0.9f}}), analyzerRow(S, {{0, 0.8f}})}, 6561);
    EXPECT_TRUE(first.untouched());
    EXPECT_EQ(analyzer.alignment.size(), 2u);
    // Early-text repetition is off below six positions, however much attention goes there.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(analyzerStep(analyzer, analyzerRow(S, {{0, 3.0f}}), 10 + i).untouched());
    // The token check still applies.
    EXPECT_TRUE(analyzerStep(analyzer, analyzerRow(S, {{0, 3.0f}}), 15).forced());
}

}  // namespace chatterbox_alignment_tests
