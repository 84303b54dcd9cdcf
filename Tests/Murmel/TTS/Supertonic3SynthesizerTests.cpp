// The Supertonic-3 synthesizer's control flow with scripted models (a duration predictor that says what
// the test wants, a vector estimator returning noisy_latent + 1, a vocoder giving 3072 samples per
// latent step): latent lengths, bucket padding and trimming, the flow-matching loop, joins and pauses,
// speed, the refused arguments, and the errors of each stage.
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3TextChunker.hpp"
#include "Murmel/TTS/TinySupertonic3.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <mutex>

namespace supertonic3_synthesizer_tests {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLFeatureValue;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace fs = std::filesystem;
using Shape = std::vector<std::int64_t>;

// This is the latent channel count the scripted estimators declare. A bucket of 128 thus holds 144
// × 128 = 18432 values.
constexpr std::int64_t scriptedChannels = 144;

// What the scripted models saw and what they are to answer.
struct ScriptedTrace {
    // Guards every field, because the scripted models record from whichever thread runs them.
    std::mutex mutex;
    // Prediction k answers `durations[min(k, size−1)]`, so {1.2, 0.8} gives 1.2 s to the first
    // chunk and 0.8 s to every later one. The vector must not be empty.
    std::vector<float> durations{1.0f};  // one per duration prediction, the last repeated
    std::size_t durationCalls = 0;
    // This many samples per latent step is what the scripted vocoder emits.
    std::int64_t samplesPerStep = 3072;
    // When set, the estimator returns one value too few in a flat shape.
    bool vectorEstimatorWrongCount = false;
    // When set, the vocoder answers with no outputs at all.
    bool vocoderWithoutWav = false;

    std::vector<std::vector<std::int32_t>> textIds;
    std::vector<std::vector<float>> textMasks;
    std::vector<Shape> latentShapes;
    std::vector<std::vector<float>> latentInputs;
    std::vector<std::vector<float>> latentMasks;
    std::vector<float> currentSteps;
    std::vector<float> totalSteps;
    std::vector<Shape> vocoderShapes;
    std::vector<std::vector<float>> vocoderInputs;

    // Forgets what was seen; answers `next` durations from now on.
    void reset(std::vector<float> next) {
        std::lock_guard lock(mutex);
        // Only the answers, the counter and the records are reset. `samplesPerStep` and the two
        // fault flags keep their values.
        durations = std::move(next);
        durationCalls = 0;
        textIds.clear();
        textMasks.clear();
        latentShapes.clear();
        latentInputs.clear();
        latentMasks.clear();
        currentSteps.clear();
        totalSteps.clear();
        vocoderShapes.clear();
        vocoderInputs.clear();
    }
};

// Reads any multi-array input as floats; integer inputs such as `text_ids` come back converted to
// float.
std::vector<float> scriptedValues(const platform::MLFeatureProvider& inputs, const std::string& name) {
    return inputs.featureValue(name)->multiArrayValue()->floatValues();
}

// An empty shape is what the flexible estimator declares for its latent and mask.
MLFeatureDescription scriptedArray(const std::string& name, Shape shape = {},
                                   MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return MLFeatureDescription::multiArray(name, std::move(shape), type);
}

class Supertonic3Scripted : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedTrace> trace = std::make_shared<ScriptedTrace>();
    testsupport::TemporaryDirectory directory;
    // The manager is given `base` and reads the model files from its `supertonic-3` folder,
    // `repo`.
    fs::path base = directory / "Models";
    fs::path repo = base / "supertonic-3";

