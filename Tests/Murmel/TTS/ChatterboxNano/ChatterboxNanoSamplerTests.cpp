// The Chatterbox Nano capacities and the token sampler: the budgets of both buckets, and each sampling
// step (temperature, top-k ties, top-p, repetition penalty, the draw) against the formula computed here.
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoConstants.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoSampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace chatterbox_nano_sampler_tests {

using namespace murmel;
// The value the sampler writes for removed scores; the cases compare against it exactly.
constexpr float removedScore = -std::numeric_limits<float>::infinity();

TEST(ChatterboxNanoCapacityTest, BucketsBudgetsAndNames) {
    using enum ChatterboxNanoOutputCapacity;
    // Budget = bucket - prompt tokens - 3: 500 - 150 - 3 = 347 standard, 1000 - 150 - 3 = 847
    // extended.
    EXPECT_EQ(generationBudget(standard, 150), 347);
    EXPECT_EQ(generationBudget(extended, 150), 847);
    // 496 prompt tokens leave 1; from 497 on, the budget stays at 0 rather than going negative.
    EXPECT_EQ(generationBudget(standard, 496), 1);
    EXPECT_EQ(generationBudget(standard, 497), 0);
    EXPECT_EQ(generationBudget(standard, 700), 0);
    EXPECT_EQ(melFrameBucket(standard), 1000);
    EXPECT_EQ(melFrameBucket(extended), 2000);
    // Names are lowercase and matched exactly, so "Extended" and "" give no capacity.
    EXPECT_EQ(rawValue(extended), "extended");
    EXPECT_EQ(chatterboxNanoOutputCapacity("standard"), standard);
    EXPECT_EQ(chatterboxNanoOutputCapacity("extended"), extended);
    EXPECT_FALSE(chatterboxNanoOutputCapacity("Extended").has_value());
    EXPECT_FALSE(chatterboxNanoOutputCapacity("").has_value());
}

// The id the draw walk picks for scores `kept` (removed ones at -inf) and the unit value u.
std::int64_t nanoSamplerExpectedDraw(const std::vector<float>& kept, double u) {
    // Computed in double; a removed score never exceeds a number, so largest is the top kept
    // score.
    double largest = -INFINITY;
    for (const float s : kept) largest = std::max(largest, static_cast<double>(s));
    std::vector<double> p;
    double sum = 0;
    for (const float s : kept) {
        // Scores are shifted by the largest before exp, so the largest weighs 1 and -inf weighs 0.
        p.push_back(std::isinf(s) ? 0.0 : std::exp(s - largest));
        sum += p.back();
    }
    // u passes through float before it scales the sum. For example, weights {1, 1} with u = 0.25
    // give r = 0.5.
    double r = sum * static_cast<float>(u);
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Zero weights are skipped, so they can never be drawn.
        if (p[i] <= 0) continue;
        r -= p[i];
        // Continuing the example: r = 0.5 - 1 = -0.5 after id 0, so id 0 is drawn.
        if (r <= 0) return static_cast<std::int64_t>(i);
    }
    // -1 only when r stays above 0 after every weight.
    return -1;
}

TEST(ChatterboxNanoSamplerTest, EachStepFiltersAsTheFormulaSays) {
    struct Case {
        const char* name;
        std::vector<float> scores;
        std::vector<std::int64_t> generated;
        float temperature;
        std::int64_t topK;
        float topP;
        float penalty;
        std::vector<float> kept;  // the scores the draw sees
    };
    // Dividing by temperature 0.5 doubles each score, so `third` is 2.
    const float third = 1.0f / 0.5f;
    // In the penalty case, penalty 2 halves the generated positive score 2 to 1 and doubles the
    // negative -2 to -4. Id 2's 0 stays 0, id 3 was never generated, and repeats in `generated`
    // act only once.
    const Case cases[] = {
        {"plain softmax", {1, 2, 3, 0.5f}, {}, 1, 0, 1, 1, {1, 2, 3, 0.5f}},
        {"temperature", {1, 2, 3}, {}, 0.5f, 0, 1, 1, {1 * third, 2 * third, 3 * third}},
        {"topK keeps ties", {5, 1, 5, 3}, {}, 1, 1, 1, 1, {5, removedScore, 5, removedScore}},
        {"topK of 2 with a tie at the threshold", {4, 3, 3, 1}, {}, 1, 2, 1, 1, {4, 3, 3, removedScore}},
        {"topK at the score count", {1, 2}, {}, 1, 2, 1, 1, {1, 2}},
        // softmax of {ln 96, ln 2, ln 2}: the first alone has 0.96 >= 0.95
        {"topP keeps one", {std::log(96.0f), std::log(2.0f), std::log(2.0f)}, {}, 1, 0, 0.95f, 1,
         {std::log(96.0f), removedScore, removedScore}},
        // equal probabilities keep ascending index order: 0.25 + 0.25 reaches 0.5 at id 1
        {"topP stable order", {1, 1, 1, 1}, {}, 1, 0, 0.5f, 1, {1, 1, removedScore, removedScore}},
        {"penalty divides, multiplies, leaves 0", {2, -2, 0, 1}, {0, 1, 2, 0, 1}, 1, 0, 1, 2, {1, -4, 0, 1}},
        {"penalty skips removed scores", {5, 1, 4}, {1, 2}, 1, 1, 1, 2, {5, removedScore, removedScore}},
    };
    for (const Case& c : cases) {
        for (const std::uint64_t seed : {1ULL, 77ULL, 123456789ULL}) {
            std::vector<float> scores = c.scores;
            // rng and reference start equal; reference draws one unit value for the formula.
            SplitMix64 rng(seed);
            SplitMix64 reference(seed);
            // sample rewrites scores in place, so afterwards they are what the draw saw.
            const auto id = ChatterboxNanoSampler::sample(scores, c.generated, c.temperature, c.topK, c.topP, c.penalty, rng);
            for (std::size_t i = 0; i < scores.size(); ++i) EXPECT_FLOAT_EQ(scores[i], c.kept[i]) << c.name << " score " << i;
            EXPECT_EQ(id, nanoSamplerExpectedDraw(c.kept, reference.nextUnit())) << c.name << " seed " << seed;
            // Equal states mean sample drew exactly one unit value, as reference did.
            EXPECT_EQ(rng.state, reference.state) << c.name << ": exactly one draw";
        }
    }
}

