#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using murmel::CtcDPAlgorithm;
using Matrix = CtcDPAlgorithm::Matrix;
using Detection = CtcDPAlgorithm::Detection;
using DpTokens = std::vector<std::int64_t>;

namespace {

constexpr float scoreInfinity = std::numeric_limits<float>::infinity();

// Blank-dominant frames over 4 classes (blank 3) with chosen token peaks: `peaks[t]` is the class that
// frame t favours (−1: the blank).
Matrix peakFrames(const std::vector<int>& peaks, float peak = std::log(0.9f), float rest = std::log(0.1f / 3)) {
    Matrix m;
    for (int p : peaks) {
        std::vector<float> row(4, rest);
        row[p < 0 ? 3 : static_cast<std::size_t>(p)] = peak;
        m.push_back(row);
    }
    return m;
}

}  // namespace

TEST(CtcDPAlgorithm, TerminalStatesOfAWorkedMatrix) {
    // Classes: 0, 1, blank 2. Keyword [0, 1] over three frames.
    const Matrix m = {{std::log(0.7f), std::log(0.2f), std::log(0.1f)},
                      {std::log(0.1f), std::log(0.3f), std::log(0.6f)},
                      {std::log(0.1f), std::log(0.8f), std::log(0.1f)}};
    const auto terminal = CtcDPAlgorithm::terminalStates(m, {0, 1}, 2);
    ASSERT_EQ(terminal.scores.size(), 4u);
    const float neg = CtcDPAlgorithm::NEG;
    EXPECT_EQ(terminal.scores[0], neg);
    EXPECT_EQ(terminal.scores[1], neg);
    // After two frames: 0 then 1 (0.7 · 0.3); after three: 0, blank, 1 (0.7 · 0.6 · 0.8) beats the rest.
    EXPECT_NEAR(terminal.scores[2], std::log(0.7f) + std::log(0.3f), 1e-6);
    EXPECT_NEAR(terminal.scores[3], std::log(0.7f) + std::log(0.6f) + std::log(0.8f), 1e-6);
    EXPECT_EQ(terminal.starts[3], 0);
    EXPECT_EQ(terminal.ends[3], 3);
    // No token: zeros, returned as they are.
    const auto none = CtcDPAlgorithm::terminalStates(m, {}, 2);
    EXPECT_EQ(none.scores, (std::vector<float>(4, 0.0f)));
}

TEST(CtcDPAlgorithm, MultipleSearchPicksPeaksAndMergesTouchingSpans) {
    // Keyword [0, 1] said twice.
    const Matrix m = peakFrames({-1, 0, 1, -1, -1, -1, 0, 0, 1, -1});
    const auto found = CtcDPAlgorithm::ctcWordSpotMultiple(m, {0, 1}, -5.0f, false, 3);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].startFrame, 1);
    EXPECT_EQ(found[0].endFrame, 3);
    EXPECT_EQ(found[1].startFrame, 7);  // the free start skips the weaker first copy of token 0
    EXPECT_EQ(found[1].endFrame, 9);
    EXPECT_NEAR(found[0].score, std::log(0.9f), 1e-5);  // two token frames / two tokens
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(m, {0, 1}, 0.0f, false, 3).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(m, {}, -100.0f, false, 3).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(peakFrames({0}), {0, 1}, -100.0f, false, 3).empty());  // T < N

    // A single wildcard scores 0 everywhere: one detection over the whole matrix.
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(m, {-1}, 0.0f, true, 3), (std::vector<Detection>{{0.0f, 0, 10}}));
    // Trailing blanks lower the curve but do not move the end of the detection.
    const auto single = CtcDPAlgorithm::ctcWordSpotMultiple(peakFrames({0, -1, -1, -1}), {0}, -100.0f, false, 3);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].endFrame, 1);
    // A curve that rises and stays flat to the last frame yields one detection there.
    const Matrix level(5, std::vector<float>{0.0f, std::log(0.5f), std::log(0.5f)});
    const auto flat = CtcDPAlgorithm::ctcWordSpotMultiple(level, {0}, -100.0f, false, 2);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0].endFrame, 5);
}