    testsupport::ScriptedModel durationPredictor{
        MLModelDescription{}
            .addInput(scriptedArray("text_ids", {1, 128}, MLMultiArrayDataType::int32))
            .addInput(scriptedArray("text_mask", {1, 1, 128}))
            .addInput(scriptedArray("style_dp", {1, 8, 16}))
            .addOutput(scriptedArray("duration")),
        [trace = trace](const platform::MLFeatureProvider&, platform::MLState*) {
            std::lock_guard lock(trace->mutex);
            // The call counter advances even past the end of the list, and the index is clamped to
            // the last entry.
            const std::size_t k = std::min(trace->durationCalls++, trace->durations.size() - 1);
            return platform::MLFeatureDictionary{
                {"duration", MLMultiArray::make({1}, MLMultiArrayDataType::float32, {trace->durations[k]})}};
        }};
    testsupport::ScriptedModel textEncoder{
        MLModelDescription{}
            .addInput(scriptedArray("text_ids", {1, 128}, MLMultiArrayDataType::int32))
            .addInput(scriptedArray("text_mask", {1, 1, 128}))
            .addInput(scriptedArray("style_ttl", {1, 50, 256}))
            .addOutput(scriptedArray("text_emb")),
        [trace = trace](const platform::MLFeatureProvider& inputs, platform::MLState*) {
            std::lock_guard lock(trace->mutex);
            std::vector<std::int32_t> ids;
            // The ids arrive as floats and are cast back. With the identity table, each id is a
            // code point.
            for (const float v : scriptedValues(inputs, "text_ids")) ids.push_back(static_cast<std::int32_t>(v));
            trace->textIds.push_back(ids);
            trace->textMasks.push_back(scriptedValues(inputs, "text_mask"));
            return platform::MLFeatureDictionary{{"text_emb", MLMultiArray::make({1, 4, 128}, MLMultiArrayDataType::float32)}};
        }};
    testsupport::ScriptedModel vocoder{
        MLModelDescription{}.addInput(scriptedArray("latent")).addOutput(scriptedArray("wav")),
        [trace = trace](const platform::MLFeatureProvider& inputs, platform::MLState*) {
            std::lock_guard lock(trace->mutex);
            const auto latent = inputs.featureValue("latent")->multiArrayValue();
            trace->vocoderShapes.push_back(latent->shape());
            trace->vocoderInputs.push_back(latent->floatValues());
            if (trace->vocoderWithoutWav) return platform::MLFeatureDictionary{};
            // Every sample of step l holds channel 0's value at l, so cuts and order show.
            const std::int64_t steps = latent->shape()[2];
            std::vector<double> wav;
            // In channel-major order, flat index l is channel 0 at step l. Step l therefore fills
            // samples l×3072 up to (l+1)×3072 − 1.
            for (std::int64_t l = 0; l < steps; ++l) wav.insert(wav.end(), static_cast<std::size_t>(trace->samplesPerStep), latent->value(l));
            return platform::MLFeatureDictionary{
                {"wav", MLMultiArray::make({1, static_cast<std::int64_t>(wav.size())}, MLMultiArrayDataType::float32, wav)}};
        }};
    // Holds the scripted estimators for the fixture's whole life.
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> vectorEstimators;

