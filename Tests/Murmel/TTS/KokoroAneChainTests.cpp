// The seven-model chain: its audio against the NumPy reference of the same seven small ONNX graphs, the
// duration rounding, the frame cap, the failures of each stage in the order the chain meets them, and the
// array re-packing it runs between stages (scripted stage models trace the control flow exactly).
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Arrays.hpp"
#include "Murmel/TTS/TinyKokoro.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <set>

namespace kokoro_chain_tests {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace fs = std::filesystem;

// ------------------------------------------------------------------------------ against the reference

TEST(KokoroAneChain, AudioEqualsTheReferenceOfTheSameSevenGraphs) {
    // The macro leaves `tiny` as a directory path: the bundles below are written from it and the
    // voice pack is read from `voice.bin` inside it.
    TINY_KOKORO_OR_SKIP(tiny);
    testsupport::TemporaryDirectory directory;
    tinykokoro::writeBundles(tiny, directory.path());
    // The stage models are loaded from the same directory the reference is handed below, so both
    // sides run the very same seven graphs.
    auto models = tinykokoro::StageModelSet::load(directory.path());
    const auto voice = KokoroAneVoicePack::load(tiny / "voice.bin");

    struct Case {
        std::vector<std::int32_t> ids;
        float speed;
    };
    const std::vector<Case> cases{
        {{0, 5, 12, 30, 7, 1, 44, 20, 9, 3, 0}, 1.0f},
        {{0, 17, 2, 40, 40, 33, 0}, 1.25f},
        {{0, 0}, 0.75f},  // the pad ids alone still make audio
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ids) + " at speed " + std::to_string(c.speed));
        // The style is chosen by the id count less two. The eleven-id case takes slice 9, the
        // seven-id case slice 5, and the two-id case slice 0.
        const auto style = voice.slice(static_cast<std::int64_t>(c.ids.size()) - 2);
        // The reference returns an optional, which is empty when it refuses the inputs. Its
        // durations, frame count and audio are the expectations for every check that follows.
        const auto expected = tinykokoro::reference(tiny, directory.path(), c.ids, style.styleS, style.styleTimbre, c.speed);
        ASSERT_TRUE(expected) << "the reference refused these inputs";
        // `models` is shared by all cases, so the record of requested stages is cleared first.
        // Without that, the order check would see the stages of earlier cases as well.
        models.asked.clear();
        const auto result = KokoroAneSynthesizer::synthesize(c.ids, style.styleS, style.styleTimbre, c.speed, models);

        EXPECT_EQ(result.predictedDurations, expected->durations);
        // The acoustic frame count is the sum of the reference durations, widened to 64 bits
        // before adding.
        const std::int64_t frames = std::accumulate(expected->durations.begin(), expected->durations.end(), std::int64_t{0});
        EXPECT_EQ(result.acousticFrames, frames);
        EXPECT_EQ(result.encoderTokens, static_cast<std::int64_t>(c.ids.size()));
        EXPECT_EQ(result.inputIds, c.ids);
        EXPECT_EQ(result.sampleRate, 24000);
        EXPECT_FALSE(result.usedFastVocoder);
        EXPECT_EQ(result.normalizedText, std::nullopt);
        EXPECT_EQ(result.phonemes, "");
        const auto& t = result.timings;
        // These three timings belong to no stage of this chain and must stay exactly zero. A plain
        // equality of their sum is enough for that.
        EXPECT_EQ(t.nativeSource + t.decoder + t.generator, 0.0);
        // The total must equal the seven stage timings added in this order. EXPECT_DOUBLE_EQ
        // allows a few units in the last place.
        EXPECT_DOUBLE_EQ(t.totalMs(), t.albert + t.postAlbert + t.alignment + t.prosody + t.noise + t.vocoder + t.tail);
        // Each of the seven stages is requested exactly once, in the order of
        // `allKokoroAneStages`.
        EXPECT_EQ(models.asked, std::vector<KokoroAneStage>(allKokoroAneStages.begin(), allKokoroAneStages.end()));

        // The audio must hold 600 samples for each acoustic frame. For example, 20 frames must
        // give 12000 samples.
        ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(600 * frames));
        ASSERT_EQ(expected->audio.size(), result.samples.size());
        // `scale` is the peak absolute sample of the reference audio.
        float scale = 0;
        for (const float v : expected->audio) scale = std::max(scale, std::abs(v));
        // The peak must exceed 0.1, so that near-silence cannot pass the relative tolerance below
        // trivially.
        ASSERT_GT(scale, 0.1f);
        double worst = 0;
        for (std::size_t k = 0; k < result.samples.size(); ++k) {
            worst = std::max(worst, static_cast<double>(std::abs(result.samples[k] - expected->audio[k])));
        }
        // The worst sample difference is bounded relative to the peak. A peak of 0.5 allows at
        // most 5e-5.
        EXPECT_LE(worst, 1e-4 * scale);
    }
}

// ---------------------------------------------------------------------------------- duration rounding