TEST(ChatterboxNanoSamplerTest, OneSurvivorIsAlwaysDrawnAndNothingLeftGivesZero) {
    SplitMix64 rng(5);
    for (int i = 0; i < 50; ++i) {
        // Id 0 carries 0.96 of the weight and reaches top-p 0.95 alone, so every draw is 0.
        std::vector<float> scores = {std::log(96.0f), std::log(2.0f), std::log(2.0f)};
        EXPECT_EQ(ChatterboxNanoSampler::sample(scores, {}, 1, 0, 0.95f, 1, rng), 0);
    }
    std::vector<float> none = {removedScore, std::numeric_limits<float>::quiet_NaN()};
    const auto before = rng.state;
    // With no live score the result is 0, yet a unit value is still drawn.
    EXPECT_EQ(ChatterboxNanoSampler::sample(none, {}, 1, 0, 1, 1, rng), 0);
    EXPECT_NE(rng.state, before);
}

// The scores top-k and top-p keep, from the formula: scores below the topK-th largest number (NaN is no
// number) are removed; then, of the softmax (single precision, summed in ascending id order) taken in
// descending probability with ascending ids among equals, every score outside the shortest prefix whose
// running share reaches topP is removed.
std::vector<float> nanoSamplerFormulaKept(std::vector<float> scores, std::size_t topK, float topP) {
    // NaN does not count as a number here but -inf does, so topK counts removed scores too.
    std::vector<float> numbers;
    for (const float s : scores) {
        if (!std::isnan(s)) numbers.push_back(s);
    }
    // Top-k acts only when topK is below the count of numbers; topK 1000 over fewer numbers
    // removes nothing.
    if (topK < numbers.size()) {
        std::sort(numbers.begin(), numbers.end(), std::greater<float>());
        const float threshold = numbers[topK - 1];
        for (float& s : scores) {
            // Only scores strictly below the threshold are removed. Ties with the topK-th are
            // kept, and NaN, never below anything, stays NaN.
            if (s < threshold) s = removedScore;
        }
    }
    if (topP >= 1.0f) return scores;
    // Live scores are those that are neither NaN nor removed.
    const auto live = [](float s) { return !std::isnan(s) && s != removedScore; };
    float largest = removedScore;
    for (const float s : scores) {
        if (live(s)) largest = std::max(largest, s);
    }
    std::vector<float> weight(scores.size(), 0.0f);
    float sum = 0.0f;
    // Weights are float and summed in ascending id order.
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (!live(scores[i])) continue;
        weight[i] = std::exp(scores[i] - largest);
        sum += weight[i];
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // Weights that underflow to 0 take no rank.
        if (weight[i] > 0.0f) order.push_back(i);
    }
    // The sort is stable, so equal weights keep ascending id order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight[a] > weight[b]; });
    float cumulative = 0.0f;
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        cumulative += weight[order[rank]] / sum;
        // For example, with four equal scores and topP 0.5 the running shares are 0.25, then 0.5,
        // so ranks 0 and 1 (ids 0 and 1) stay.
        if (cumulative < topP) continue;
        std::vector<bool> kept(scores.size(), false);
        for (std::size_t r = 0; r <= rank; ++r) kept[order[r]] = true;
        for (std::size_t i = 0; i < scores.size(); ++i) {
            // Only live scores are removed; NaN stays NaN.
            if (live(scores[i]) && !kept[i]) scores[i] = removedScore;
        }
        break;
    }
    // Also reached when the running share never reaches topP; then top-p removes nothing.
    return scores;
}