    // The flow step "noisy_latent + 1", fixed to `bucket` steps when given.
    std::unique_ptr<testsupport::ScriptedModel> makeVectorEstimator(std::optional<std::int64_t> bucket) {
        // With a bucket the estimator is fixed to [1, 144, bucket] and [1, 1, bucket]. Without one
        // it accepts any length.
        const Shape latent = bucket ? Shape{1, scriptedChannels, *bucket} : Shape{};
        const Shape mask = bucket ? Shape{1, 1, *bucket} : Shape{};
        return std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(scriptedArray("noisy_latent", latent))
                .addInput(scriptedArray("text_emb"))
                .addInput(scriptedArray("style_ttl", {1, 50, 256}))
                .addInput(scriptedArray("latent_mask", mask))
                .addInput(scriptedArray("text_mask", {1, 1, 128}))
                .addInput(scriptedArray("current_step", {1}))
                .addInput(scriptedArray("total_step", {1}))
                .addOutput(scriptedArray("denoised_latent", latent)),
            [trace = trace](const platform::MLFeatureProvider& inputs, platform::MLState*) {
                std::lock_guard lock(trace->mutex);
                const auto x = inputs.featureValue("noisy_latent")->multiArrayValue();
                trace->latentShapes.push_back(x->shape());
                trace->latentInputs.push_back(x->floatValues());
                trace->latentMasks.push_back(scriptedValues(inputs, "latent_mask"));
                trace->currentSteps.push_back(scriptedValues(inputs, "current_step").at(0));
                trace->totalSteps.push_back(scriptedValues(inputs, "total_step").at(0));
                std::vector<double> next;
                // Each call adds 1 to every value, so after n steps the latent is the noise plus
                // n.
                for (const float v : x->floatValues()) next.push_back(v + 1.0);
                // Dropping the last value leaves 18431 of 18432 at bucket 128, and the shape is
                // made flat to match.
                if (trace->vectorEstimatorWrongCount) next.pop_back();
                return platform::MLFeatureDictionary{
                    {"denoised_latent", MLMultiArray::make(trace->vectorEstimatorWrongCount ? Shape{static_cast<std::int64_t>(next.size())}
                                                                                            : x->shape(),
                                                           MLMultiArrayDataType::float32, next)}};
            });
    }

    void SetUp() override {
        // Every file below is written locally. With offline mode on, a fetch the code did not
        // expect fails instead of going to the network.
        HFClient::setOfflineMode(true);  // everything is on disk: nothing may be fetched
        testsupport::writeFile(repo / "tts.json", Supertonic3Config::defaults().encode());
        // Maps code point k to id k for k below 0x3000, which is 12288 entries. A character at
        // U+3000 or above has no id, and the missing-character tests rely on that.
        std::vector<int> identity(0x3000);
        for (int k = 0; k < 0x3000; ++k) identity[static_cast<std::size_t>(k)] = k;
        testsupport::writeFile(repo / "unicode_indexer.json", nlohmann::json(identity).dump());
        durationPredictor.writeCompiled(repo, "DurationPredictor_v2.mlmodelc");
        textEncoder.writeCompiled(repo, "TextEncoder_v2.mlmodelc");
        vocoder.writeCompiled(repo, "Vocoder.mlmodelc");
        vectorEstimators.push_back(makeVectorEstimator(std::nullopt));
        // There is one flexible int8 estimator and, below it, three bucketed int4 estimators of
        // 128, 256 and 512 steps, under the names the manager loads.
        vectorEstimators.back()->writeCompiled(repo / "VectorEstimatorVariants", "VectorEstimator_v2_int8.mlmodelc");
        for (const std::int64_t bucket : {128, 256, 512}) {
            vectorEstimators.push_back(makeVectorEstimator(bucket));
            vectorEstimators.back()->writeCompiled(repo / "VectorEstimatorVariants",
                                                   "VectorEstimator_v2_L" + std::to_string(bucket) + "_int4.mlmodelc");
        }
    }
    // Offline mode is a process-wide switch, so it is turned back off for tests that come later.
    void TearDown() override { HFClient::setOfflineMode(false); }

    static Supertonic3VoiceStyle style() {
        Supertonic3VoiceStyle style;
        style.name = "test";
        // 12800 values are 1 × 50 × 256, and the 128 dp values below are 1 × 8 × 16, matching the
        // declared model inputs.
        style.ttlValues.assign(12800, 0.25f);
        style.ttlDims = {1, 50, 256};
        style.dpValues.assign(128, -0.5f);
        style.dpDims = {1, 8, 16};
        return style;
    }

    // The seed 99 is fixed for every manager here. The default option is the bucketed estimator,
    // as the 128-step runs below show.
    std::unique_ptr<Supertonic3Manager> manager(Supertonic3VectorEstimator option = Supertonic3VectorEstimator::defaultOption()) {
        auto made = std::make_unique<Supertonic3Manager>(base, platform::MLComputeUnits::cpuOnly, option,
                                                         tinysupertonic3::lcgFactory(99));
        made->initialize();
        return made;
    }

    // Unlike `reset`, this keeps the call counter and the records.
    void setDurations(std::vector<float> durations) {
        std::lock_guard lock(trace->mutex);
        trace->durations = std::move(durations);
    }
};

bool scriptedIs(const std::exception& error, Supertonic3Error::Code code) {
    const auto* engine = dynamic_cast<const Supertonic3Error*>(&error);
    return engine && engine->code() == code;
}

// The error `call` throws, which must be a Supertonic3Error.
template <typename Call>
Supertonic3Error scriptedFailure(Call&& call) {
    try {
        call();
    } catch (const Supertonic3Error& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not an engine error: " << error.what();
        // Rethrows the foreign exception so the test stops on the original error.
        throw;
    }
    ADD_FAILURE() << "did not fail";
    // Throws so the caller never receives a made-up error.
    throw std::logic_error("did not fail");
}