TEST(KokoroAneChain, DurationsRoundHalfAwayAndClampToOneAndTwoThousand) {
    // Each duration goes through the expected rounding. 0.4 rounds to 0 and clamps to 1. 1.5 and
    // 2.5 round away from zero to 2 and 3, not to even. -3 clamps to 1. 1999.5 rounds to 2000, and
    // 2500 clamps to 2000.
    EXPECT_EQ(KokoroAneSynthesizer::predictedDurations(std::vector<float>{0.4f, 1.5f, 2.5f, -3.0f, 1999.5f, 2500.0f}),
              (std::vector<std::int32_t>{1, 2, 3, 1, 2000, 2000}));
    // 2.4999998f is the float just below 2.5, so it gives 2. -0.5 rounds away to -1 and then
    // clamps to 1. 1e30 must clamp to 2000 rather than overflow.
    EXPECT_EQ(KokoroAneSynthesizer::predictedDurations(std::vector<float>{2.4999998f, 0.5f, -0.5f, 1e30f, 3.0f}),
              (std::vector<std::int32_t>{2, 1, 1, 2000, 3}));
    // An empty list of durations gives an empty result and no error.
    EXPECT_TRUE(KokoroAneSynthesizer::predictedDurations(std::vector<float>{}).empty());
    // NaN and both infinities must each throw, naming stage postAlbert and output `duration`.
    // ADD_FAILURE reports a call that returned instead of throwing.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        try {
            KokoroAneSynthesizer::predictedDurations(std::vector<float>{1.0f, bad, 2.0f});
            ADD_FAILURE() << bad;
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(error.code(), KokoroAneError::Code::nonFiniteModelOutput);
            EXPECT_EQ(error.text(), "postAlbert");
            EXPECT_EQ(error.detail(), "duration");
        }
    }
}

// ------------------------------------------------------------------------------------ scripted chain

// Seven scripted stage models with small fixed shapes (n ids, T frames): each stage records the inputs it
// got, and the test chooses the durations, a failing stage, a missing output, an F0 returned as a strided
// view, and a hook run inside a stage.
struct ScriptedChain {
    // These are the values postAlbert returns as `duration`. Their count is also `n`, the token
    // dimension of every scripted shape, whatever the number of ids.
    std::vector<float> durations;
    // This stage throws `std::runtime_error` once it has recorded its inputs and run the hook.
    // When the optional is empty, no stage throws.
    std::optional<KokoroAneStage> failing;
    // This stage and output name is left out of the model description and erased from the outputs
    // that stage returns.
    std::optional<std::pair<KokoroAneStage, std::string>> omitted;
    bool stridedF0 = false;
    // The hook is called inside every stage after its inputs are recorded, before a scripted
    // failure or the outputs. The cancellation test cancels its token from here.
    std::function<void(KokoroAneStage)> during;
    // This holds each input of each stage, read back as floats. Each prediction overwrites the
    // entries of its stage.
    std::map<KokoroAneStage, std::map<std::string, std::vector<float>>> received;
    std::map<KokoroAneStage, std::map<std::string, MLMultiArray::Shape>> receivedShapes;

    // This owns the scripted models in `allKokoroAneStages` order, including the stages that are
    // left unloaded. An index here is therefore a stage position, which `predictionCount` checks
    // rely on.
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> kinds;
    testsupport::TemporaryDirectory directory;

    // The array holds float32 values `base + 0.001 * k` in flat order, so base 0.5 gives 0.5,
    // 0.501, 0.502 and so on. The values are written through `data<float>()` as one contiguous
    // run.
    static std::shared_ptr<MLMultiArray> filled(const MLMultiArray::Shape& shape, float base) {
        auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
        for (std::int64_t k = 0; k < array->count(); ++k) array->data<float>()[k] = base + 0.001f * static_cast<float>(k);
        return array;
    }

    // The frames the chain gives the durations (a non-finite one, which the chain refuses, counts 1).
    std::int64_t totalFrames() const {
        // This repeats the chain's rounding: `llround`, a clamp to 1..2000, and 1 for a non-finite
        // value. The durations {2.0, 3.4, 0.2} give 2 + 3 + 1 = 6 frames.
        std::int64_t total = 0;
        for (const float v : durations) total += std::isfinite(v) ? std::clamp<std::int64_t>(std::llround(v), 1, 2000) : 1;
        return total;
    }

