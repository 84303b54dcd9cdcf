/*
 * Checks the CTC keyword spotter on hand-built log-probability matrices and small multi-arrays. It
 * covers term detection with frame and time bounds, scores and length rules, and the relaxation of
 * a caller's minimum score for long token sequences. It also covers the overlapping window plan
 * over long audio, trimming a window's frames to the samples it held, and probability-domain
 * averaging of overlapping frames. Log-softmax rows are built from model outputs of either layout,
 * with temperature and blank bias, and audio is zero-padded into input arrays. Helpers build
 * blank-dominated frames and a vocabulary with fixed settings, so each test varies one thing.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Platform/ML/Float16.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using murmel::CtcKeywordSpotter;
using murmel::CustomVocabularyContext;
using murmel::CustomVocabularyTerm;
using Matrix = CtcKeywordSpotter::Matrix;
using Ids = std::vector<std::int64_t>;

namespace {

// Negated, this stands for the log of a zero probability in the averaging test.
constexpr float spotterInf = std::numeric_limits<float>::infinity();

// Blank-dominant frames over 6 classes (blank 5) with the given token peaks (−1: blank).
Matrix spotterFrames(const std::vector<int>& peaks) {
    Matrix m;
    for (int p : peaks) {
        // With 6 classes each row is a true distribution, 5 × 0.02 + 0.9 = 1.0, so these logs need
        // no normalising.
        std::vector<float> row(6, std::log(0.02f));
        // A negative peak selects column 5, the blank; any other value is used unchecked as the
        // class index, so it must be below 6.
        row[p < 0 ? 5 : static_cast<std::size_t>(p)] = std::log(0.9f);
        m.push_back(row);
    }
    return m;
}

// Only the minimum term length varies between tests; the four numbers before it are the same
// everywhere, and the model-set tests pass the same values.
CustomVocabularyContext vocabulary(std::vector<CustomVocabularyTerm> terms, std::int64_t minTermLength = 3) {
    return CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, minTermLength);
}

// The CTC ids, given second, go into the constructor's last slot and the plain ids into the one
// before it; std::nullopt for ctc lets the term fall back on ids, while an empty list does not.
CustomVocabularyTerm term(const std::string& text, std::optional<Ids> ctc, std::optional<Ids> ids = std::nullopt) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::move(ids), std::move(ctc));
}

}  // namespace

TEST(CtcKeywordSpotter, SpotsTermsFromAMatrixWithTimesAndLengthRules) {
    // The second argument is what the model-set tests fill with models.vocabulary.size(); 5 here
    // is also the blank column of spotterFrames. The defaults are 15 s windows at 16 kHz (240000
    // samples) overlapping by 2 s (32000 samples).
    const CtcKeywordSpotter spotter(murmel::CtcModels{}, 5);
    EXPECT_EQ(spotter.sampleRate, 16000);
    EXPECT_EQ(spotter.maxModelSamples, 240000);
    EXPECT_EQ(spotter.chunkOverlapSamples, 32000);
    EXPECT_FLOAT_EQ(spotter.temperature, 1.0f);
    EXPECT_FLOAT_EQ(spotter.blankBias, 0.0f);
    EXPECT_FALSE(spotter.debugMode);

    // Thirty blank frames, with the word copied over frames 10 to 13: token 0, token 1, a blank,
    // token 2.
    Matrix m = spotterFrames(std::vector<int>(30, -1));
    const Matrix word = spotterFrames({0, 1, -1, 2});
    std::copy(word.begin(), word.end(), m.begin() + 10);
    // A frame duration of 0.08 s turns frames into times, e.g. 10 × 0.08 = 0.8 s; std::nullopt
    // leaves the spotter's own minimum score in force.
    const auto result = spotter.spotKeywordsFromLogProbs(m, 0.08,
        vocabulary({term("Kube", Ids{0, 1, 2}), term("Kub", std::nullopt, Ids{0, 1}), term("empty", Ids{}, Ids{0, 1}),
                    term("ab", Ids{0, 1}), term("e\u0301te\u0301", Ids{3}), term("none", std::nullopt)}),
        std::nullopt);
    EXPECT_EQ(result.totalFrames, 30);
    // The input matrix comes back unchanged alongside the detections.
    EXPECT_EQ(result.logProbs, m);
    ASSERT_GE(result.detections.size(), 2u);
    const auto& kube = result.detections[0];
    EXPECT_EQ(kube.term.text, "Kube");
    EXPECT_EQ(kube.startFrame, 10);
    // endFrame is one past the word's last frame (13), so the span is 10 ..< 14.
    EXPECT_EQ(kube.endFrame, 14);
    EXPECT_DOUBLE_EQ(kube.startTime, 10 * 0.08);
    EXPECT_DOUBLE_EQ(kube.endTime, 14 * 0.08);
    EXPECT_EQ(kube.totalFrames, 30);
    // The sum is divided by the 3 tokens, not the 4 frames: 4 × log 0.9 ≈ −0.421, so the score is
    // ≈ −0.140.
    EXPECT_NEAR(kube.score, (3 * std::log(0.9f) + std::log(0.9f)) / 3, 1e-5);  // the blank between adds its log-probability
    // tokenIds serve when ctcTokenIds are absent, never when they are empty; "ab" is shorter than 3
    // characters, while "été" written with combining accents (3 characters, 5 scalars) is long enough.
    EXPECT_EQ(result.detections[1].term.text, "Kub");
    // Token 3 never peaks; the term is still found because a single token at log 0.02 ≈ −3.9 stays
    // above the default minimum score.
    EXPECT_TRUE(std::any_of(result.detections.begin(), result.detections.end(),
                            [](const auto& d) { return d.term.text == "e\u0301te\u0301"; }));
    for (const auto& d : result.detections) {
        EXPECT_NE(d.term.text, "empty");
        EXPECT_NE(d.term.text, "ab");
        EXPECT_NE(d.term.text, "none");
    }
    // An empty matrix gives no detections rather than failing.
    EXPECT_TRUE(spotter.spotKeywordsFromLogProbs({}, 0.08, vocabulary({term("Kube", Ids{0})}), std::nullopt).detections.empty());
}

TEST(CtcKeywordSpotter, AGivenMinimumScoreIsRelaxedForLongTerms) {
    const CtcKeywordSpotter spotter(murmel::CtcModels{}, 5);
    // Ten tokens, each at log(0.02) ≈ −3.9 on average: the default −15 finds them; a given −1 is
    // relaxed by 7 for ten tokens (to −8) and finds them; −1 for three tokens stays −1 and does not.
    std::vector<int> peaks(12, -1);
    Matrix m = spotterFrames(peaks);
    const Ids tokens{0, 1, 2, 3, 4, 0, 1, 2, 3, 4};
    const auto withDefault = spotter.spotKeywordsFromLogProbs(m, 0.04, vocabulary({term("long term", tokens)}), std::nullopt);
    EXPECT_FALSE(withDefault.detections.empty());
    const auto relaxed = spotter.spotKeywordsFromLogProbs(m, 0.04, vocabulary({term("long term", tokens)}), -1.0f);
    EXPECT_FALSE(relaxed.detections.empty());
    // keywordDetections yields the same detections as the full result, without the matrix and
    // frame count around them.
    const auto alone = spotter.keywordDetections(m, 0.04, vocabulary({term("long term", tokens)}), -1.0f);
    ASSERT_EQ(alone.size(), relaxed.detections.size());
    EXPECT_EQ(alone.front().score, relaxed.detections.front().score);
    EXPECT_EQ(alone.front().startFrame, relaxed.detections.front().startFrame);
    // With only three tokens the given −1 is not relaxed, and no window of these blank-dominated
    // frames reaches it.
    const auto strict = spotter.spotKeywordsFromLogProbs(m, 0.04, vocabulary({term("short", Ids{0, 1, 2})}), -1.0f);
    EXPECT_TRUE(strict.detections.empty());
    // A threshold just above what the long term scores: relaxed by 7 it still fails.
    const float score = relaxed.detections.front().score;
    EXPECT_TRUE(spotter.spotKeywordsFromLogProbs(m, 0.04, vocabulary({term("long term", tokens)}), score + 7.0f + 0.01f)
                    .detections.empty());
    EXPECT_FALSE(spotter.spotKeywordsFromLogProbs(m, 0.04, vocabulary({term("long term", tokens)}), score + 7.0f - 0.01f)
                     .detections.empty());
}

TEST(CtcKeywordSpotter, WindowPlanAndTrimming) {
    const CtcKeywordSpotter spotter(murmel::CtcModels{}, 5);
    using Plan = std::vector<std::pair<std::size_t, std::size_t>>;
    // Windows start every 240000 − 32000 = 208000 samples, at 0, 208000 and 416000; the last one
    // is cut at the audio's end.
    EXPECT_EQ(spotter.chunkPlan(500000), (Plan{{0, 240000}, {208000, 448000}, {416000, 500000}}));
    // One sample past a full window already opens a second window, which still starts at 208000.
    EXPECT_EQ(spotter.chunkPlan(240001), (Plan{{0, 240000}, {208000, 240001}}));
    // Exactly one window's worth gives a single window with no overlap.
    EXPECT_EQ(spotter.chunkPlan(240000), (Plan{{0, 240000}}));

    // 188 single-value frames stand for the output of one full 240000-sample window, about 1276.6
    // samples per frame.
    const Matrix full(188, std::vector<float>{0.0f});
    EXPECT_EQ(spotter.trimLogProbs(full, 16000).size(), 13u);  // ⌈16000 / (240000 / 188)⌉
    EXPECT_EQ(spotter.trimLogProbs(full, 240000).size(), 188u);
    // Rounding up keeps at least one frame for a single sample, and for zero samples too.
    EXPECT_EQ(spotter.trimLogProbs(full, 1).size(), 1u);
    EXPECT_EQ(spotter.trimLogProbs(full, 0).size(), 1u);
    // An empty matrix stays empty whatever the sample count.
    EXPECT_TRUE(spotter.trimLogProbs({}, 100).empty());
}

TEST(CtcKeywordSpotter, OverlappingFramesAverageInTheProbabilityDomain) {
    std::vector<float> a = {std::log(0.2f), -spotterInf, std::log(0.5f), 7.0f};
    // Values are averaged as probabilities, not as logs: (0.2 + 0.6) / 2 = 0.4.
    CtcKeywordSpotter::averageInto(a, {std::log(0.6f), -spotterInf, std::log(0.5f)});
    EXPECT_NEAR(a[0], std::log(0.4f), 1e-6);
    // Two zero probabilities average to zero, so −inf stays −inf.
    EXPECT_EQ(a[1], -spotterInf);
    EXPECT_NEAR(a[2], std::log(0.5f), 1e-6);
    EXPECT_EQ(a[3], 7.0f);  // beyond the shorter row: unchanged
}

TEST(CtcKeywordSpotter, LogProbsFromHeadOutputsOfEitherLayoutAndType) {
    // Logits for T = 2 frames and V = 3 classes.
    const float logits[2][3] = {{1.0f, 2.0f, 0.5f}, {-1.0f, 0.0f, 3.0f}};
    // Reference log-softmax in double: each logit over the temperature, minus the log of the sum
    // of their exponentials.
    auto expectRow = [&](const std::vector<float>& row, int t, float temperature) {
        double sum = 0;
        for (float v : logits[t]) sum += std::exp(static_cast<double>(v) / temperature);
        for (int v = 0; v < 3; ++v) EXPECT_NEAR(row[static_cast<std::size_t>(v)], logits[t][v] / temperature - std::log(sum), 1e-3);
    };
    // The same logits in three containers: [1, T, V] half precision, [1, V, 1, T] single precision
    // with classes before time, and [1, T, V] double precision.
    auto rank3 = platform::MLMultiArray::make({1, 2, 3}, platform::MLMultiArrayDataType::float16);
    auto rank4 = platform::MLMultiArray::make({1, 3, 1, 2}, platform::MLMultiArrayDataType::float32);
    auto rank3Double = platform::MLMultiArray::make({1, 2, 3}, platform::MLMultiArrayDataType::float64);
    for (int t = 0; t < 2; ++t)
        for (int v = 0; v < 3; ++v) {
            // Every logit here is exact in float16, so the 1e-3 tolerance only absorbs the
            // arithmetic.
            rank3->setValueAt({0, t, v}, logits[t][v]);
            rank4->setValueAt({0, v, 0, t}, logits[t][v]);
            rank3Double->setValueAt({0, t, v}, logits[t][v]);
        }
    for (const auto* array : {rank3.get(), rank4.get(), rank3Double.get()}) {
        // Temperature 2 halves each logit before normalising; the last argument, 2, is the column
        // the blank bias acts on, V − 1.
        const auto rows = CtcKeywordSpotter::makeLogProbs(*array, 2.0f, 0.0f, 2);
        ASSERT_EQ(rows.size(), 2u);
        for (int t = 0; t < 2; ++t) expectRow(rows[static_cast<std::size_t>(t)], t, 2.0f);
    }
    // The blank bias is taken off column 2 after normalising: only that column drops, by exactly
    // 0.5, and column 1 stays bit-for-bit the same.
    const auto biased = CtcKeywordSpotter::makeLogProbs(*rank4, 1.0f, 0.5f, 2);
    const auto plain = CtcKeywordSpotter::makeLogProbs(*rank4, 1.0f, 0.0f, 2);
    EXPECT_FLOAT_EQ(biased[0][2], plain[0][2] - 0.5f);
    EXPECT_EQ(biased[0][1], plain[0][1]);
    // Log-probabilities stay as they are at temperature 1.
    const auto again = CtcKeywordSpotter::applyLogSoftmax(plain, 2, 1.0f, 0.0f);
    for (int t = 0; t < 2; ++t)
        for (int v = 0; v < 3; ++v) EXPECT_NEAR(again[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)], plain[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)], 1e-6);
    // An empty row passes through as an empty row.
    EXPECT_TRUE(CtcKeywordSpotter::applyLogSoftmax({{}}, 2, 1.0f, 0.0f)[0].empty());

    // Rank 2 fits neither accepted layout and raises an ASRError whose message names the shape.
    const auto rank2 = platform::MLMultiArray::make({2, 3}, platform::MLMultiArrayDataType::float32);
    try {
        CtcKeywordSpotter::makeLogProbs(*rank2, 1.0f, 0.0f, 2);
        ADD_FAILURE();
    } catch (const murmel::ASRError& error) {
        EXPECT_EQ(error.message(), "Unexpected CTC output rank: [2, 3]");
    }
    // Zero frames give an empty result, not an error.
    EXPECT_TRUE(CtcKeywordSpotter::makeLogProbs(*platform::MLMultiArray::make({1, 0, 3}, platform::MLMultiArrayDataType::float32), 1, 0, 2).empty());
}

TEST(CtcKeywordSpotter, PaddedAudioArrayTakesTheModelsRankAndType) {
    const std::vector<float> samples = {0.5f, -0.25f, 1.0f};
    // The arguments are source pointer, count, target length, rank and element type; the second
    // value returned counts the samples copied.
    const auto [flat, copied] = CtcKeywordSpotter::makePaddedAudioArray(samples.data(), samples.size(), 5, 1,
                                                                       platform::MLMultiArrayDataType::float32);
    EXPECT_EQ(copied, 3);
    EXPECT_EQ(flat->shape(), (platform::MLMultiArray::Shape{5}));
    // Three samples into length 5: the last two slots are zero padding.
    EXPECT_EQ(flat->floatValues(), (std::vector<float>{0.5f, -0.25f, 1.0f, 0.0f, 0.0f}));
    // A length of 2 drops the third sample; rank 2 puts a leading dimension of 1 in front.
    const auto [half, cut] = CtcKeywordSpotter::makePaddedAudioArray(samples.data(), samples.size(), 2, 2,
                                                                    platform::MLMultiArrayDataType::float16);
    EXPECT_EQ(cut, 2);
    EXPECT_EQ(half->shape(), (platform::MLMultiArray::Shape{1, 2}));
    // Both kept values are exact in float16, so they read back unchanged.
    EXPECT_EQ(half->floatValues(), (std::vector<float>{0.5f, -0.25f}));
}