TEST_F(Supertonic3Scripted, TwoSecondsAreTwentyNineLatentStepsPaddedToTheBucketAndTrimmedBeforeTheVocoder) {
    setDurations({2.0f});
    struct Case {
        const char* label;
        Supertonic3VectorEstimator option;
        std::int64_t runLength;
    };
    // The bucketed run pads to 128, the smallest bucket holding 29 steps, while the flexible run
    // uses exactly 29.
    for (const Case c : {Case{"bucketed", Supertonic3VectorEstimator::defaultOption(), 128},
                         Case{"flexible", Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8), 29}}) {
        SCOPED_TRACE(c.label);
        trace->reset({2.0f});
        const auto result = manager(c.option)->synthesize("Hello world.", "en", style(), 3, 1.0f, 0.05f);
        EXPECT_EQ(result.samples.size(), 88200u);  // Int(2.0 × 44100); the vocoder gave 29 × 3072 = 89088
        EXPECT_FLOAT_EQ(result.duration, 2.0f);
        ASSERT_EQ(trace->latentShapes.size(), 3u);
        // The step index counts 0, 1, 2, and the total stays at 3 for each call.
        EXPECT_EQ(trace->currentSteps, (std::vector<float>{0, 1, 2}));
        EXPECT_EQ(trace->totalSteps, (std::vector<float>{3, 3, 3}));
        for (const auto& shape : trace->latentShapes) EXPECT_EQ(shape, (Shape{1, scriptedChannels, c.runLength}));
        // The mask: 29 real steps, the rest (99 with the bucket) padding; the noise is zero there.
        std::vector<float> mask(static_cast<std::size_t>(c.runLength), 0.0f);
        std::fill_n(mask.begin(), 29, 1.0f);
        EXPECT_EQ(trace->latentMasks.front(), mask);
        const auto& noise = trace->latentInputs.front();
        for (std::int64_t channel = 0; channel < scriptedChannels; ++channel) {
            // The flat index is channel × runLength + t, so this covers each channel's padded
            // tail.
            for (std::int64_t t = 29; t < c.runLength; ++t) ASSERT_EQ(noise[static_cast<std::size_t>(channel * c.runLength + t)], 0.0f);
        }
        // Each step's output is the next step's input; the vocoder sees the 29 real steps after three.
        EXPECT_EQ(trace->vocoderShapes, (std::vector<Shape>{{1, scriptedChannels, 29}}));
        const auto& decoded = trace->vocoderInputs.front();
        for (std::int64_t channel = 0; channel < scriptedChannels; ++channel) {
            for (std::int64_t t = 0; t < 29; ++t) {
                const float start = noise[static_cast<std::size_t>(channel * c.runLength + t)];
                // Three steps of +1 each lie between the noise and what the vocoder decodes.
                ASSERT_EQ(decoded[static_cast<std::size_t>(channel * 29 + t)], ((start + 1.0f) + 1.0f) + 1.0f);
            }
        }
        // Sample 3071 is the last of step 0 and 3072 the first of step 1, which are channel 0's
        // values at steps 0 and 1.
        EXPECT_EQ(result.samples[3071], decoded[0]);
        EXPECT_EQ(result.samples[3072], decoded[1]);
    }
}