    // The outputs of `stage` for `inputs`, before the omitted one is dropped.
    platform::MLFeatureDictionary outputsOf(KokoroAneStage stage, const platform::MLFeatureProvider& inputs) {
        // Every shape is derived from `n` tokens and `t` frames. F0, N and the noise sources have
        // `2 * t` elements.
        const auto n = static_cast<std::int64_t>(durations.size());
        const std::int64_t t = totalFrames();
        const auto value = [](auto array) { return platform::MLFeatureValue::withMultiArray(std::move(array)); };
        switch (stage) {
            case KokoroAneStage::albert: return {{"bert_dur", value(filled({1, n, 2}, 0.5f))}};
            case KokoroAneStage::postAlbert:
                // The durations are widened to doubles for `make` and stored as float32 values.
                return {{"duration", value(MLMultiArray::make({1, n}, MLMultiArrayDataType::float32,
                                                              std::vector<double>(durations.begin(), durations.end())))},
                        {"d", value(filled({1, n, 2}, 0.25f))},
                        {"t_en", value(filled({1, 2, n}, -0.25f))}};
            case KokoroAneStage::alignment:
                return {{"en", value(filled({1, 2, t}, 0.125f))}, {"asr", value(filled({1, 2, t}, 0.375f))}};
            case KokoroAneStage::prosody: {
                auto f0 = filled({1, 2 * t}, 1.0f);
                if (stridedF0) {
                    // The same values with a gap after each: stride 2, so the chain must walk the strides.
                    auto storage = std::make_shared<std::vector<float>>(static_cast<std::size_t>(4 * t), -9.0f);
                    for (std::int64_t k = 0; k < 2 * t; ++k) (*storage)[static_cast<std::size_t>(2 * k)] = f0->data<float>()[k];
                    // The view has shape {1, 2t} and strides {4t, 2}, so element k sits at storage
                    // index 2k. The storage vector is passed to `make` along with its data
                    // pointer.
                    f0 = MLMultiArray::make(storage->data(), {1, 2 * t}, MLMultiArrayDataType::float32, {4 * t, 2}, {},
                                            storage, 4 * t);
                }
                return {{"F0", value(f0)}, {"N", value(filled({1, 2 * t}, -1.0f))}};
            }
            case KokoroAneStage::noise:
                return {{"x_source_0", value(filled({1, 1, 2 * t}, 0.0625f))},
                        {"x_source_1", value(filled({1, 1, 2 * t}, -0.0625f))}};
            case KokoroAneStage::vocoder: {
                // x_pre carries what reached the vocoder, so the audio shows it.
                const auto f0 = inputs.featureValue("F0_curve")->multiArrayValue();
                auto xPre = MLMultiArray::make({1, 1, 2 * t}, MLMultiArrayDataType::float32);
                for (std::int64_t k = 0; k < 2 * t; ++k) xPre->data<float>()[k] = static_cast<float>(f0->value(k));
                return {{"x_pre", value(xPre)}};
            }
            case KokoroAneStage::tail: {
                // The tail passes `x_pre` straight through as audio. The sample count is therefore
                // `2 * t`: 12 for six frames.
                const auto xPre = inputs.featureValue("x_pre")->multiArrayValue()->floatValues();
                return {{"audio", value(MLMultiArray::make({1, static_cast<std::int64_t>(xPre.size())},
                                                           MLMultiArrayDataType::float32,
                                                           std::vector<double>(xPre.begin(), xPre.end())))}};
            }
        }
        // This is reached only for a value outside the seven stages.
        return {};
    }

    // The chain's inputs of each stage with the element types it hands over.
    static std::vector<std::pair<std::string, MLMultiArrayDataType>> inputNames(KokoroAneStage stage) {
        // This list serves two purposes. It declares each stage's inputs in the model description,
        // and it names what every prediction records.
        const auto i32 = MLMultiArrayDataType::int32;
        const auto f16 = MLMultiArrayDataType::float16;
        const auto f32 = MLMultiArrayDataType::float32;
        switch (stage) {
            case KokoroAneStage::albert: return {{"input_ids", i32}, {"attention_mask", i32}};
            case KokoroAneStage::postAlbert:
                return {{"bert_dur", f16}, {"input_ids", i32}, {"style_s", f16}, {"speed", f16}, {"attention_mask", i32}};
            case KokoroAneStage::alignment: return {{"pred_dur", i32}, {"d", f16}, {"t_en", f16}};
            case KokoroAneStage::prosody: return {{"en", f16}, {"style_s", f16}};
            // The noise stage takes F0_curve and style_timbre as float32. The vocoder takes its
            // own F0_curve and style_timbre as float16.
            case KokoroAneStage::noise: return {{"F0_curve", f32}, {"style_timbre", f32}};
            case KokoroAneStage::vocoder:
                return {{"asr", f16}, {"F0_curve", f16}, {"N_pred", f16}, {"x_source_0", f16}, {"x_source_1", f16},
                        {"style_timbre", f16}};
            case KokoroAneStage::tail: return {{"x_pre", f32}};
        }
        return {};
    }

    // This lists every output a stage declares, including the one `omitted` may name. `load` skips
    // that one when it builds the description.
    static std::vector<std::string> outputNames(KokoroAneStage stage) {
        switch (stage) {
            case KokoroAneStage::albert: return {"bert_dur"};
            case KokoroAneStage::postAlbert: return {"duration", "d", "t_en"};
            case KokoroAneStage::alignment: return {"en", "asr"};
            case KokoroAneStage::prosody: return {"F0", "N"};
            case KokoroAneStage::noise: return {"x_source_0", "x_source_1"};
            case KokoroAneStage::vocoder: return {"x_pre"};
            case KokoroAneStage::tail: return {"audio"};
        }
        return {};
    }