TEST(CtcDPAlgorithm, TouchingSpansMergeUnderTheHigherScore) {
    // Keyword [0, 1] said over frames 10–12 (token 1 held on frame 12) and again over 13–14: spans
    // [10, 13) and [13, 15) touch.
    auto said = [](float second) {
        Matrix m = peakFrames(std::vector<int>(20, -1), std::log(0.9f), std::log(0.02f));
        auto set = [&m](int t, int c, float v) { m[static_cast<std::size_t>(t)][static_cast<std::size_t>(c)] = v; };
        set(10, 3, std::log(0.02f)), set(10, 0, std::log(0.9f));
        set(11, 3, std::log(0.02f)), set(11, 1, std::log(0.9f));
        set(12, 3, std::log(0.02f)), set(12, 1, 0.0f);
        set(13, 3, std::log(0.02f)), set(13, 0, second);
        set(14, 3, std::log(0.02f)), set(14, 1, second);
        return m;
    };
    const float first = std::log(0.9f);
    const Matrix weaker = said(std::log(0.8f));
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(weaker, {0, 1}, -1.0f, false, 3),
              (std::vector<Detection>{{first, 10, 13}, {std::log(0.8f), 13, 15}}));
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(weaker, {0, 1}, -1.0f, true, 3), (std::vector<Detection>{{first, 10, 15}}));
    const Matrix stronger = said(0.0f);
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(stronger, {0, 1}, -1.0f, true, 3), (std::vector<Detection>{{0.0f, 13, 15}}));
}

TEST(CtcDPAlgorithm, RepeatedTokensNeedTheirBlankAndImpossibleIdsFindNothing) {
    // 5, 5 needs a blank between its copies: three frames at least.
    Matrix m(3, std::vector<float>(7, std::log(1.0f / 7)));
    const auto two = CtcDPAlgorithm::terminalStates(Matrix(m.begin(), m.begin() + 2), {5, 5}, 6);
    EXPECT_EQ(two.scores[2], CtcDPAlgorithm::NEG);
    const auto three = CtcDPAlgorithm::terminalStates(m, {5, 5}, 6);
    EXPECT_GT(three.scores[3], CtcDPAlgorithm::NEG);
    // An id beyond the rows, or negative, makes every path impossible.
    for (std::int64_t bad : {7, 100, -5})
        EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(m, {bad}, -1e30f, false, 6).empty()) << bad;
    // A blank id outside the rows contributes nothing per blank frame.
    const Matrix single = {{std::log(0.5f), std::log(0.5f)}, {std::log(0.5f), std::log(0.5f)}};
    EXPECT_NEAR(CtcDPAlgorithm::terminalStates(single, {0}, 99).scores[2], std::log(0.5f), 1e-6);
}

TEST(CtcDPAlgorithm, ConstrainedSearchWorksInMatrixFramesAndSaysImpossibleAsMinusInfinity) {
    const Matrix m = peakFrames({-1, -1, 0, 1, -1, -1, 0, 1});
    const auto inside = CtcDPAlgorithm::ctcWordSpotConstrained(m, {0, 1}, 5, 8, 3);
    EXPECT_EQ(inside.start, 6);
    EXPECT_EQ(inside.end, 8);
    EXPECT_NEAR(inside.score, std::log(0.9f), 1e-5);
    const auto shortWindow = CtcDPAlgorithm::ctcWordSpotConstrained(m, {0, 1}, 6, 7, 3);
    EXPECT_EQ(shortWindow.score, -scoreInfinity);
    EXPECT_EQ(shortWindow.start, 6);
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotConstrained(m, {}, 0, 8, 3).score, -scoreInfinity);
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotConstrained(m, {0}, 9, 20, 3).score, -scoreInfinity);
    // An alignment that cannot exist (the id is beyond every row) is −∞, never a finite score that
    // would beat a phrase scored −∞.
    const auto impossible = CtcDPAlgorithm::ctcWordSpotConstrained(m, {0, 42}, 0, 8, 3);
    EXPECT_EQ(impossible.score, -scoreInfinity);
    EXPECT_EQ(impossible.start, 0);
    EXPECT_EQ(impossible.end, 0);
    // Wildcards are not counted in the divisor.
    const auto wild = CtcDPAlgorithm::ctcWordSpotConstrained(m, {0, -1, 1}, 0, 8, 3);
    EXPECT_NEAR(wild.score, std::log(0.9f), 1e-5);
}

TEST(CtcDPAlgorithm, EqualFinalBlankAndLastSymbolReportTheSymbolsSpan) {
    // Two classes, blank 1, every value equal: the final blank and the token tie from frame 2 on.
    const Matrix m(4, std::vector<float>{0.0f, 0.0f});
    const auto terminal = CtcDPAlgorithm::terminalStates(m, {0}, 1);
    EXPECT_EQ(terminal.ends[4], 4);  // the token state (still emitting), not the blank's end
}