// 36 × 44100 = 1587600 samples need 517 steps of 3072, because 516 × 3072 = 1585152 falls short.
// 517 is more than the largest bucket of 512.
TEST_F(Supertonic3Scripted, ThirtySixSecondsExceedTheLargestBucketButNotTheFlexibleModel) {
    setDurations({36.0f});
    const auto bucketed = manager();
    const auto error = scriptedFailure([&] { bucketed->synthesize("Long.", "en", style(), 2, 1.0f, 0.05f); });
    EXPECT_EQ(error.code(), Supertonic3Error::Code::inferenceFailed);
    EXPECT_EQ(error.subject(), "vector_estimator");
    EXPECT_EQ(error.detail(), "latent length 517 exceeds largest ANE bucket 512; use a dynamic VectorEstimator");
    // The failure comes before the vocoder runs.
    EXPECT_TRUE(trace->vocoderShapes.empty());

    const auto flexible = manager(Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
    const auto result = flexible->synthesize("Long.", "en", style(), 2, 1.0f, 0.05f);
    EXPECT_EQ(trace->latentShapes.back(), (Shape{1, scriptedChannels, 517}));
    // The flexible model takes the 517 steps, and the output is cut to 36 × 44100.
    EXPECT_EQ(result.samples.size(), 1587600u);
}

TEST_F(Supertonic3Scripted, WithoutStepsTheVocoderDecodesTheMaskedNoise) {
    setDurations({2.0f});
    const auto speaker = manager();
    // A one-step run records the noise that the seed gives the first step.
    speaker->synthesize("Hello world.", "en", style(), 1, 1.0f, 0.05f);
    const auto noise = trace->latentInputs.front();
    trace->reset({2.0f});
    const auto result = speaker->synthesize("Hello world.", "en", style(), 0, 1.0f, 0.05f);
    EXPECT_TRUE(trace->latentShapes.empty());
    ASSERT_EQ(trace->vocoderInputs.size(), 1u);
    // The same seed draws the same noise: what the first step saw, cut back to the 29 real steps.
    EXPECT_EQ(trace->vocoderInputs.front(), Supertonic3Synthesizer::trimRows(noise, scriptedChannels, 128, 29));
    EXPECT_EQ(result.samples.size(), 88200u);
}

TEST_F(Supertonic3Scripted, ChunksJoinWithThePauseActuallyInserted) {
    const auto speaker = manager();
    struct Case {
        float silence;
        std::size_t pause;
        float duration;
    };
    // 1.2 s and 0.8 s: 52920 and 35280 samples at 44100 Hz.
    for (const Case c : {Case{0.05f, 2205, 1.2f + (0.8f + 0.05f)}, Case{0.0f, 0, 2.0f}, Case{-1.0f, 0, 2.0f},
                         Case{0.00001f, 0, 2.0f}, Case{0.1f, 4410, 1.2f + (0.8f + 0.1f)}}) {
        SCOPED_TRACE(c.silence);
        trace->reset({1.2f, 0.8f});
        const auto result = speaker->synthesize("First part.\n\nSecond part.", "en", style(), 1, 1.0f, c.silence);
        ASSERT_EQ(result.samples.size(), 52920u + c.pause + 35280u);
        EXPECT_NEAR(result.duration, c.duration, 1e-6f);
        EXPECT_NEAR(result.duration, static_cast<float>(result.samples.size()) / 44100.0f, 1e-6f);
        for (std::size_t k = 52920; k < 52920 + c.pause; ++k) ASSERT_EQ(result.samples[k], 0.0f);
        // The second chunk starts right after the pause, with its vocoder's channel 0 value at
        // step 0.
        EXPECT_EQ(result.samples[52920 + c.pause], trace->vocoderInputs[1][0]);
        EXPECT_EQ(trace->textIds.size(), 2u);
    }
    // This checks that the float sum in the first case is exactly the float 2.05.
    EXPECT_FLOAT_EQ(1.2f + (0.8f + 0.05f), 2.05f);
}

TEST_F(Supertonic3Scripted, SpeedDividesThePredictedDuration) {
    const auto speaker = manager(Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
    struct Case {
        float predicted;
        float speed;
        float seconds;
    };
    // 2.0 s at speed 2 gives 1.0 s. Speed 0 or −3 turns 0.1 s into 2.0 s. Results under 0.05 s,
    // from speed 100, 3e38 or a negative prediction, come out as 0.05 s, which is 2205 samples.
    for (const Case c : {Case{2.0f, 2.0f, 1.0f}, Case{0.1f, 0.0f, 2.0f}, Case{0.1f, -3.0f, 2.0f}, Case{0.1f, 100.0f, 0.05f},
                         Case{1.0f, 3.0e38f, 0.05f}, Case{-4.0f, 1.0f, 0.05f}}) {
        SCOPED_TRACE(std::to_string(c.predicted) + " at " + std::to_string(c.speed));
        trace->reset({c.predicted});
        const auto result = speaker->synthesize("Hi.", "en", style(), 0, c.speed, 0.05f);
        EXPECT_FLOAT_EQ(result.duration, c.seconds);
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(c.seconds * 44100.0f));
    }
}

TEST_F(Supertonic3Scripted, ArgumentsTheEngineCannotHonourAreRefusedBeforeAnyModelRuns) {
    const auto speaker = manager();
    // The tap counts predictions, and the count must stay 0 through every refusal below.
    testsupport::PredictionTap tap;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* label;
        std::int64_t steps;
        float speed;
        float silence;
        const char* argument;
    };
    for (const Case c : {Case{"negative steps", -1, 1.0f, 0.05f, "totalSteps"}, Case{"speed not a number", 8, nan, 0.05f, "speed"},
                         Case{"endless speed", 8, inf, 0.05f, "speed"}, Case{"speed below any", 8, -inf, 0.05f, "speed"},
                         Case{"pause not a number", 8, 1.0f, nan, "silenceDuration"},
                         Case{"endless pause", 8, 1.0f, inf, "silenceDuration"},
                         Case{"pause beyond 2^31 samples", 8, 1.0f, 1.0e6f, "silenceDuration"}}) {
        SCOPED_TRACE(c.label);
        const auto error = scriptedFailure([&] { speaker->synthesize("One.\n\nTwo.", "en", style(), c.steps, c.speed, c.silence); });
        EXPECT_EQ(error.code(), Supertonic3Error::Code::invalidArgument);
        EXPECT_EQ(error.subject(), c.argument);
        EXPECT_TRUE(std::string(error.what()).starts_with(std::string("Supertonic3 invalid argument ") + c.argument + ": "));
    }
    // The language code is matched with its case, so "EN" is refused.
    EXPECT_EQ(scriptedFailure([&] { speaker->synthesize("Hi.", "EN", style()); }).code(),
              Supertonic3Error::Code::unsupportedLanguage);
    // Text of whitespace alone counts as empty, just like the empty string.
    for (const char* blank : {"", " \n\t "}) {
        EXPECT_EQ(scriptedFailure([&] { speaker->synthesize(blank, "en", style()); }).code(), Supertonic3Error::Code::emptyText);
    }
    EXPECT_EQ(tap.predictions(), 0);
}