    // Writes and loads the seven models; `leaveOut` stages are not loaded.
    tinykokoro::StageModelSet load(std::set<KokoroAneStage> leaveOut = {}) {
        tinykokoro::StageModelSet set;
        for (const auto stage : allKokoroAneStages) {
            MLModelDescription description;
            for (const auto& [name, type] : inputNames(stage)) {
                description.addInput(MLFeatureDescription::multiArray(name, {}, type));  // any shape
            }
            for (const auto& name : outputNames(stage)) {
                // The omitted output is left out of the description as well as erased from the
                // returned outputs. The model then neither declares nor returns it, and the chain
                // sees no value under that name.
                if (omitted && omitted->first == stage && omitted->second == name) continue;
                description.addOutput(MLFeatureDescription::multiArray(name, {}, MLMultiArrayDataType::float32));
            }
            auto kind = std::make_unique<testsupport::ScriptedModel>(
                description, [this, stage](const platform::MLFeatureProvider& inputs, platform::MLState*) {
                    for (const auto& [name, type] : inputNames(stage)) {
                        const auto array = inputs.featureValue(name)->multiArrayValue();
                        // Inputs are recorded before a scripted failure, so a failing stage still
                        // shows what it was given.
                        received[stage][name] = array->floatValues();
                        receivedShapes[stage][name] = array->shape();
                    }
                    if (during) during(stage);
                    // Comparing the optional with a stage is false when the optional is empty, so
                    // nothing fails unless a stage was chosen.
                    if (failing == stage) throw std::runtime_error("the scripted " + std::string(rawValue(stage)) + " failed");
                    auto outputs = outputsOf(stage, inputs);
                    // Only the named output is erased. The stage's other outputs still reach the
                    // chain.
                    if (omitted && omitted->first == stage) outputs.erase(omitted->second);
                    return outputs;
                });
            const std::string bundle(bundleName(stage));
            // A left-out stage has no entry in `set.models`, which the chain reports as
            // `modelNotLoaded`. Its scripted model is still kept in `kinds`, so indices stay in
            // stage order.
            if (!leaveOut.count(stage)) set.models[stage] = kind->load(directory.path(), bundle);
            kinds.push_back(std::move(kind));
        }
        return set;
    }
};

// Both styles hold 128 values, the length the chain requires. 0.5 and -0.25 are exact in half
// precision, so their copies compare equal.
const std::vector<float> kokoroChainStyleS(128, 0.5f);
const std::vector<float> kokoroChainStyleTimbre(128, -0.25f);

// Runs the chain on three ids and returns the error it threw (none: an empty optional).
std::optional<KokoroAneError> chainError(tinykokoro::StageModelSet& models,
                                         const std::vector<std::int32_t>& ids = {0, 7, 0}) {
    // Only KokoroAneError is caught. Any other exception leaves this helper and fails the calling
    // test.
    try {
        KokoroAneSynthesizer::synthesize(ids, kokoroChainStyleS, kokoroChainStyleTimbre, 1.0f, models);
    } catch (const KokoroAneError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(KokoroAneChain, InputsReachEachStageAsTheChainBuildsThem) {
    ScriptedChain chain;
    // These durations round to {2, 3, 1}. That is six frames, so F0 has 12 elements and the audio
    // has 12 samples.
    chain.durations = {2.0f, 3.4f, 0.2f};
    auto models = chain.load();
    const auto result = KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>{0, 7, 0}, kokoroChainStyleS,
                                                         kokoroChainStyleTimbre, 1.5f, models);
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{2, 3, 1}));
    EXPECT_EQ(result.acousticFrames, 6);
    const auto& post = chain.received[KokoroAneStage::postAlbert];
    // The speed arrives as a single element of shape {1}. 1.5 is exact in half precision.
    EXPECT_EQ(post.at("speed"), std::vector<float>{1.5f});
    EXPECT_EQ(chain.receivedShapes[KokoroAneStage::postAlbert].at("speed"), (MLMultiArray::Shape{1}));
    EXPECT_EQ(post.at("style_s"), kokoroChainStyleS);
    // The attention mask has one 1 for each of the three ids.
    EXPECT_EQ(post.at("attention_mask"), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(post.at("input_ids"), (std::vector<float>{0, 7, 0}));
    // Half-precision re-packing of the Albert output.
    const auto bert = ScriptedChain::filled({1, 3, 2}, 0.5f)->floatValues();
    for (std::size_t k = 0; k < bert.size(); ++k) {
        EXPECT_EQ(post.at("bert_dur")[k], platform::Float16::toFloat(platform::Float16::fromFloat(bert[k])));
    }
    // pred_dur carries the rounded durations as int32, not the raw floats postAlbert returned.
    EXPECT_EQ(chain.received[KokoroAneStage::alignment].at("pred_dur"), (std::vector<float>{2, 3, 1}));
    EXPECT_EQ(chain.received[KokoroAneStage::noise].at("style_timbre"), kokoroChainStyleTimbre);
    // The noise stage takes float32, so F0 must reach it with the prosody values unrounded.
    EXPECT_EQ(chain.received[KokoroAneStage::noise].at("F0_curve"), ScriptedChain::filled({1, 12}, 1.0f)->floatValues());
    EXPECT_EQ(chain.received[KokoroAneStage::vocoder].at("style_timbre"), kokoroChainStyleTimbre);
    EXPECT_EQ(result.samples.size(), 12u);
}

TEST(KokoroAneChain, AStridedOutputIsRepackedLikeAContiguousOne) {
    // The array is indexed by the bool: the contiguous run lands in slot 0, the strided run in
    // slot 1.
    std::vector<float> audio[2];
    for (const bool strided : {false, true}) {
        ScriptedChain chain;
        // The durations sum to 14 frames, which gives 28 F0 values and 28 samples.
        chain.durations = {3.0f, 4.0f, 2.0f, 5.0f};
        chain.stridedF0 = strided;
        auto models = chain.load();
        audio[strided] = KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>{0, 3, 9, 0}, kokoroChainStyleS,
                                                          kokoroChainStyleTimbre, 1.0f, models)
                             .samples;
        // In the strided run as well, the noise stage must get the 28 F0 values in order, with
        // none of the -9 gap values.
        EXPECT_EQ(chain.received[KokoroAneStage::noise].at("F0_curve"), ScriptedChain::filled({1, 28}, 1.0f)->floatValues());
    }
    ASSERT_EQ(audio[0].size(), 28u);
    // Identical audio shows the vocoder's float16 F0 was repacked the same way from both layouts.
    EXPECT_EQ(audio[1], audio[0]);
}

