// The StyleTTS2 chain on the tiny ONNX stages: its audio for a seed against the NumPy reference of the same
// graphs and glue (padding, noise, blend, durations, alignment, shift, tail trim), across the default
// token axis and the buckets, and its refusals in the order the chain meets them.
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Synthesizer.hpp"
#include "Murmel/TTS/StyleTTS2/TinyStyleTTS2.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Support/PredictionTap.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <tuple>

namespace styletts2_pipeline_tests {

using namespace murmel;
namespace fs = std::filesystem;

// A models root whose "styletts2" folder holds every bundle of the tiny chain, and a store loaded from it
// with no hub to reach (a fetch would fail the test).
class StyleTTS2Pipeline : public ::testing::Test {
protected:
    // Turns on offline mode first, so any hub fetch fails instead of reaching the network. Then it
    // skips the test when the tiny models cannot be generated, writes every bundle under root's
    // "styletts2" folder, and loads a CPU-only store from it once for every test that uses
    // `store`.
    void SetUp() override {
        HFClient::setOfflineMode(true);  // restored by `offline`
        std::string whyNot;
        const auto folder = tinystyletts2::generated(whyNot);
        if (!folder) GTEST_SKIP() << whyNot;
        tiny = *folder;
        tinystyletts2::writeBundles(tiny, root.path() / "styletts2", true);
        store = std::make_shared<StyleTTS2ModelStore>(root.path(), platform::MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
    }

    // Draws 80 × frames values from a normal distribution with mean -1 and spread 0.8, seeded so
    // that one seed always gives the same mel. For example, 4 frames give 320 values, the count
    // the NaN refusal below reports.
    static std::vector<float> mel(std::int64_t frames, unsigned seed) {
        std::mt19937 random(seed);
        std::normal_distribution<float> normal(-1.0f, 0.8f);
        std::vector<float> values(static_cast<std::size_t>(80 * frames));
        for (auto& v : values) v = normal(random);
        return values;
    }

    // The first id is always 0 (the pad), followed by uniform draws in 1..176 until `count` ids
    // exist. So `count` 1 gives just {0}, and even `count` 0 still returns one id.
    static std::vector<std::int32_t> ids(std::size_t count, unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::int32_t> symbol(1, 176);
        std::vector<std::int32_t> values{0};
        while (values.size() < count) values.push_back(symbol(random));
        return values;
    }

    testsupport::HubTestEnvironment offline;  // offline mode: any request fails
    testsupport::TemporaryDirectory root;
    testsupport::TemporaryDirectory scratch;
    fs::path tiny;
    std::shared_ptr<StyleTTS2ModelStore> store;
};

// Each case feeds one seeded draw to both the reference and the synthesizer, then compares audio
// length and values. The token counts cover the default 57-token axis and its last fitting size
// (57), plus sizes that need the 64 and 256 buckets.
TEST_F(StyleTTS2Pipeline, AudioForASeedEqualsTheReferenceOnEveryTokenAxis) {
    StyleTTS2Synthesizer synthesizer(store);
    struct Case {
        std::string label;
        std::size_t tokens;
        std::int64_t frames;
        float alpha, beta;
        std::uint64_t seed;
    };
    const std::vector<Case> cases{
        {"10 ids on the 57-token models", 10, 12, 0.3f, 0.7f, 0},
        {"the pad alone", 1, 3, 0.3f, 0.7f, 7},
        {"57 ids, the last default", 57, 40, 1.0f, 0.0f, 1},
        {"58 ids, bucket 64", 58, 9, 0.0f, 1.0f, 42},
        {"130 ids, bucket 256", 130, 21, 0.5f, 0.25f, 0xDEADBEEFCAFEBABEULL},
    };
    // Shared across cases and bumped on every attempt, so no two draws reuse a seed. Within one
    // attempt, the ids and the mel use the same seed.
    unsigned variant = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<tinystyletts2::Reference> expected;
        std::vector<std::int32_t> tokenIds;
        std::vector<float> referenceMel;
        // A draw whose durations sit at a class boundary is refused by the reference: take the next one.
        for (int attempt = 0; attempt < 5 && !expected; ++attempt) {
            tokenIds = ids(c.tokens, ++variant);
            referenceMel = mel(c.frames, variant);
            expected = tinystyletts2::reference(tiny, scratch.path(), tokenIds, referenceMel, c.frames, c.alpha, c.beta, c.seed);
        }
        ASSERT_TRUE(expected) << "the reference refused every draw";
        const auto samples = synthesizer.synthesize(tokenIds, referenceMel, c.frames, c.alpha, c.beta, c.seed);

        // Expected length comes from the reference's durations: 300 samples per frame, minus a
        // 50-sample tail. For example, durations summing to 12 frames give 3550 samples.
        std::int64_t frames = 0;
        for (const auto d : expected->durations) frames += d;
        EXPECT_EQ(samples.size(), static_cast<std::size_t>(300 * frames - 50)) << "300 samples a frame, less the tail";
        ASSERT_EQ(samples.size(), expected->audio.size());
        // `scale` must exceed 0.1 so that near-silent audio cannot pass trivially. The worst
        // sample difference is then bounded relative to that scale, at 1e-4.
        const auto d = tinystyletts2::deviation(samples, expected->audio);
        ASSERT_GT(d.scale, 0.1);
        EXPECT_LE(d.worst, 1e-4 * d.scale);
    }
}

// Repeating seed 0 must give identical audio. Seed 0xDEADBEEFCAFEBABE must also match seed 0,
// because zero is replaced by that value. A different seed such as 2 must change the audio.
TEST_F(StyleTTS2Pipeline, TheSeedFixesTheNoiseAndZeroStandsForItsReplacement) {
    StyleTTS2Synthesizer synthesizer(store);
    const auto tokenIds = ids(12, 3);
    const auto referenceMel = mel(8, 3);
    const auto zero = synthesizer.synthesize(tokenIds, referenceMel, 8, 0.3f, 0.7f, 0);
    EXPECT_EQ(synthesizer.synthesize(tokenIds, referenceMel, 8, 0.3f, 0.7f, 0), zero);
    EXPECT_EQ(synthesizer.synthesize(tokenIds, referenceMel, 8, 0.3f, 0.7f, 0xDEADBEEFCAFEBABEULL), zero);
    EXPECT_NE(synthesizer.synthesize(tokenIds, referenceMel, 8, 0.3f, 0.7f, 2), zero);
}

// The tap counts model predictions across every refusal below. A final count of 0 shows that each
// bad input is rejected before the first stage runs. The cases follow the order in which the chain
// checks its inputs.
TEST_F(StyleTTS2Pipeline, RefusalsComeBeforeAnyModelRuns) {
    StyleTTS2Synthesizer synthesizer(store);
    testsupport::PredictionTap tap;
    const auto referenceMel = mel(4, 1);
    struct Case {
        std::string label;
        std::vector<std::int32_t> tokens;
        std::vector<float> mel;
        std::int64_t frames;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no ids", {}, referenceMel, 4, "StyleTTS2 tokens tensor shape mismatch: expected [1, N] with N ≥ 1, got [1, 0]"},
        {"a mel one value short", {0, 5}, std::vector<float>(referenceMel.begin(), referenceMel.end() - 1), 4,
         "StyleTTS2 ref_encoder.mel tensor shape mismatch: expected 80 × 4 values with at least 1 frame, got 319 values"},
        {"a mel of no frame", {0, 5}, {}, 0,
         "StyleTTS2 ref_encoder.mel tensor shape mismatch: expected 80 × 0 values with at least 1 frame, got 0 values"},
        {"257 ids", ids(257, 1), referenceMel, 4, "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256)."},
        // 80 × 2^61 wraps to 0 in 64-bit arithmetic: an empty mel must not pass as that many frames.
        {"an empty mel said to hold 2^61 frames", {0, 5}, {}, std::int64_t{1} << 61,
         "StyleTTS2 ref_encoder.mel tensor shape mismatch: expected 80 × 2305843009213693952 values with at least 1 frame, got 0 values"},
        // The embedding would read a negative id as another symbol, counted from the table's end.
        {"a negative id", {0, -3, 5}, referenceMel, 4, "StyleTTS2 invalid argument tokenIds: id -3 at 1 is negative"},
        {"a mel value that is no number", {0, 5}, [&] {
             // Index 7 of the 80 × 4 = 320 values becomes NaN, and the message names both that
             // index and the total.
             auto bad = referenceMel;
             bad[7] = std::numeric_limits<float>::quiet_NaN();
             return bad;
         }(), 4, "StyleTTS2 invalid argument referenceMel: holds nan at 7 of 320 values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            synthesizer.synthesize(c.tokens, c.mel, c.frames, 0.3f, 0.7f, 0);
            ADD_FAILURE() << "accepted";
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // Weights that are not finite made every sample NaN; any finite one blends or extrapolates.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A NaN alpha and a -inf beta are each refused with `invalidArgument`, and the message names
    // the weight that failed.
    for (const auto& [alpha, beta, message] : {std::tuple{nan, 0.7f, "alpha: must be finite, got nan"},
                                               std::tuple{0.3f, -inf, "beta: must be finite, got -inf"}}) {
        try {
            synthesizer.synthesize({0, 5}, referenceMel, 4, alpha, beta, 0);
            ADD_FAILURE() << message;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.code(), StyleTTS2Error::Code::invalidArgument);
            EXPECT_EQ(std::string(error.what()), std::string("StyleTTS2 invalid argument ") + message);
        }
    }
    // Zero predictions covers both loops above, including the weight checks.
    EXPECT_EQ(tap.predictions(), 0);
}

TEST_F(StyleTTS2Pipeline, ABertWithThreeOutputsIsRefusedByName) {
    // Overwrites the bert bundle with a variant that has three outputs. A fresh store must then
    // load that variant, since `store` already holds the good bert.
    tinystyletts2::writeBundle(tiny, "bert_three_outputs", root.path() / "styletts2", "bert_fp16.mlmodelc");
    auto fresh = std::make_shared<StyleTTS2ModelStore>(root.path(), platform::MLComputeUnits::cpuOnly);
    fresh->loadIfNeeded();
    StyleTTS2Synthesizer synthesizer(fresh);
    try {
        synthesizer.synthesize(ids(5, 1), mel(3, 1), 3, 0.3f, 0.7f, 0);
        ADD_FAILURE() << "accepted";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.code(), StyleTTS2Error::Code::inferenceFailed);
        EXPECT_EQ(std::string(error.what()), "StyleTTS2 bert inference failed: expected 2 outputs, got 3");
    }
}

// The first synthesizer uses the unwatched store, and its output is the baseline for the final
// check. The tap expectations also show that each synthesis runs the eight stages exactly once, in
// the order listed.
TEST_F(StyleTTS2Pipeline, AFailingModelNamesItsStageAndCancellationStopsBetweenStages) {
    StyleTTS2Synthesizer synthesizer(store);
    const auto tokenIds = ids(6, 2);
    const auto referenceMel = mel(5, 2);
    testsupport::PredictionTap tap;
    // Models loaded before the tap are not watched: load the chain's again under it.
    auto watched = std::make_shared<StyleTTS2ModelStore>(root.path(), platform::MLComputeUnits::cpuOnly);
    watched->loadIfNeeded();
    StyleTTS2Synthesizer chain(watched);
    const std::vector<std::string> stages{"text_encoder", "bert", "ref_encoder", "fused_diffusion_sampler",
                                          "duration_predictor", "fused_f0n_har_source", "decoder_pre", "decoder_upsample"};
    for (std::size_t failing = 1; failing <= stages.size(); ++failing) {
        SCOPED_TRACE(stages[failing - 1]);
        tap.reset();
        // Throws before the `failing`-th prediction. The chain must wrap this as a StyleTTS2Error
        // naming that stage, and the count equal to `failing` shows no later stage ran.
        tap.setBefore([failing](long prediction) {
            if (prediction == static_cast<long>(failing)) throw std::runtime_error("the model failed");
        });
        try {
            chain.synthesize(tokenIds, referenceMel, 5, 0.3f, 0.7f, 0);
            ADD_FAILURE() << "no failure";
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(std::string(error.what()), "StyleTTS2 " + stages[failing - 1] + " inference failed: the model failed");
        }
        EXPECT_EQ(tap.predictions(), static_cast<long>(failing));
    }
    // Clears the failing hook so the cancellation run and the final comparison run every stage.
    tap.setBefore({});

    const platform::CancellationToken cancellation;
    tap.reset();
    // Cancels right after the third prediction (ref_encoder). The chain must throw
    // CancellationError before the fourth stage, which leaves the count at 3.
    tap.setAfter([&](long prediction) {
        if (prediction == 3) cancellation.cancel();
    });
    EXPECT_THROW(chain.synthesize(tokenIds, referenceMel, 5, 0.3f, 0.7f, 0, cancellation), platform::CancellationError);
    EXPECT_EQ(tap.predictions(), 3);
    tap.setAfter({});
    // After eight failures and a cancellation, the watched chain must still produce the same audio
    // as the untouched store. So neither an error nor a cancel leaves state behind that changes
    // later output.
    EXPECT_EQ(chain.synthesize(tokenIds, referenceMel, 5, 0.3f, 0.7f, 0), synthesizer.synthesize(tokenIds, referenceMel, 5, 0.3f, 0.7f, 0));
}

// This store is never given `loadIfNeeded`, so synthesis must refuse with `notInitialized` rather
// than load models on demand.
TEST_F(StyleTTS2Pipeline, AStoreThatHasNotLoadedAnswersNotInitialized) {
    StyleTTS2Synthesizer synthesizer(std::make_shared<StyleTTS2ModelStore>(root.path(), platform::MLComputeUnits::cpuOnly));
    try {
        synthesizer.synthesize(ids(4, 1), mel(2, 1), 2, 0.3f, 0.7f, 0);
        ADD_FAILURE() << "accepted";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.code(), StyleTTS2Error::Code::notInitialized);
    }
}

}  // namespace styletts2_pipeline_tests