TEST_F(Supertonic3Scripted, AStyleOfAnotherShapeIsATensorError) {
    const auto speaker = manager();
    auto custom = style();
    custom.ttlDims = {50, 256};  // no leading 1: the tensor becomes [1, 256]
    const auto error = scriptedFailure([&] { speaker->synthesize("Hi.", "en", custom); });
    EXPECT_EQ(error.code(), Supertonic3Error::Code::invalidTensorShape);
    EXPECT_EQ(error.subject(), "tensor");
    EXPECT_EQ(error.detail(), "[1, 256]");
    // The 12800 style values cannot fill the 256 that [1, 256] holds.
    EXPECT_TRUE(error.got().starts_with("len=12800 (Supertonic3 makeFloat32 tensor shape mismatch: expected 256 (shape [1, 256]), got 12800"))
        << error.got();
}

TEST_F(Supertonic3Scripted, TheStagesFaultsNameTheStage) {
    const auto speaker = manager();
    {
        // The list is set without `reset`. The clamped index still picks this single value however
        // many calls came before.
        trace->durations = {std::numeric_limits<float>::quiet_NaN()};
        const auto error = scriptedFailure([&] { speaker->synthesize("Hi.", "en", style()); });
        EXPECT_EQ(error.code(), Supertonic3Error::Code::inferenceFailed);
        EXPECT_EQ(error.subject(), "duration_predictor");
        trace->durations = {1.0f};
    }
    {
        trace->vectorEstimatorWrongCount = true;
        const auto error = scriptedFailure([&] { speaker->synthesize("Hi.", "en", style()); });
        // With 1.0 s, "Hi." fits the 128 bucket, whose 18432 values become 18431.
        EXPECT_EQ(std::string(error.what()), "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 128], got count=18431");
        trace->vectorEstimatorWrongCount = false;
    }
    {
        trace->vocoderWithoutWav = true;
        const auto error = scriptedFailure([&] { speaker->synthesize("Hi.", "en", style()); });
        EXPECT_EQ(error.code(), Supertonic3Error::Code::inferenceFailed);
        EXPECT_EQ(error.subject(), "vocoder");
        // The detail names the missing output.
        EXPECT_NE(error.detail().find("'wav'"), std::string::npos) << error.detail();
        trace->vocoderWithoutWav = false;
    }
    {
        // A waveform shorter than predicted is kept whole, and its own length is reported.
        trace->samplesPerStep = 1000;
        trace->reset({2.0f});
        const auto result = speaker->synthesize("Hi.", "en", style(), 1, 1.0f, 0.05f);
        EXPECT_EQ(result.samples.size(), 29000u);
        EXPECT_FLOAT_EQ(result.duration, 29000.0f / 44100.0f);
    }
}