// {1000, 999.6} gives 1000 + 1000 = 2000 and is admitted. {1000, 1000.5} gives 1000 + 1001 = 2001
// and is refused. {2500, 2500} clamps each duration to 2000 but still totals 4000.
TEST(KokoroAneChain, TheFrameCapAdmitsTwoThousandAndRefusesMoreBeforeTheAlignment) {
    for (const auto& [durations, refused] : std::vector<std::pair<std::vector<float>, bool>>{
             {{1000.0f, 999.6f}, false}, {{1000.0f, 1000.5f}, true}, {{2500.0f, 2500.0f}, true}}) {
        SCOPED_TRACE(::testing::PrintToString(durations));
        ScriptedChain chain;
        chain.durations = durations;
        auto models = chain.load();
        // Two ids are passed to match the two durations.
        const auto error = chainError(models, {0, 0});
        if (!refused) {
            // gtest streams the message only on failure. `what()` is therefore called only when an
            // error is present.
            EXPECT_FALSE(error.has_value()) << error->what();
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code(), KokoroAneError::Code::acousticFramesExceedCap);
        // The reported count is the rounded total, 2001 or 4000, not a clamped value.
        EXPECT_EQ(error->count(), chain.totalFrames());
        EXPECT_EQ(error->cap(), 2000);
        // The refusal comes right after postAlbert, so alignment and the later stages are never
        // requested.
        EXPECT_EQ(models.asked, (std::vector<KokoroAneStage>{KokoroAneStage::albert, KokoroAneStage::postAlbert}));
    }
}

TEST(KokoroAneChain, FailuresComeInTheOrderTheChainMeetsThem) {
    struct Case {
        std::string label;
        std::function<void(ScriptedChain&)> arrange;
        std::set<KokoroAneStage> notLoaded;
        KokoroAneError::Code code;
        std::string message;
        std::vector<KokoroAneStage> asked;
    };
    // This returns the stages from albert through `last` inclusive, in chain order.
    const auto upTo = [](KokoroAneStage last) {
        std::vector<KokoroAneStage> stages;
        for (const auto stage : allKokoroAneStages) {
            stages.push_back(stage);
            if (stage == last) break;
        }
        return stages;
    };
    const std::vector<Case> cases{
        {"NaN duration", [](ScriptedChain& c) { c.durations[1] = std::nanf(""); }, {},
         KokoroAneError::Code::nonFiniteModelOutput,
         "KokoroAne stage 'postAlbert' returned non-finite values in 'duration'.", upTo(KokoroAneStage::postAlbert)},
        {"no en", [](ScriptedChain& c) { c.omitted = {KokoroAneStage::alignment, "en"}; }, {},
         KokoroAneError::Code::unexpectedOutputShape,
         "KokoroAne stage 'alignment' returned unexpected shape (expected MLMultiArray for 'en', got nil).",
         upTo(KokoroAneStage::alignment)},
        {"no audio", [](ScriptedChain& c) { c.omitted = {KokoroAneStage::tail, "audio"}; }, {},
         KokoroAneError::Code::unexpectedOutputShape,
         "KokoroAne stage 'tail' returned unexpected shape (expected MLMultiArray for 'audio', got nil).",
         upTo(KokoroAneStage::tail)},
        {"prosody not loaded", [](ScriptedChain&) {}, {KokoroAneStage::prosody}, KokoroAneError::Code::modelNotLoaded,
         "KokoroAne model 'KokoroProsody_v2.mlmodelc' not loaded. Call initialize() first.", upTo(KokoroAneStage::prosody)},
        {"vocoder fails", [](ScriptedChain& c) { c.failing = KokoroAneStage::vocoder; }, {},
         KokoroAneError::Code::predictionFailed, "KokoroAne stage 'vocoder' failed: the scripted vocoder failed",
         upTo(KokoroAneStage::vocoder)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedChain chain;
        chain.durations = {1.0f, 2.0f, 1.0f};
        c.arrange(chain);
        auto models = chain.load(c.notLoaded);
        const auto error = chainError(models);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code(), c.code);
        // Only the leading part of `what()` is compared, so text after the expected message does
        // not matter.
        EXPECT_EQ(std::string(error->what()).substr(0, c.message.size()), c.message);
        EXPECT_EQ(models.asked, c.asked);
        // Every stage before the failing one ran exactly once.
        for (std::size_t k = 0; k + 1 < c.asked.size(); ++k) EXPECT_EQ(chain.kinds[k]->predictionCount(), 1);
    }
}