TEST(ChatterboxNanoSamplerTest, AFullRowOfScoresKeepsWhatTheFormulaKeeps) {
    constexpr std::size_t count = ChatterboxNanoConstants::outputVocabSize;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Distinct spread scores, and the same in quarter steps, so that many tie at every threshold.
    std::vector<float> distinct(count);
    // A fixed xorshift seed makes the row the same on every run.
    std::uint64_t h = 0x2545F4914F6CDD1DULL;
    for (float& s : distinct) {
        h ^= h << 13;
        h ^= h >> 7;
        h ^= h << 17;
        // The top 53 bits become a unit value, scaled to [-12, 12).
        s = static_cast<float>(static_cast<double>(h >> 11) * 0x1.0p-53 * 24.0 - 12.0);
    }
    std::vector<float> spread(count);
    // Rounding to quarter steps makes many scores tie.
    for (std::size_t i = 0; i < count; ++i) spread[i] = std::round(distinct[i] * 4.0f) / 4.0f;
    std::vector<float> mixed = spread;  // NaN, removed scores and zeros of both signs among them
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 7 == 3) mixed[i] = nan;
        if (i % 11 == 5) mixed[i] = removedScore;
        // Applied last, so a zero overrides a NaN or -inf at the same index; its sign follows the
        // parity of i.
        if (i % 13 == 1) mixed[i] = i % 2 == 0 ? 0.0f : -0.0f;
    }
    std::vector<float> fewNumbers(count, nan);  // fewer numbers than topK: top-k removes nothing
    for (std::size_t i = 0; i < count; i += 13) fewNumbers[i] = spread[i];
    std::vector<float> negative(count);
    // Every score is at or below -1.
    for (std::size_t i = 0; i < count; ++i) negative[i] = -std::abs(spread[i]) - 1.0f;
    struct Case {
        const char* name;
        // Held by reference; the vectors outlive the loop.
        const std::vector<float>& scores;
        std::size_t topK;
        float topP;
    };
    const Case cases[] = {
        {"distinct, the engine's settings", distinct, 1000, 0.95f},
        {"distinct, top-k alone", distinct, 1000, 1.0f},
        {"distinct, the largest alone", distinct, 1, 1.0f},
        {"ties, the engine's settings", spread, 1000, 0.95f},
        {"NaN, removed and signed zeros", mixed, 1000, 0.9f},
        {"fewer numbers than top-k", fewNumbers, 1000, 0.95f},
        {"all negative", negative, 3000, 0.5f},
    };
    for (const Case& c : cases) {
        std::vector<float> scores = c.scores;
        SplitMix64 rng(9);
        // Temperature 1 and penalty 1 leave the scores to top-k and top-p alone.
        const auto id = ChatterboxNanoSampler::sample(scores, {}, 1, static_cast<std::int64_t>(c.topK), c.topP, 1, rng);
        const auto expected = nanoSamplerFormulaKept(c.scores, c.topK, c.topP);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // NaN never equals itself, so it is matched by being NaN.
            const bool same = std::isnan(expected[i]) ? std::isnan(scores[i]) : scores[i] == expected[i];
            // Only the first three differences are reported, but all are counted.
            if (!same && differing++ < 3) ADD_FAILURE() << c.name << ": score " << i << " is " << scores[i] << ", the formula keeps " << expected[i];
        }
        EXPECT_EQ(differing, 0u) << c.name;
        ASSERT_TRUE(id >= 0 && static_cast<std::size_t>(id) < count) << c.name;
        // The drawn id must be one the formula keeps live.
        EXPECT_FALSE(std::isnan(expected[static_cast<std::size_t>(id)]) || expected[static_cast<std::size_t>(id)] == removedScore)
            << c.name << ": drew the removed id " << id;
    }
}

TEST(ChatterboxNanoSamplerTest, DrawsFollowTheSoftmaxOverManySeeds) {
    const std::vector<float> scores = {0.0f, 1.0f, 2.0f};
    // Softmax of 0, 1, 2 over the total 11.107 gives about 0.090, 0.245 and 0.665 of the draws.
    const double total = 1 + std::exp(1.0) + std::exp(2.0);
    int counts[3] = {0, 0, 0};
    SplitMix64 rng(2024);
    constexpr int draws = 20000;
    for (int i = 0; i < draws; ++i) {
        // sample rewrites its scores, so each draw starts from a fresh copy.
        std::vector<float> copy = scores;
        ++counts[ChatterboxNanoSampler::sample(copy, {}, 1, 0, 1, 1, rng)];
    }
    // 0.015 is at least four and a half standard deviations of each share over 20000 draws; for
    // the 0.665 share, one deviation is about 0.0033.
    for (int id = 0; id < 3; ++id) EXPECT_NEAR(counts[id] / double(draws), std::exp(double(id)) / total, 0.015) << id;
}

}  // namespace chatterbox_nano_sampler_tests