TEST_F(Supertonic3Scripted, ALongKoreanChunkIsSpokenWholeInSeveralPasses) {
    // 57 syllables with spaces: one chunk for the chunker, about three code points a syllable after the
    // decomposition, so the model's 128 positions could not hold it with its tags.
    const std::string word = "\uD55C\uAD6D\uC5B4\uB294";  // four syllables
    std::string text;
    while (Supertonic3TextChunker::characterCount(text) + 5 <= 57) text += (text.empty() ? "" : " ") + word;
    text += "\uC694";
    ASSERT_LE(Supertonic3TextChunker::characterCount(text), 57);
    const auto speaker = manager();
    // Zero steps and no pause leave only the text rows to inspect.
    speaker->synthesize(text, "ko", style(), 0, 1.0f, 0.0f);
    ASSERT_GE(trace->textIds.size(), 2u);

    // With the identity table each row reads back as its processed text; together they hold all of it.
    std::string spoken;
    for (std::size_t row = 0; row < trace->textIds.size(); ++row) {
        std::string processed;
        const auto& ids = trace->textIds[row];
        const auto& mask = trace->textMasks[row];
        // Each id is read back as a code point until the mask ends.
        for (std::size_t k = 0; k < ids.size() && mask[k] == 1.0f; ++k) platform::utf8::append(processed, static_cast<char32_t>(ids[k]));
        ASSERT_TRUE(processed.starts_with("<ko>") && processed.ends_with("</ko>")) << processed;
        // This strips "<ko>" (4 bytes) and "</ko>" (5 bytes).
        std::string inner = processed.substr(4, processed.size() - 9);
        if (inner.ends_with(".")) inner.pop_back();  // the full stop each chunk gets
        // The rows are joined with spaces, so the passes must together hold every word in order.
        spoken += (spoken.empty() ? "" : " ") + inner;
    }
    // Compatibility decomposition splits each Hangul syllable into its jamo, which is what the
    // rows hold.
    EXPECT_EQ(spoken, platform::unicode::compatibilityDecomposition(text));
}

TEST_F(Supertonic3Scripted, ACharacterTheTableLacksIsLeftOutAndLoggedOnce) {
    testsupport::ScopedLogCapture log;
    const auto speaker = manager();
    // The same text is spoken twice, yet the warning must appear only once.
    for (int k = 0; k < 2; ++k) speaker->synthesize("A \u6F22 B", "en", style(), 0, 1.0f, 0.0f);
    ASSERT_EQ(trace->textIds.size(), 2u);
    std::string processed;
    for (std::size_t k = 0; k < 128 && trace->textMasks[0][k] == 1.0f; ++k) {
        platform::utf8::append(processed, static_cast<char32_t>(trace->textIds[0][k]));
    }
    // U+6F22 lies above the table, so it is dropped while both spaces stay, and the full stop is
    // added.
    EXPECT_EQ(processed, "<en>A  B.</en>");
    // The missing character is left out, not sent as id −1.
    EXPECT_EQ(std::count(trace->textIds[0].begin(), trace->textIds[0].end(), -1), 0);
    const auto warnings = log->messages("Supertonic3UnicodeProcessor");
    EXPECT_EQ(warnings, std::vector<std::string>{"Supertonic3 character table has no id for U+6F22; such characters are left out of the text"});
}

TEST_F(Supertonic3Scripted, AChunkWithNoCharacterTheTableKnowsIsLeftOutAndATextOfNoneFails) {
    const auto speaker = manager();
    // The middle paragraph holds only characters beyond the table (U+3000 and up): it is not spoken as an
    // empty text; the two others are, with one pause between them.
    trace->reset({1.2f, 0.8f});
    // U+6F22, U+5B57 and U+3002 are all at or above U+3000. The middle paragraph drops out, and
    // one pause of 2205 samples joins the other two.
    const auto result = speaker->synthesize("First part.\n\n\u6F22\u5B57\u3002\n\nSecond part.", "en", style(), 1, 1.0f, 0.05f);
    EXPECT_EQ(trace->textIds.size(), 2u);
    EXPECT_EQ(result.samples.size(), 52920u + 2205u + 35280u);
    // With no chunk left, the call fails before any model runs.
    trace->reset({1.0f});
    const auto error = scriptedFailure([&] { speaker->synthesize("\u6F22\u5B57\u3002", "en", style(), 1, 1.0f, 0.05f); });
    EXPECT_EQ(error.code(), Supertonic3Error::Code::invalidArgument);
    EXPECT_STREQ(error.what(), "Supertonic3 invalid argument text: none of its characters is in the model's character table");
    // The text encoder never ran.
    EXPECT_TRUE(trace->textIds.empty());
}

}  // namespace supertonic3_synthesizer_tests