TEST(KokoroAneChain, InputsItCannotTakeAreRefusedBeforeAnyModelRuns) {
    ScriptedChain chain;
    chain.durations = {1.0f, 1.0f};
    auto models = chain.load();
    struct Case {
        std::vector<std::int32_t> ids;
        std::vector<float> styleS;
        std::vector<float> styleTimbre;
        KokoroAneError::Code code;
        std::string message;
    };
    const std::vector<Case> cases{
        {{0, 0}, std::vector<float>(127), std::vector<float>(128), KokoroAneError::Code::invalidVoicePack,
         "KokoroAne voice pack is invalid: style_s must be length 128, got 127"},
        {{0, 0}, std::vector<float>(129), std::vector<float>(5), KokoroAneError::Code::invalidVoicePack,
         "KokoroAne voice pack is invalid: style_s must be length 128, got 129"},
        {{0, 0}, std::vector<float>(128), std::vector<float>(256), KokoroAneError::Code::invalidVoicePack,
         "KokoroAne voice pack is invalid: style_timbre must be length 128, got 256"},
        {{}, std::vector<float>(128), std::vector<float>(128), KokoroAneError::Code::inputProcessingFailed,
         "KokoroAne input processing failed: no token ids to synthesize"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            KokoroAneSynthesizer::synthesize(c.ids, c.styleS, c.styleTimbre, 1.0f, models);
            ADD_FAILURE();
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(error.code(), c.code);
            // Here the full message is compared, not just a prefix.
            EXPECT_EQ(error.what(), c.message);
        }
    }
    // The speed travels to the models in half precision: -1, infinity or 1e30 gave every token one frame
    // and passed as speech, NaN and 0 failed blaming the runtime.
    const std::pair<float, std::string> speeds[] = {
        {-1.0f, "speed must be >= 5.960464477539063e-08, got -1.0"},
        {0.0f, "speed must be >= 5.960464477539063e-08, got 0.0"},
        {std::numeric_limits<float>::quiet_NaN(), "speed must be >= 5.960464477539063e-08, got nan"},
        {std::numeric_limits<float>::infinity(), "speed must be <= 65504, got inf"},
        {1e30f, "speed must be <= 65504, got 1e+30"},
    };
    for (const auto& [speed, reason] : speeds) {
        SCOPED_TRACE(reason);
        try {
            KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>{0, 7, 0}, std::vector<float>(128), std::vector<float>(128), speed,
                                             models);
            ADD_FAILURE();
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(error.code(), KokoroAneError::Code::inputProcessingFailed);
            EXPECT_EQ(error.what(), "KokoroAne input processing failed: " + reason);
        }
    }
    // None of the refused inputs, voice or speed, led the chain to request any stage.
    EXPECT_TRUE(models.asked.empty());
}

TEST(KokoroAneChain, CancellationStopsAtTheNextPoint) {
    // Each pair names the stage whose hook cancels the token and the last stage the chain should
    // have requested.
    for (const auto& [cancelIn, lastAsked] : std::vector<std::pair<std::optional<KokoroAneStage>, KokoroAneStage>>{
             {std::nullopt, KokoroAneStage::albert},  // cancelled before it starts: nothing runs
             {KokoroAneStage::albert, KokoroAneStage::albert},
             {KokoroAneStage::alignment, KokoroAneStage::alignment},
             {KokoroAneStage::vocoder, KokoroAneStage::vocoder}}) {
        SCOPED_TRACE(cancelIn ? std::string(rawValue(*cancelIn)) : "before");
        ScriptedChain chain;
        chain.durations = {1.0f, 2.0f};
        const platform::CancellationToken token;
        // With no stage named, the token is cancelled before `synthesize` starts.
        if (!cancelIn) token.cancel();
        // The hook cancels inside the named stage. The chain notices at its next check, so no
        // later stage is requested.
        chain.during = [&](KokoroAneStage stage) {
            if (stage == cancelIn) token.cancel();
        };
        auto models = chain.load();
        // Cancellation surfaces as `platform::CancellationError`, not as a KokoroAneError.
        EXPECT_THROW(KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>{0, 0}, kokoroChainStyleS,
                                                      kokoroChainStyleTimbre, 1.0f, models, token),
                     platform::CancellationError);
        if (!cancelIn) {
            EXPECT_TRUE(models.asked.empty());
        } else {
            ASSERT_FALSE(models.asked.empty());
            EXPECT_EQ(models.asked.back(), lastAsked);
        }
    }
    // Nothing checks after the tail: a cancellation during it still returns the audio.
    ScriptedChain chain;
    chain.durations = {1.0f, 2.0f};
    const platform::CancellationToken token;
    chain.during = [&](KokoroAneStage stage) {
        if (stage == KokoroAneStage::tail) token.cancel();
    };
    auto models = chain.load();
    EXPECT_EQ(KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>{0, 0}, kokoroChainStyleS, kokoroChainStyleTimbre,
                                               1.0f, models, token)
                  .samples.size(),
              6u);
}

// ------------------------------------------------------------------------------------------- arrays

TEST(KokoroAneArrays, BlocksAreAlignedZeroedAndRowMajorWithSpareBytes) {
    // A {1, 3} half array must be row-major with strides {3, 1} and 64-byte aligned. Its six
    // element bytes and the 16384 bytes after them must all be zero.
    const auto array = KokoroAneArrays::makeArray({1, 3}, MLMultiArrayDataType::float16);
    EXPECT_EQ(array->strides(), (MLMultiArray::Shape{3, 1}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
    EXPECT_TRUE(std::all_of(bytes, bytes + 6 + 16384, [](unsigned char b) { return b == 0; }));
    // Copies carry the same spare zero bytes after their elements.
    const auto copy = KokoroAneArrays::float16Array({3}, std::vector<float>{1, 2, 3});
    const auto* spare = static_cast<const unsigned char*>(copy->dataPointer()) + 6;
    EXPECT_TRUE(std::all_of(spare, spare + 16384, [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy->dataPointer()) % 64, 0u);
    // Every other element type uses the same row-major layout: {2, 3, 4} gets strides {12, 4, 1}.
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float64, MLMultiArrayDataType::int32}) {
        const auto other = KokoroAneArrays::makeArray({2, 3, 4}, type);
        EXPECT_EQ(other->strides(), (MLMultiArray::Shape{12, 4, 1}));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(other->dataPointer()) % 64, 0u);
    }
}

