// The Chatterbox Nano capacities and the token sampler: the budgets of both buckets, and each sampling
// step (temperature, top-k ties, top-p, repetition penalty, the draw) against the formula computed here.
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoConstants.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoSampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace chatterbox_nano_sampler_tests {

using namespace murmel;
constexpr float removedScore = -std::numeric_limits<float>::infinity();

TEST(ChatterboxNanoCapacityTest, BucketsBudgetsAndNames) {
    using enum ChatterboxNanoOutputCapacity;
    EXPECT_EQ(generationBudget(standard, 150), 347);
    EXPECT_EQ(generationBudget(extended, 150), 847);
    EXPECT_EQ(generationBudget(standard, 496), 1);
    EXPECT_EQ(generationBudget(standard, 497), 0);
    EXPECT_EQ(generationBudget(standard, 700), 0);
    EXPECT_EQ(melFrameBucket(standard), 1000);
    EXPECT_EQ(melFrameBucket(extended), 2000);
    EXPECT_EQ(rawValue(extended), "extended");
    EXPECT_EQ(chatterboxNanoOutputCapacity("standard"), standard);
    EXPECT_EQ(chatterboxNanoOutputCapacity("extended"), extended);
    EXPECT_FALSE(chatterboxNanoOutputCapacity("Extended").has_value());
    EXPECT_FALSE(chatterboxNanoOutputCapacity("").has_value());
}

// The id the draw walk picks for scores `kept` (removed ones at -inf) and the unit value u.
std::int64_t nanoSamplerExpectedDraw(const std::vector<float>& kept, double u) {
    double largest = -INFINITY;
    for (const float s : kept) largest = std::max(largest, static_cast<double>(s));
    std::vector<double> p;
    double sum = 0;
    for (const float s : kept) {
        p.push_back(std::isinf(s) ? 0.0 : std::exp(s - largest));
        sum += p.back();
    }
    double r = sum * static_cast<float>(u);
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] <= 0) continue;
        r -= p[i];
        if (r <= 0) return static_cast<std::int64_t>(i);
    }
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
    const float third = 1.0f / 0.5f;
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
            SplitMix64 rng(seed);
            SplitMix64 reference(seed);
            const auto id = ChatterboxNanoSampler::sample(scores, c.generated, c.temperature, c.topK, c.topP, c.penalty, rng);
            for (std::size_t i = 0; i < scores.size(); ++i) EXPECT_FLOAT_EQ(scores[i], c.kept[i]) << c.name << " score " << i;
            EXPECT_EQ(id, nanoSamplerExpectedDraw(c.kept, reference.nextUnit())) << c.name << " seed " << seed;
            EXPECT_EQ(rng.state, reference.state) << c.name << ": exactly one draw";
        }
    }
}

TEST(ChatterboxNanoSamplerTest, OneSurvivorIsAlwaysDrawnAndNothingLeftGivesZero) {
    SplitMix64 rng(5);
    for (int i = 0; i < 50; ++i) {
        std::vector<float> scores = {std::log(96.0f), std::log(2.0f), std::log(2.0f)};
        EXPECT_EQ(ChatterboxNanoSampler::sample(scores, {}, 1, 0, 0.95f, 1, rng), 0);
    }
    std::vector<float> none = {removedScore, std::numeric_limits<float>::quiet_NaN()};
    const auto before = rng.state;
    EXPECT_EQ(ChatterboxNanoSampler::sample(none, {}, 1, 0, 1, 1, rng), 0);
    EXPECT_NE(rng.state, before);
}

TEST(ChatterboxNanoSamplerTest, DrawsFollowTheSoftmaxOverManySeeds) {
    const std::vector<float> scores = {0.0f, 1.0f, 2.0f};
    const double total = 1 + std::exp(1.0) + std::exp(2.0);
    int counts[3] = {0, 0, 0};
    SplitMix64 rng(2024);
    constexpr int draws = 20000;
    for (int i = 0; i < draws; ++i) {
        std::vector<float> copy = scores;
        ++counts[ChatterboxNanoSampler::sample(copy, {}, 1, 0, 1, 1, rng)];
    }
    for (int id = 0; id < 3; ++id) EXPECT_NEAR(counts[id] / double(draws), std::exp(double(id)) / total, 0.015) << id;
}

}  // namespace chatterbox_nano_sampler_tests