// Intermediates at a released model's widths (megabytes: blocks of their own in huge pages) keep the
// same layout: aligned, zero-filled with the spare bytes, and a copy converts every element.
TEST(KokoroAneArrays, LargeBlocksKeepTheLayoutOfSmallOnes) {
    for (const auto& [shape, type] : std::vector<std::pair<MLMultiArray::Shape, MLMultiArrayDataType>>{
             {{1, 22, 19200}, MLMultiArrayDataType::float16},   // 0.8 MiB: under the huge page size
             {{1, 22, 24000}, MLMultiArrayDataType::float16},   // 1 MiB with its spare bytes
             {{1, 22, 48000}, MLMultiArrayDataType::float32}}) {  // 4 MiB
        const auto array = KokoroAneArrays::makeArray(shape, type);
        // `bytes` covers the elements plus `trailingBytes`. For {1, 22, 19200} in float16 that is
        // 844800 bytes plus the spare ones.
        const auto bytes = static_cast<std::size_t>(array->count()) * platform::elementByteSize(type) + KokoroAneArrays::trailingBytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
        EXPECT_EQ(array->strides(), (MLMultiArray::Shape{shape[1] * shape[2], shape[2], 1}));
        const auto* data = static_cast<const unsigned char*>(array->dataPointer());
        EXPECT_TRUE(std::all_of(data, data + bytes, [](unsigned char b) { return b == 0; })) << shape[2];

        std::vector<float> values(static_cast<std::size_t>(array->count()));
        // The values step by 0.25 from -256 to 255.75, so none needs more significant bits than
        // half precision holds.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 2048) * 0.25f - 256.0f;
        const auto source = KokoroAneArrays::float32Array(shape, values);
        // Each block is copied from a float32 source into its own element type, then read back and
        // compared value by value.
        const auto copy = type == MLMultiArrayDataType::float16 ? KokoroAneArrays::float16Array(shape, *source)
                                                                : KokoroAneArrays::float32Array(shape, *source);
        EXPECT_EQ(KokoroAneArrays::readFloats(*copy), values) << shape[2];  // every value exact in half precision
        // `spare` points just past the elements of the copy, at its trailing bytes.
        const auto* spare = static_cast<const unsigned char*>(copy->dataPointer()) + bytes - KokoroAneArrays::trailingBytes;
        EXPECT_TRUE(std::all_of(spare, spare + KokoroAneArrays::trailingBytes, [](unsigned char b) { return b == 0; }));
    }
}

TEST(KokoroAneArrays, ContiguityFollowsTheStridesOfDimensionsLargerThanOne) {
    std::vector<float> storage(64);
    const auto view = [&](MLMultiArray::Shape shape, MLMultiArray::Shape strides) {
        // The view covers 64 floats with the given shape and strides. Only the layout matters to
        // `isContiguous`.
        return MLMultiArray::make(storage.data(), shape, MLMultiArrayDataType::float32, strides, {}, {}, 64);
    };
    // Only the dimension of size 5 counts, and its stride is 1. The strides 7 and 99 of the size-1
    // dimensions are ignored.
    EXPECT_TRUE(KokoroAneArrays::isContiguous(*view({1, 5, 1}, {7, 1, 99})));
    // A column-major {2, 3} layout is not contiguous in row-major order.
    EXPECT_FALSE(KokoroAneArrays::isContiguous(*view({2, 3}, {1, 2})));
    EXPECT_TRUE(KokoroAneArrays::isContiguous(*view({2, 3}, {3, 1})));
    // Rows padded to four elements leave a gap after each row of three.
    EXPECT_FALSE(KokoroAneArrays::isContiguous(*view({2, 3}, {4, 1})));
    EXPECT_TRUE(KokoroAneArrays::isContiguous(*view({4, 0, 3}, {3, 5, 1})));  // an empty dimension is skipped
    // A stride of 0 on a dimension of size 4 repeats the same elements, so the array is not
    // contiguous.
    EXPECT_FALSE(KokoroAneArrays::isContiguous(*view({4, 1, 3}, {0, 5, 1})));
}

TEST(KokoroAneArrays, CopiesConvertAndFollowStrides) {
    // A 2 x 3 matrix stored transposed: element (i, j) at j * 2 + i.
    std::vector<float> storage{1, 4, 2, 5, 3.0009765625f, 6};
    // The view reads storage index j * 2 + i for element (i, j).
    const auto transposed = MLMultiArray::make(storage.data(), {2, 3}, MLMultiArrayDataType::float32, {1, 2}, {}, {}, 6);
    const std::vector<float> rowMajor{1, 2, 3.0009765625f, 4, 5, 6};
    // Reading walks the strides and returns the values in row-major order.
    EXPECT_EQ(KokoroAneArrays::readFloats(*transposed), rowMajor);
    EXPECT_EQ(KokoroAneArrays::float32Array({2, 3}, *transposed)->floatValues(), rowMajor);
    // 3.0009765625 is 3 + 2^-10, the midpoint between the halves 3 and 3 + 2^-9. Ties go to the
    // even one, which is 3.
    const auto half = KokoroAneArrays::float16Array({3, 2}, *transposed);  // another shape, same count
    EXPECT_EQ(half->shape(), (MLMultiArray::Shape{3, 2}));
    EXPECT_EQ(KokoroAneArrays::readFloats(*half), (std::vector<float>{1, 2, 3, 4, 5, 6}));  // 3.00098 rounds to 3 in half

    const auto fromValues = KokoroAneArrays::float16Array({2}, std::vector<float>{65504.0f, 1e-8f});
    // 65504 is kept exactly. 1e-8 is below half of 2^-24, the smallest positive half, so it
    // becomes 0.
    EXPECT_EQ(KokoroAneArrays::readFloats(*fromValues), (std::vector<float>{65504.0f, 0.0f}));
    EXPECT_EQ(KokoroAneArrays::float32Array({1, 2}, *fromValues)->floatValues(), (std::vector<float>{65504.0f, 0.0f}));
    const auto ints = KokoroAneArrays::int32Array({1, 3}, std::vector<std::int32_t>{-1, 0, 2000});
    EXPECT_EQ(KokoroAneArrays::readFloats(*ints), (std::vector<float>{-1, 0, 2000}));
    // Integers are converted to half precision. -1, 0 and 2000 are all exact.
    EXPECT_EQ(KokoroAneArrays::float16Array({3}, *ints)->floatValues(), (std::vector<float>{-1, 0, 2000}));
    // Three values cannot fill four elements, so the copy is refused with `invalid_argument`.
    EXPECT_THROW(KokoroAneArrays::float32Array({2, 2}, std::vector<float>{1, 2, 3}), std::invalid_argument);
    EXPECT_THROW(KokoroAneArrays::float16Array({2, 2}, *ints), std::invalid_argument);
}

TEST(KokoroAneArrays, ShapesNoBlockCanHoldAreRefused) {
    // Each is refused by the array type, and no block is left behind (the sanitizer build sees one that
    // is): no dimensions; negative dimensions whose product is positive; a byte size past 64 bits; an
    // element count past 64 bits.
    const std::int64_t big = std::int64_t{1} << 31;
    const std::int64_t huge = std::int64_t{1} << 40;
    for (const auto& shape : std::vector<MLMultiArray::Shape>{{}, {-2, -3}, {big, big}, {huge, huge}}) {
        SCOPED_TRACE(platform::shapeDescription(shape));
        for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
            EXPECT_THROW(KokoroAneArrays::makeArray(shape, type), platform::MLModelError);
        }
    }
    // A negative dimension never matches a number of values.
    EXPECT_THROW(KokoroAneArrays::float32Array({-2, -3}, std::vector<float>(6)), std::invalid_argument);
    // The V3 array helper refuses the negative shape in the same way as the chain's helper.
    EXPECT_THROW(KokoroAneV3Arrays::int32Array({-2, -3}, std::vector<std::int32_t>(6)), std::invalid_argument);
    // Nor does it match a copy's source, which is refused before a block is made for it (a byte size
    // between 2^63 and 2^64 is the array type's to refuse too, not an allocation failure).
    const auto six = MLMultiArray::make({6}, MLMultiArrayDataType::float32);
    EXPECT_THROW(KokoroAneArrays::float16Array({-2, -3}, *six), std::invalid_argument);
    // {big, big / 2} has 2^61 elements and takes 2^63 bytes as float32. Against the six-element
    // source it is refused as a count mismatch.
    EXPECT_THROW(KokoroAneArrays::float32Array({big, big / 2}, *six), std::invalid_argument);
    // Made directly, the same shape is refused by the array type with MLModelError.
    EXPECT_THROW(KokoroAneArrays::makeArray({big, big / 2}, MLMultiArrayDataType::float32), platform::MLModelError);
}

TEST(KokoroAneArrays, DoublesAreRoundedOnceToHalfPrecision) {
    // 1 + 2^-11 + 2^-40 lies just above the midpoint of the halves 1 and 1 + 2^-10, so it rounds up; through
    // single precision first it would become the midpoint itself (2^-40 is below a float's step at 1),
    // which ties to the even 1.
    const double above = 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40);
    // `nearest` is the half just above 1: 1 + 2^-10.
    const float nearest = 1.0f + std::ldexp(1.0f, -10);
    std::vector<double> storage{above, 0.0, -above, 0.0};  // every other element
    // The strided view reads every second double, which gives above and -above.
    const auto strided = MLMultiArray::make(storage.data(), {2}, MLMultiArrayDataType::float64, {2}, {}, {}, 4);
    const auto packed = MLMultiArray::make({2}, MLMultiArrayDataType::float64);
    packed->setValue(0, above);
    packed->setValue(1, -above);
    using Copy = std::shared_ptr<MLMultiArray> (*)(const MLMultiArray::Shape&, const MLMultiArray&);
    const std::vector<std::pair<const char*, Copy>> copies{{"chain", &KokoroAneArrays::float16Array},
                                                           {"v3", &KokoroAneV3Arrays::float16Array}};
    for (const auto& [name, copy] : copies) {
        SCOPED_TRACE(name);
        EXPECT_EQ(copy({2}, *packed)->floatValues(), (std::vector<float>{nearest, -nearest}));
        // The strided source is copied into shape {1, 2}. The count matches, and the strides are
        // walked, not assumed.
        EXPECT_EQ(copy({1, 2}, *strided)->floatValues(), (std::vector<float>{nearest, -nearest}));
    }
}

}  // namespace kokoro_chain_tests
