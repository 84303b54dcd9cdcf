// The bucketed Kokoro pipeline on the tiny V3 models: the whole chain's audio and durations against the
// NumPy reference of the same graphs (tiny_kokoro_v3.py), the bucket choice and padding, the generator's
// forms, the outputs it refuses, the input checks, and the compile cache of its model folders (a package
// compiled once beside itself, broken copies rebuilt, compiled-only models never deleted, two processes
// compiling at once).
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Backend.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"
#include "Murmel/TTS/TinyKokoroV3.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModelKindRegistry.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>

namespace kokoro_v3_pipeline_tests {

using namespace murmel;
namespace fs = std::filesystem;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// `n` ordinary ids whose frames add up to `frames` (n ≤ frames ≤ 5 n), spread over the vocabulary.
std::vector<std::int32_t> idsFor(int n, int frames) {
    std::vector<std::int32_t> ids;
    int extra = frames - n;
    for (int i = 0; i < n; ++i) {
        // Each id takes up to 4 extra frames, spent greedily from the front. For idsFor(20, 60)
        // the extra is 40, so the first 10 ids take 4 each and the rest take 0. This requires n ≤
        // frames; fewer frames would make e negative, and any extra beyond 4 · n is simply
        // dropped.
        const int e = std::min(4, extra);
        extra -= e;
        // The base is a multiple of 5 between 5 and 150, spread by i · 7 mod 30, and the offset e
        // above it selects the id's extra frames. For example, i = 1 with e = 4 gives 5 · 8 + 4 =
        // 44.
        ids.push_back(5 * (1 + (i * 7) % 30) + e);
    }
    return ids;
}

// A KokoroAneV3Error is returned as its what() text, in the form code("text") that the expected
// strings use. Any other exception is prefixed with "other: ". A call that does not throw returns
// "no error".
std::string v3ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const KokoroAneV3Error& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no error";
}

std::set<std::string> keysOf(const std::map<std::string, double>& timings) {
    std::set<std::string> keys;
    for (const auto& [key, value] : timings) keys.insert(key);
    return keys;
}

// A multi-array feature whose last dimension may take any size.
MLFeatureDescription flexible(const std::string& name, std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    // A range constraint fixes every dimension to its given size except the last, which may take 1
    // to 2^20 values. Scripted models can then accept any time length.
    platform::MLMultiArrayShapeConstraint constraint;
    constraint.type = platform::MLMultiArrayShapeConstraintType::range;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        constraint.sizeRangeForDimension.push_back(k + 1 == shape.size() ? platform::MLSizeRange::between(1, 1 << 20)
                                                                          : platform::MLSizeRange::between(shape[k], shape[k]));
    }
    return MLFeatureDescription::multiArray(name, std::move(shape), type, constraint);
}

std::shared_ptr<MLMultiArray> filled(std::vector<std::int64_t> shape, MLMultiArrayDataType type, double value) {
    auto array = MLMultiArray::make(shape, type);
    // Every element is set through its flat index, so the value written is the same whatever the
    // array's layout.
    for (std::int64_t k = 0; k < array->count(); ++k) array->setValue(k, value);
    return array;
}

class KokoroV3PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        whyNot_.clear();
        // generated() builds the tiny model folder or says why it cannot. Without it the whole
        // fixture is skipped with that reason, rather than failing.
        const auto folder = tinykokorov3::generated(whyNot_);
        if (!folder) GTEST_SKIP() << whyNot_;
        tiny = *folder;
        root = directory / "root";
        // Lays out the base, fast and decoder folders under root, which open() and the tests that
        // copy root then use.
        tinykokorov3::writeRoot(tiny, root);
    }

    std::unique_ptr<KokoroAneV3Pipeline> open() const {
        return std::make_unique<KokoroAneV3Pipeline>(root / "base", root / "fast", root / "decoder");
    }

    testsupport::TemporaryDirectory directory;
    fs::path tiny;
    fs::path root;
    std::string whyNot_;
};

// ------------------------------------------------------------------------------------- the chain

TEST_F(KokoroV3PipelineTest, TheChainMatchesItsReferenceOnEveryPath) {
    // Every case checks the encoder key and decoder bucket that the reference chose, then the
    // durations, the audio and the exact set of models that ran.
    const auto pipeline = open();
    // Buckets are reported in ascending order, as read from the model folders.
    EXPECT_EQ(pipeline->albertBuckets(), (std::vector<std::int64_t>{32, 64}));
    EXPECT_EQ(pipeline->decoderBuckets(), (std::vector<std::int64_t>{120, 200}));
    struct Case {
        const char* name;
        std::vector<std::int32_t> ids;
        float speed;
        const char* albertKey;
        std::int64_t decoder;  // 0: Noise, Vocoder and Tail
    };
    // The cases cover both edges of each bucket. Up to 32 ids take Albert_32, 33 to 64 take
    // Albert_64, and 65 take the flexible Albert. Up to 120 frames take decoder bucket 120, up to
    // 200 take 200, and more take the Noise, Vocoder and Tail fallback.
    const std::vector<Case> cases{
        {"20 ids, 60 frames", idsFor(20, 60), 1.0f, "Albert_32", 120},
        {"32 ids fill the first bucket, 100 frames", idsFor(32, 100), 1.0f, "Albert_32", 120},
        {"33 ids take the second bucket, padded by 31", idsFor(33, 121), 1.0f, "Albert_64", 200},
        {"64 ids, 200 frames", idsFor(64, 200), 1.0f, "Albert_64", 200},
        {"65 ids take the flexible encoder", idsFor(65, 120), 1.0f, "Albert", 120},
        {"201 frames take the fallback", idsFor(41, 201), 1.0f, "Albert_64", 0},
        {"speed 0.75", idsFor(20, 50), 0.75f, "Albert_32", 120},
    };
    const auto style = tinykokorov3::style(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reference = tinykokorov3::reference(tiny, directory.path(), c.ids, style, c.speed);
        // The reference can refuse inputs whose rounded durations fall on a tie. In that case the
        // case's ids must be changed rather than the tolerance.
        ASSERT_TRUE(reference) << "the reference refused these inputs (a rounding tie): pick others";
        ASSERT_EQ(reference->albertKey, c.albertKey);
        ASSERT_EQ(reference->decoderBucket, c.decoder);

        const auto result = pipeline->synthesize(c.ids, style, c.speed);
        EXPECT_EQ(result.predictedDurations, reference->durations);
        EXPECT_EQ(result.acousticFrames, reference->frames);
        // Every acoustic frame is 600 samples at 24 kHz, so the sample count follows the
        // reference's frame total exactly.
        ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(600 * reference->frames));
        ASSERT_EQ(result.samples.size(), reference->audio.size());
        EXPECT_LE(tinykokorov3::relativeError(result.samples, reference->audio), 1e-4);
        EXPECT_EQ(result.usedFastVocoder, c.decoder != 0);
        // The timing keys name each model that ran. Comparing whole sets also proves that no model
        // of the other path ran.
        std::set<std::string> expected{c.albertKey, "PostAlbert", "Alignment", "Prosody"};
        if (c.decoder != 0) {
            expected.insert({"NativeSource", "Decoder_" + std::to_string(c.decoder), "SourceGenerator"});
        } else {
            expected.insert({"Noise", "Vocoder", "Tail"});
        }
        EXPECT_EQ(keysOf(result.timings), expected);
    }
}

TEST_F(KokoroV3PipelineTest, EveryGeneratorFormGivesTheSameAudio) {
    const auto ids = idsFor(20, 60);
    const auto style = tinykokorov3::style(5);
    const auto reference = tinykokorov3::reference(tiny, directory.path(), ids, style, 1.0f);
    ASSERT_TRUE(reference);
    struct Case {
        const char* graph;
        bool runsTail;
    };
    // The three variant graphs must give the same audio. Only the x_pre form makes the pipeline
    // run Tail after the generator.
    for (const Case c : {Case{"SourceGenerator_refs_flat", false}, Case{"SourceGenerator_refs_column", false},
                         Case{"SourceGenerator_xpre", true}}) {
        SCOPED_TRACE(c.graph);
        // Replaces the fast folder's compiled generator with the variant graph. A fresh pipeline
        // is opened for each case so that the new model is the one loaded.
        tinykokorov3::writeModel(tiny / "variants" / (std::string(c.graph) + ".onnx"), root / "fast", "KokoroSourceGenerator", false);
        if (std::string(c.graph).ends_with("column")) {
            // A graph leaves the length symbolic; the description gives the column form a default length,
            // as a converted model's does, so its second dimension is not 1.
            const fs::path compiled = root / "fast" / "KokoroSourceGenerator.mlmodelc";
            // Rewrites the declared shape of both weight inputs to [1, 600, 1]. The pipeline must
            // then read the column form from the middle axis rather than assume length 1.
            auto manifest = platform::MLModelManifest::read(compiled);
            for (const char* name : {"weights_x10", "weights_x60"}) {
                manifest.description.inputDescriptionsByName.at(name).multiArrayConstraint->shape = {1, 600, 1};
            }
            manifest.write(compiled);
        }
        const auto result = open()->synthesize(ids, style, 1.0f);
        ASSERT_EQ(result.samples.size(), reference->audio.size());
        EXPECT_LE(tinykokorov3::relativeError(result.samples, reference->audio), 1e-4);
        EXPECT_TRUE(result.usedFastVocoder);
        // Tail runs only for the x_pre form. Noise never runs, because every case stays on the
        // bucketed path.
        EXPECT_EQ(result.timings.count("Tail"), c.runsTail ? 1u : 0u);
        EXPECT_EQ(result.timings.count("Noise"), 0u);
    }
}

// Scripted stand-ins for the decoder bucket and the generator record what they are given.
TEST_F(KokoroV3PipelineTest, TheDecoderSeesItsPaddingAndTheGeneratorTheFormItDeclares) {
    std::map<std::string, std::shared_ptr<MLMultiArray>> decoderSaw;
    // The scripted decoder declares bucket 120: asr with 120 steps, F0_curve and N_pred with 240
    // (two per frame), a 120-step mask, and 128 timbre values. It answers with features of 240
    // steps, all 0.25.
    testsupport::ScriptedModel decoder(
        MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("asr", {1, 5, 120}, MLMultiArrayDataType::float16))
            .addInput(MLFeatureDescription::multiArray("F0_curve", {1, 240}, MLMultiArrayDataType::float16))
            .addInput(MLFeatureDescription::multiArray("N_pred", {1, 240}, MLMultiArrayDataType::float16))
            .addInput(MLFeatureDescription::multiArray("style_timbre", {1, 128}, MLMultiArrayDataType::float16))
            .addInput(MLFeatureDescription::multiArray("mask", {1, 1, 120}, MLMultiArrayDataType::float16))
            .addOutput(MLFeatureDescription::multiArray("features", {1, 4, 240}, MLMultiArrayDataType::float16)),
        [&](const platform::MLFeatureProvider& in, platform::MLState*) {
            // Keeps each input by name so the padding can be checked after synthesis.
            for (const auto& name : in.featureNames()) decoderSaw[name] = in.featureValue(name)->multiArrayValue();
            return platform::MLFeatureDictionary{{"features", filled({1, 4, 240}, MLMultiArrayDataType::float16, 0.25)}};
        });
    // Removes the compiled bucket before writing the scripted one, so no file of the old model is
    // left behind.
    fs::remove_all(root / "decoder" / "KokoroDecoderPre_120.mlmodelc");
    decoder.writeCompiled(root / "decoder", "KokoroDecoderPre_120.mlmodelc");

    struct Form {
        const char* name;
        MLModelDescription description;
        std::set<std::string> inputs;
        std::vector<std::int64_t> weightsShape;  // of "weights_x10"; empty when not given
    };
    // Every form shares a flexible har input of 22 rows and a flexible audio output. Only the
    // feature, style and weight inputs differ between forms.
    const auto base = [] {
        return MLModelDescription{}
            .addInput(flexible("har", {1, 22, 1}, MLMultiArrayDataType::float32))
            .addOutput(flexible("audio", {1, 1}, MLMultiArrayDataType::float32));
    };
    auto formA = base();
    formA.addInput(flexible("features", {1, 4, 1}, MLMultiArrayDataType::float16))
        .addInput(MLFeatureDescription::multiArray("style_timbre", {1, 128}, MLMultiArrayDataType::float16));
    // The ref_s form takes the full 256-value style in single precision and declares flat weights
    // of shape [1, 1, n].
    auto formB = base();
    formB.addInput(flexible("x_pre", {1, 4, 1}, MLMultiArrayDataType::float16))
        .addInput(MLFeatureDescription::multiArray("ref_s", {1, 256}, MLMultiArrayDataType::float32))
        .addInput(flexible("weights_x10", {1, 1, 1}, MLMultiArrayDataType::float16));
    // The column form declares weights_x10 as [1, 7, 1] with a range that lets only the middle
    // axis vary. The pipeline has to send [1, n, 1].
    auto formColumn = base();
    formColumn.addInput(flexible("features", {1, 4, 1}, MLMultiArrayDataType::float16))
        .addInput(MLFeatureDescription::multiArray("weights_x10", {1, 7, 1}, MLMultiArrayDataType::float16,
                                                   {platform::MLMultiArrayShapeConstraintType::range, {},
                                                    {platform::MLSizeRange::between(1, 1), platform::MLSizeRange::between(1, 1 << 20),
                                                     platform::MLSizeRange::between(1, 1)}}));
    // An empty shape leaves weights_x10 without a second dimension. The expectations show that the
    // pipeline then falls back to the column form.
    auto formRankOne = base();
    formRankOne.addInput(MLFeatureDescription::multiArray("weights_x10", {}, MLMultiArrayDataType::float16));
    // The expected names are what the generator actually received. For the ref_s form they include
    // the three masks and weights_x60, which its description does not list.
    const std::vector<Form> forms{
        {"plain", formA, {"features", "har", "style_timbre"}, {}},
        {"with ref_s and flat weights", formB,
         {"x_pre", "har", "ref_s", "mask", "mask_x10", "mask_x60", "weights_x10", "weights_x60"}, {1, 1, 2000}},
        {"weights declared as a column", formColumn, {"features", "har", "style_timbre", "weights_x10", "weights_x60"}, {1, 2000, 1}},
        {"weights declared without a second dimension", formRankOne,
         {"features", "har", "style_timbre", "weights_x10", "weights_x60"}, {1, 2000, 1}},
    };

    // 100 frames fall in decoder bucket 120, and 20 ids fall in Albert_32.
    const auto ids = idsFor(20, 100);
    const auto style = tinykokorov3::style(7);
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        std::map<std::string, std::shared_ptr<MLMultiArray>> saw;
        testsupport::ScriptedModel generator(form.description, [&](const platform::MLFeatureProvider& in, platform::MLState*) {
            for (const auto& name : in.featureNames()) saw[name] = in.featureValue(name)->multiArrayValue();
            // The generator answers with 60000 samples = 100 frames × 600. The result must be
            // exactly these samples, with no post-processing.
            return platform::MLFeatureDictionary{{"audio", filled({1, 60000}, MLMultiArrayDataType::float32, 0.125)}};
        });
        fs::remove_all(root / "fast" / "KokoroSourceGenerator.mlmodelc");
        generator.writeCompiled(root / "fast", "KokoroSourceGenerator.mlmodelc");
        decoderSaw.clear();
        const auto result = open()->synthesize(ids, style, 1.0f);
        EXPECT_EQ(result.acousticFrames, 100);
        EXPECT_EQ(result.samples, std::vector<float>(60000, 0.125f));

        // The decoder bucket 120 for 100 frames: padded time axes and a mask of 100 ones and 20 zeros.
        ASSERT_EQ(decoderSaw.size(), 5u);
        EXPECT_EQ(decoderSaw["asr"]->shape(), (MLMultiArray::Shape{1, 5, 120}));
        EXPECT_EQ(decoderSaw["F0_curve"]->shape(), (MLMultiArray::Shape{1, 240}));
        EXPECT_EQ(decoderSaw["N_pred"]->shape(), (MLMultiArray::Shape{1, 240}));
        for (int c = 0; c < 5; ++c) {
            // The 20 steps past the real 100 frames of asr must be zero.
            for (int t = 100; t < 120; ++t) EXPECT_EQ(decoderSaw["asr"]->valueAt({0, c, t}), 0.0);
        }
        // F0_curve has two values a frame, so its padding starts at 200.
        for (int t = 200; t < 240; ++t) EXPECT_EQ(decoderSaw["F0_curve"]->value(t), 0.0);
        for (int t = 0; t < 120; ++t) EXPECT_EQ(decoderSaw["mask"]->value(t), t < 100 ? 1.0 : 0.0) << t;
        // style_timbre is the first 128 values of the 256-value style. ref_s, checked below, takes
        // all 256.
        for (int k = 0; k < 128; ++k) EXPECT_EQ(decoderSaw["style_timbre"]->value(k), style[k]);

        std::set<std::string> names;
        for (const auto& [name, array] : saw) names.insert(name);
        EXPECT_EQ(names, form.inputs);
        // har has 22 rows of ⌊60000 / 5⌋ + 1 = 12001 columns, the spectrum of 60000 samples.
        EXPECT_EQ(saw["har"]->shape(), (MLMultiArray::Shape{1, 22, 12001}));
        const auto& features = saw.count("x_pre") ? saw["x_pre"] : saw["features"];
        ASSERT_TRUE(features);
        // The generator sees the decoder's 240 feature steps cut back to 2 × 100 = 200, the
        // unpadded length.
        EXPECT_EQ(features->shape(), (MLMultiArray::Shape{1, 4, 200}));
        EXPECT_EQ(features->value(0), 0.25);
        if (saw.count("ref_s")) {
            for (int k = 0; k < 256; ++k) EXPECT_EQ(saw["ref_s"]->value(k), style[k]);
            // The masks follow the generator's three rates: 200 feature steps, 10 × 200 = 2000,
            // and the 12001 har columns. All of them are ones, because nothing here is padding.
            EXPECT_EQ(saw["mask"]->shape(), (MLMultiArray::Shape{1, 1, 200}));
            EXPECT_EQ(saw["mask_x10"]->shape(), (MLMultiArray::Shape{1, 1, 2000}));
            EXPECT_EQ(saw["mask_x60"]->shape(), (MLMultiArray::Shape{1, 1, 12001}));
            for (const char* mask : {"mask", "mask_x10", "mask_x60"}) {
                for (std::int64_t k = 0; k < saw[mask]->count(); ++k) ASSERT_EQ(saw[mask]->value(k), 1.0) << mask;
            }
        }
        if (!form.weightsShape.empty()) {
            EXPECT_EQ(saw["weights_x10"]->shape(), form.weightsShape);
            auto wide = form.weightsShape;
            // The long axis is index 2 in the flat form [1, 1, 2000] and index 1 in the column
            // form [1, 2000, 1]. weights_x60 has the same form with 12001 on that axis.
            wide[wide[1] == 1 ? 2 : 1] = 12001;
            EXPECT_EQ(saw["weights_x60"]->shape(), wide);
            for (const char* weights : {"weights_x10", "weights_x60"}) {
                // Every weight is 2^-10.
                for (std::int64_t k = 0; k < saw[weights]->count(); ++k) ASSERT_EQ(saw[weights]->value(k), 0x1p-10) << weights;
            }
        }
    }
}

// ------------------------------------------------------------------------------ what it refuses

TEST_F(KokoroV3PipelineTest, DurationsAreRoundedAndTheFrameTotalBounded) {
    const auto style = tinykokorov3::style(2);
    // Ids 168 to 177 carry fixed durations: 1999, 2000.5, 0.4, 1.5, 2.5, -0.0, 2000, -0.5, NaN, infinity.
    {
        // The tap counts every model prediction made while it is alive. Later it shows where a
        // refusal happens in the chain.
        testsupport::PredictionTap tap;
        const auto pipeline = open();
        // The durations 0.4, 1.5, 2.5 and −0.0 of ids 170 to 173 come back as 1, 2, 3 and 1.
        // Halves round away from zero, and anything rounding below 1 becomes 1. With id 5's single
        // frame the total is 8 frames, or 4800 samples.
        const auto result = pipeline->synthesize(std::vector<std::int32_t>{170, 171, 172, 173, 5}, style, 1.0f);
        EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 2, 3, 1, 1}));
        EXPECT_EQ(result.acousticFrames, 8);
        EXPECT_EQ(result.samples.size(), 4800u);

        // Ids 169 (2000.5), 175 (−0.5), 176 (NaN) and 177 (infinity) are refused as durations,
        // although −0.0 passes.
        for (const std::int32_t bad : {169, 175, 176, 177}) {
            SCOPED_TRACE(bad);
            EXPECT_EQ(v3ErrorText([&] { pipeline->synthesize(std::vector<std::int32_t>{5, bad}, style, 1.0f); }),
                      "invalidInput(\"Invalid predicted durations\")");
        }
        // 1999 + 2 frames: refused before the alignment model runs.
        tap.reset();
        // 1999 + 2 = 2001 frames is over the limit of 2000.
        EXPECT_EQ(v3ErrorText([&] { pipeline->synthesize(std::vector<std::int32_t>{168, 6}, style, 1.0f); }),
                  "invalidInput(\"Audio exceeds 2000-frame limit\")");
        // Only two predictions run before the frame limit is checked.
        EXPECT_EQ(tap.predictions(), 2);
        // 1999 + 1 frames: exactly the limit, through the fallback models.
        const auto longest = pipeline->synthesize(std::vector<std::int32_t>{168, 5}, style, 1.0f);
        EXPECT_EQ(longest.acousticFrames, 2000);
        EXPECT_EQ(longest.samples.size(), 1200000u);
        EXPECT_FALSE(longest.usedFastVocoder);
    }
}

TEST_F(KokoroV3PipelineTest, InputsOutsideTheModelsRangeAreRefusedBeforeAnyModelRuns) {
    testsupport::PredictionTap tap;
    const auto pipeline = open();
    const auto style = tinykokorov3::style(4);
    // One text covers every input check. The cases below show that ids must number 2 to 512 and
    // lie in 0…177, the style must hold 256 finite values, and speed must be positive and finite.
    const std::string refused = "invalidInput(\"Expected 2...512 valid tokens, finite 256-value style and positive speed\")";
    auto shortStyle = style;
    shortStyle.pop_back();
    auto nanStyle = style;
    nanStyle[200] = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<std::int32_t> ids;
        std::vector<float> style;
        float speed;
    };
    // The speed cases bound speed by the float16 range. 1e-8 lies below 2^-24, the smallest
    // positive half value, and 65520 lies above 65504, the largest finite one.
    const std::vector<Case> cases{
        {"1 id", {5}, style, 1.0f},
        {"513 ids", std::vector<std::int32_t>(513, 5), style, 1.0f},
        {"id 178", {5, 178}, style, 1.0f},
        {"id -1", {-1, 5}, style, 1.0f},
        {"255 style values", {5, 5}, shortStyle, 1.0f},
        {"NaN in the style", {5, 5}, nanStyle, 1.0f},
        {"speed 0", {5, 5}, style, 0.0f},
        {"speed -1", {5, 5}, style, -1.0f},
        {"speed NaN", {5, 5}, style, std::numeric_limits<float>::quiet_NaN()},
        {"speed infinity", {5, 5}, style, inf},
        {"speed 1e-8", {5, 5}, style, 1e-8f},
        {"speed above 65504", {5, 5}, style, 65520.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(v3ErrorText([&] { pipeline->synthesize(c.ids, c.style, c.speed); }), refused);
    }
    // No model ran for any refused case.
    EXPECT_EQ(tap.predictions(), 0);

    // The edges that pass: 2 and 512 ids, speeds of exactly 65504 and 2^-24 (whose durations then fail).
    EXPECT_EQ(pipeline->synthesize(std::vector<std::int32_t>{5, 5}, style, 1.0f).acousticFrames, 2);
    // With 512 ids at the largest speed, every id still keeps its minimum of one frame, for 512
    // frames.
    EXPECT_EQ(pipeline->synthesize(std::vector<std::int32_t>(512, 5), style, 65504.0f).acousticFrames, 512);
    // 2^-24 passes the input check but fails later at the durations, after models have run.
    EXPECT_EQ(v3ErrorText([&] { pipeline->synthesize(std::vector<std::int32_t>{7, 7}, style, 0x1p-24f); }),
              "invalidInput(\"Invalid predicted durations\")");
}

// A model that answers with something other than what the chain reads is refused by the output's name,
// never read past its end.
TEST_F(KokoroV3PipelineTest, OutputsOfTheWrongTypeOrSizeAreRefused) {
    // 20 ids and 60 frames keep the chain on Albert_32 and decoder bucket 120, so each case below
    // replaces a model that this input actually reaches.
    const auto ids = idsFor(20, 60);  // 60 frames: Albert_32, the decoder bucket 120
    const auto style = tinykokorov3::style(6);
    using F = MLMultiArrayDataType;
    struct Output {
        std::string name;
        std::vector<std::int64_t> shape;
        F type;
        double value = 0.5;
    };
    struct Case {
        const char* name;
        const char* folder;
        const char* stem;
        std::vector<Output> outputs;
        std::string error;
    };
    // An output of the wrong shape, the wrong type, or that is absent is reported as a
    // missingOutput error naming it. Exceptions: single-precision decoder features reach
    // resizeTime, which accepts only half precision, and bad audio is refused as invalid output.
    const std::vector<Case> cases{
        {"an encoder bucket short of 20 × 768 values", "fast", "KokoroAlbert_32", {{"bert_dur", {1, 20, 700}, F::float16}},
         "missingOutput(\"bert_dur\")"},
        {"one duration short", "base", "KokoroPostAlbert",
         {{"duration", {1, 19}, F::float32, 2}, {"d", {1, 20, 6}, F::float32}, {"t_en", {1, 5, 20}, F::float32}},
         "missingOutput(\"duration\")"},
        {"durations as integers", "base", "KokoroPostAlbert",
         {{"duration", {1, 20}, F::int32, 2}, {"d", {1, 20, 6}, F::float32}, {"t_en", {1, 5, 20}, F::float32}},
         "missingOutput(\"duration\")"},
        {"no t_en", "base", "KokoroPostAlbert", {{"duration", {1, 20}, F::float32, 3}, {"d", {1, 20, 6}, F::float32}},
         "missingOutput(\"t_en\")"},
        {"asr one frame short", "base", "KokoroAlignment", {{"asr", {1, 5, 59}, F::float16}, {"en", {1, 6, 60}, F::float32}},
         "missingOutput(\"asr\")"},
        {"F0 one value short", "base", "KokoroProsody_v2", {{"F0", {1, 119}, F::float16, 100}, {"N", {1, 120}, F::float32}},
         "missingOutput(\"F0\")"},
        {"no N", "base", "KokoroProsody_v2", {{"F0", {1, 120}, F::float16, 100}}, "missingOutput(\"N\")"},
        {"decoder features of another length", "decoder", "KokoroDecoderPre_120", {{"features", {1, 4, 238}, F::float16}},
         "missingOutput(\"features\")"},
        {"decoder features in single precision", "decoder", "KokoroDecoderPre_120", {{"features", {1, 4, 240}, F::float32}},
         "invalidInput(\"Invalid resize shape\")"},
        {"audio one sample short", "fast", "KokoroSourceGenerator", {{"audio", {1, 35999}, F::float32}},
         "invalidInput(\"Invalid audio output\")"},
        {"audio with a NaN", "fast", "KokoroSourceGenerator",
         {{"audio", {1, 36000}, F::float32, std::numeric_limits<double>::quiet_NaN()}}, "invalidInput(\"Invalid audio output\")"},
        {"a generator with none of its outputs", "fast", "KokoroSourceGenerator", {{"spectrum", {1, 36000}, F::float32}},
         "missingOutput(\"x_pre\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MLModelDescription description;
        // The scripted model declares only its outputs. Every output is filled with its case's
        // value, 0.5 unless given.
        for (const auto& output : c.outputs) description.addOutput(MLFeatureDescription::multiArray(output.name, output.shape, output.type));
        testsupport::ScriptedModel model(description, [&](const platform::MLFeatureProvider&, platform::MLState*) {
            platform::MLFeatureDictionary outputs;
            for (const auto& output : c.outputs) outputs[output.name] = filled(output.shape, output.type, output.value);
            return outputs;
        });
        // Each case works on its own copy of the root, named by its index in the case list, so a
        // replaced model never reaches another case.
        const fs::path caseRoot = directory / ("case-" + std::to_string(&c - cases.data()));
        fs::copy(root, caseRoot, fs::copy_options::recursive);
        fs::remove_all(caseRoot / c.folder / (std::string(c.stem) + ".mlmodelc"));
        model.writeCompiled(caseRoot / c.folder, std::string(c.stem) + ".mlmodelc");
        KokoroAneV3Pipeline pipeline(caseRoot / "base", caseRoot / "fast", caseRoot / "decoder");
        EXPECT_EQ(v3ErrorText([&] { pipeline.synthesize(ids, style, 1.0f); }), c.error);
        // A failed synthesis leaves the pipeline as it was: the same failure again, nothing else.
        EXPECT_EQ(v3ErrorText([&] { pipeline.synthesize(ids, style, 1.0f); }), c.error);
    }
}

// The token is cancelled right after the third prediction. synthesize must throw CancellationError
// without starting a fourth, and a later call without the token must run in full.
TEST_F(KokoroV3PipelineTest, ACancelledSynthesisStopsBeforeItsNextModel) {
    testsupport::PredictionTap tap;
    const auto pipeline = open();
    platform::CancellationToken token;
    tap.setAfter([&](long prediction) {
        if (prediction == 3) token.cancel();
    });
    EXPECT_THROW(pipeline->synthesize(idsFor(20, 60), tinykokorov3::style(), 1.0f, token), platform::CancellationError);
    EXPECT_EQ(tap.predictions(), 3);
    tap.setAfter({});
    EXPECT_EQ(pipeline->synthesize(idsFor(20, 60), tinykokorov3::style(), 1.0f).acousticFrames, 60);
}

TEST(KokoroV3PipelineRules, ResizeTimeCutsOrPadsTheLastAxis) {
    // [1, 4] half → 6: the values then two zeros; → 2: the first two.
    const std::vector<float> four{1.5f, -2.0f, 3.25f, 4.0f};
    auto row = MLMultiArray::make({1, 4}, MLMultiArrayDataType::float16);
    for (int k = 0; k < 4; ++k) row->setValue(k, four[k]);
    // Growing the last axis from 4 to 6 pads with zeros.
    const auto longer = KokoroAneV3Pipeline::resizeTime(*row, 6);
    EXPECT_EQ(longer->shape(), (MLMultiArray::Shape{1, 6}));
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(*longer), (std::vector<float>{1.5f, -2.0f, 3.25f, 4.0f, 0, 0}));
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(*KokoroAneV3Pipeline::resizeTime(*row, 2)), (std::vector<float>{1.5f, -2.0f}));

    // A strided [1, 2, 3] half view (channel stride 8, time stride 2) → 2 steps, row-major out.
    std::vector<std::uint16_t> storage(16);
    for (int k = 0; k < 16; ++k) storage[k] = platform::Float16::fromFloat(static_cast<float>(k));
    // With strides {16, 8, 2}, element (0, c, t) is storage[8 c + 2 t]. Cutting to two steps
    // therefore reads 0, 2, 8 and 10.
    const auto view = MLMultiArray::make(storage.data(), {1, 2, 3}, MLMultiArrayDataType::float16, {16, 8, 2});
    const auto cut = KokoroAneV3Pipeline::resizeTime(*view, 2);
    // The result is contiguous: shape [1, 2, 2] has row-major strides {4, 2, 1}.
    EXPECT_EQ(cut->strides(), (MLMultiArray::Shape{4, 2, 1}));
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(*cut), (std::vector<float>{0, 2, 8, 10}));

    const std::string refused = "invalidInput(\"Invalid resize shape\")";
    // resizeTime refuses single precision, a leading dimension other than 1, rank 1, rank 4 and a
    // target length of 0.
    EXPECT_EQ(v3ErrorText([&] { KokoroAneV3Pipeline::resizeTime(*MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32), 6); }), refused);
    EXPECT_EQ(v3ErrorText([&] { KokoroAneV3Pipeline::resizeTime(*MLMultiArray::make({2, 5}, MLMultiArrayDataType::float16), 6); }), refused);
    EXPECT_EQ(v3ErrorText([&] { KokoroAneV3Pipeline::resizeTime(*MLMultiArray::make({4}, MLMultiArrayDataType::float16), 6); }), refused);
    EXPECT_EQ(v3ErrorText([&] { KokoroAneV3Pipeline::resizeTime(*MLMultiArray::make({1, 1, 1, 4}, MLMultiArrayDataType::float16), 6); }), refused);
    EXPECT_EQ(v3ErrorText([&] { KokoroAneV3Pipeline::resizeTime(*row, 0); }), refused);
}

TEST(KokoroV3PipelineRules, CopiesReadAStridedSourceThroughItsStrides) {
    // A [2, 2] single-precision view with a column stride of 2 copied to half precision and back.
    std::vector<float> storage{1, 9, 2, 9, 3, 9, 4, 9};
    // With strides {4, 2}, element (r, c) is storage[4 r + 2 c], which skips the 9s and reads 1,
    // 2, 3, 4.
    const auto view = MLMultiArray::make(storage.data(), {2, 2}, MLMultiArrayDataType::float32, {4, 2});
    // The target shape only has to match the element count. The [2, 2] view is copied into a flat
    // [4] array.
    const auto half = KokoroAneV3Arrays::float16Array({4}, *view);
    EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(*half), (std::vector<float>{1, 2, 3, 4}));
    const auto single = KokoroAneV3Arrays::float32Array({2, 2}, *half);
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(*single), (std::vector<float>{1, 2, 3, 4}));
    // Integers are converted element by element.
    const auto ints = KokoroAneV3Arrays::int32Array({3}, std::vector<std::int32_t>{-7, 0, 2049});
    // 2049 has no exact half-precision form. Above 2048 halves are spaced by 2, and the tie rounds
    // to even, giving 2048.
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(*KokoroAneV3Arrays::float16Array({3}, *ints)), (std::vector<float>{-7, 0, 2048}));
    // Three values cannot fill five, so the copy throws invalid_argument.
    EXPECT_THROW(KokoroAneV3Arrays::float32Array({5}, *ints), std::invalid_argument);
}

// ------------------------------------------------------------------------- finding and opening models

TEST(KokoroV3PipelineRules, BucketNumbersComeFromTheModelEntries) {
    const std::vector<fs::path> entries{"/f/KokoroAlbert_64.mlpackage",  "/f/KokoroAlbert_32.mlpackage", "/f/KokoroAlbert_32.mlmodelc",
                                        "/f/KokoroAlbert_big.mlpackage", "/f/KokoroAlbert_.mlmodelc",    "/f/KokoroAlbert_16.onnx",
                                        "/f/KokoroAlbert_+8.mlmodelc",   "/f/KokoroAlbertX_4.mlmodelc",  "/f/native-source.json",
                                        "/f/KokoroAlbert_99999999999999999999.mlmodelc"};
    // Only .mlpackage and .mlmodelc entries with the exact prefix count. Duplicates merge and the
    // result is sorted. "+8" is read as 8, while "big", an empty suffix, .onnx, another prefix,
    // and a number too large for int64 are all dropped.
    EXPECT_EQ(KokoroAneV3Pipeline::buckets(entries, "KokoroAlbert_"), (std::vector<std::int64_t>{8, 32, 64}));
    EXPECT_TRUE(KokoroAneV3Pipeline::buckets(entries, "KokoroDecoderPre_").empty());
}

TEST_F(KokoroV3PipelineTest, AFolderWithoutBucketsOrSourceFailsTheConstruction) {
    // Removing both Albert buckets leaves none, which construction refuses.
    for (const char* bucket : {"KokoroAlbert_32.mlmodelc", "KokoroAlbert_64.mlmodelc"}) fs::remove_all(root / "fast" / bucket);
    EXPECT_EQ(v3ErrorText([&] { open(); }), "missingModel(\"Static buckets\")");
    // The source is read first: without it, its own error.
    fs::remove(root / "fast" / "native-source.json");
    // The missing source file fails with its own, non-V3 error even though the buckets are missing
    // too. That shows the source is read before the buckets are checked.
    EXPECT_NE(v3ErrorText([&] { open(); }).find("other:"), std::string::npos);

    fs::remove_all(root);
    tinykokorov3::writeRoot(tiny, root);
    fs::remove_all(root / "base" / "KokoroProsody_v2.mlmodelc");
    // A missing fixed model is refused under its file stem.
    EXPECT_EQ(v3ErrorText([&] { open(); }), "missingModel(\"KokoroProsody_v2\")");
}

std::vector<std::string> stagingLeftovers(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto name = entry.path().filename().string();
        // Any name containing ".mlmodelc." followed by more text counts as a staging leftover. A
        // finished compile must leave none.
        if (name.find(".mlmodelc.") != std::string::npos) found.push_back(name);
    }
    return found;
}

TEST_F(KokoroV3PipelineTest, PackagesAreCompiledOnceBesideThemselvesAndBrokenCopiesRebuilt) {
    fs::remove_all(root);
    // A fresh root with packages, so that the pipeline compiles beside them.
    tinykokorov3::writeRoot(tiny, root, true);
    // A compiled folder without its manifest (an interrupted copy) and one whose graph is damaged.
    fs::create_directories(root / "base" / "KokoroVocoder.mlmodelc");
    testsupport::writeFile(root / "base" / "KokoroVocoder.mlmodelc" / "model.onnx", "partial");
    tinykokorov3::writeModel(tiny / "base" / "KokoroTail_v2.onnx", root / "base", "KokoroTail_v2", false);
    testsupport::writeFile(root / "base" / "KokoroTail_v2.mlmodelc" / "model.onnx", "damaged");

    const auto ids = idsFor(20, 60);
    const auto style = tinykokorov3::style(8);
    std::vector<float> first;
    {
        const auto pipeline = open();
        first = pipeline->synthesize(ids, style, 1.0f).samples;
        // Compute units and the low-precision switch as each model is meant to run.
        const auto configuration = [&](const std::string& key) { return pipeline->model(key)->configuration(); };
        EXPECT_EQ(configuration("Albert").computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(configuration("Albert").allowLowPrecisionAccumulationOnGPU);
        EXPECT_EQ(configuration("Noise").computeUnits, platform::MLComputeUnits::cpuAndGPU);
        EXPECT_EQ(configuration("Tail").computeUnits, platform::MLComputeUnits::cpuAndGPU);
        EXPECT_TRUE(configuration("Tail").allowLowPrecisionAccumulationOnGPU);
        EXPECT_EQ(configuration("Albert_64").computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_FALSE(configuration("Albert_64").allowLowPrecisionAccumulationOnGPU);
        EXPECT_FALSE(configuration("Decoder_200").allowLowPrecisionAccumulationOnGPU);
        EXPECT_EQ(configuration("SourceGenerator").computeUnits, platform::MLComputeUnits::cpuAndGPU);
        EXPECT_FALSE(configuration("SourceGenerator").allowLowPrecisionAccumulationOnGPU);
        // Keys are listed in sorted order, and both paths' models are loaded even though this
        // input uses only the bucketed one.
        EXPECT_EQ(pipeline->modelKeys(), (std::vector<std::string>{"Albert", "Albert_32", "Albert_64", "Alignment", "Decoder_120",
                                                                  "Decoder_200", "Noise", "PostAlbert", "Prosody",
                                                                  "SourceGenerator", "Tail", "Vocoder"}));
    }
    for (const auto& file : tinykokorov3::modelFiles()) {
        EXPECT_TRUE(fs::exists(root / file.folder / (std::string(file.stem) + ".mlmodelc") / "coremldata.bin")) << file.stem;
    }
    EXPECT_TRUE(stagingLeftovers(root).empty());

    // The compiled folders serve the next load alone: without the packages it speaks the same.
    for (const auto& file : tinykokorov3::modelFiles()) fs::remove_all(root / file.folder / (std::string(file.stem) + ".mlpackage"));
    EXPECT_EQ(open()->synthesize(ids, style, 1.0f).samples, first);
}

// A kind that fails its first load (a transient failure) and then loads as the ONNX kind does.
class FlakyKind {
public:
    FlakyKind() {
        const auto onnx = platform::MLModelKindRegistry::factory(platform::OnnxModelKind::kindName);
        // The counter is held by a shared_ptr that the lambda captures by value. It therefore
        // lives as long as the registered factory, and every call counts on it.
        auto failures = failures_;
        platform::MLModelKindRegistry::registerKind(name, [onnx, failures](const platform::MLModelKindContext& context) {
            // fetch_add returns the old count, so only the first load through this kind throws.
            // Every later load is passed to the ONNX factory.
            if (failures->fetch_add(1) == 0) throw std::runtime_error("transient load failure");
            return (*onnx)(context);
        });
    }
    // Unregistering on destruction keeps the test kind from outliving its test.
    ~FlakyKind() { platform::MLModelKindRegistry::unregisterKind(name); }
    static constexpr const char* name = "kokoro-v3-test-flaky";

private:
    std::shared_ptr<std::atomic<int>> failures_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(KokoroV3PipelineTest, ACompiledOnlyModelThatFailsToLoadKeepsItsFiles) {
    // The prosody model ships compiled only; its first load fails.
    FlakyKind flaky;
    const fs::path compiled = root / "base" / "KokoroProsody_v2.mlmodelc";
    auto manifest = platform::MLModelManifest::read(compiled);
    // Marks the compiled prosody model with the failing kind. Its first load then throws while its
    // files stay as they were.
    manifest.kind = FlakyKind::name;
    manifest.write(compiled);
    const auto before = testsupport::readFile(compiled / "model.onnx");

    // The load failure passes through as a non-V3 error with its own text.
    EXPECT_EQ(v3ErrorText([&] { open(); }), "other: transient load failure");
    EXPECT_TRUE(fs::exists(compiled / "coremldata.bin"));
    EXPECT_TRUE(testsupport::readFile(compiled / "model.onnx") == before) << "the graph of the compiled folder changed";
    // The next try loads it.
    EXPECT_EQ(open()->synthesize(idsFor(20, 60), tinykokorov3::style(), 1.0f).acousticFrames, 60);

    // With its package beside it, a compiled copy that fails to load is made again from the package.
    manifest.kind = platform::OnnxModelKind::kindName;
    manifest.write(compiled);
    FlakyKind again;
    // Albert_32 gets both a package and a compiled copy. The compiled copy's manifest is then
    // pointed at a fresh failing kind.
    fs::remove_all(root / "fast" / "KokoroAlbert_32.mlmodelc");
    tinykokorov3::writeModel(tiny / "fast" / "KokoroAlbert_32.onnx", root / "fast", "KokoroAlbert_32", true);
    tinykokorov3::writeModel(tiny / "fast" / "KokoroAlbert_32.onnx", root / "fast", "KokoroAlbert_32", false);
    const fs::path bucket = root / "fast" / "KokoroAlbert_32.mlmodelc";
    auto bucketManifest = platform::MLModelManifest::read(bucket);
    bucketManifest.kind = FlakyKind::name;
    bucketManifest.write(bucket);
    const auto pipeline = open();
    // Opening rebuilt the failing compiled copy from its package, which puts its kind back to
    // ONNX. The rebuilt model then serves a synthesis.
    EXPECT_EQ(platform::MLModelManifest::read(bucket).kind, platform::OnnxModelKind::kindName);
    EXPECT_EQ(pipeline->synthesize(idsFor(20, 60), tinykokorov3::style(), 1.0f).acousticFrames, 60);
}

// The child side of the next test: opens the asset root it is given once the parent says go.
TEST(KokoroV3PipelineChild, OpensTheRootItIsGiven) {
    const char* rootText = std::getenv("KOKORO_V3_CHILD_ROOT");
    if (rootText == nullptr) GTEST_SKIP() << "runs only as the child of KokoroV3PipelineTest.TwoProcessesCompilingAtOnceBothLoad";
    const fs::path root = rootText;
    // Waits up to about 10 seconds, in 1 ms steps, for the parent's go file, then opens the root
    // either way.
    for (int k = 0; k < 10000 && !fs::exists(root / "go"); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    KokoroAneV3Pipeline pipeline(root / "base", root / "fast", root / "decoder");
    const auto result = pipeline.synthesize(idsFor(20, 60), tinykokorov3::style(), 1.0f);
    ASSERT_EQ(result.samples.size(), 36000u);
    // The parent looks for this line in the child's output.
    std::printf("frames %lld\n", static_cast<long long>(result.acousticFrames));
}

TEST_F(KokoroV3PipelineTest, TwoProcessesCompilingAtOnceBothLoad) {
    fs::remove_all(root);
    // Packages without finished compiled copies, so both children must compile the same folders at
    // once.
    tinykokorov3::writeRoot(tiny, root, true);
    // Reads the running test binary through /proc/self/exe, which exists on Linux, and reruns it
    // filtered to the child test.
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    // The children get a minimal environment. The fixture location and temporary directory are
    // passed on only when set.
    std::map<std::string, std::string> environment{{"KOKORO_V3_CHILD_ROOT", root.string()}, {"PATH", "/usr/bin:/bin"}};
    if (const char* fixtures = std::getenv("QUILLO_FIXTURES")) environment["QUILLO_FIXTURES"] = fixtures;
    if (const char* temporary = std::getenv("TMPDIR")) environment["TMPDIR"] = temporary;
    const std::vector<std::string> arguments{program, "--gtest_filter=KokoroV3PipelineChild.OpensTheRootItIsGiven"};
    testsupport::ChildProcess first(arguments, environment, true);
    testsupport::ChildProcess second(arguments, environment, true);
    ASSERT_TRUE(first.started() && second.started());
    // Writing the go file releases both children, which are already started, at nearly the same
    // moment.
    testsupport::writeFile(root / "go", "");
    for (auto* child : {&first, &second}) {
        // Each child gets up to three minutes. An empty status means it did not finish in time.
        const auto status = child->wait(std::chrono::minutes(3));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << child->output();
        EXPECT_NE(child->output().find("frames 60"), std::string::npos) << child->output();
    }
    // After both children, every compiled folder is complete and neither left a staging folder
    // behind.
    for (const auto& file : tinykokorov3::modelFiles()) {
        EXPECT_TRUE(fs::exists(root / file.folder / (std::string(file.stem) + ".mlmodelc") / "coremldata.bin")) << file.stem;
    }
    EXPECT_TRUE(stagingLeftovers(root).empty());
    // And this process loads what they left.
    EXPECT_EQ(open()->synthesize(idsFor(20, 60), tinykokorov3::style(), 1.0f).acousticFrames, 60);
}

// ------------------------------------------------------------------------------ through the store

// The library's own manager for the bucketed generation, end to end: the pinned asset set (the tiny
// models as packages, the prosody and tail models compiled only, as published) fetched from a hub,
// verified, compiled beside the packages and run; its audio is the pipeline's on the same files.
TEST_F(KokoroV3PipelineTest, TheManagerSpeaksThroughThePinnedAssetsOfAHub) {
    constexpr const char* pinnedRepo = "Tidewell/kokoro-82m-coreml";
    constexpr const char* servedRepo = "Mirror/kokoro-v3";
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    // Requests for the pinned repository are served from the test hub's repository instead.
    ModelRegistry::setRepoOverrides({{pinnedRepo, servedRepo}});
    const KokoroAneVoicePack voice(tinykokorov3::voiceRows());
    // The pins come from publishing the tiny models, a phoneme table and the voice pack on the
    // hub. The manager then fetches and checks exactly that asset set.
    KokoroAneV3Assets::setPins(tinykokorov3::publishAssets(hub, tiny, servedRepo, R"({"b":40,"æ":51,"d":60,"ə":17,"k":35})",
                                                           voice.binaryData(), directory / "publish"));
    // Clears the pins when the test ends, including when an assertion returns early.
    struct Unpin {
        ~Unpin() { KokoroAneV3Assets::setPins(std::nullopt); }
    } unpin;

    const fs::path models = directory / "Models";
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, models, KokoroAneComputeUnits::defaultUnits(), nullptr,
                             KokoroAneVersion::v3);
    // Six phonemes give at least six input ids.
    const auto result = manager.synthesizeFromPhonemesDetailed("bædkæb");
    EXPECT_TRUE(result.usedFastVocoder);
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_EQ(result.phonemes, "bædkæb");
    ASSERT_GE(result.inputIds.size(), 6u);
    // The manager's result keeps the pipeline's rule of 600 samples per acoustic frame.
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(600 * result.acousticFrames));
    EXPECT_GT(result.timings.nativeSource, 0.0);
    EXPECT_GT(result.timings.generator, 0.0);

    // The same ids and voice row through a pipeline of our own on the files the manager made.
    const fs::path root = KokoroAneV3Assets::cacheDirectory(KokoroAneVariant::english, models);
    EXPECT_TRUE(fs::exists(root / "base" / "KokoroAlbert.mlmodelc" / "coremldata.bin")) << "not compiled beside its package";
    EXPECT_TRUE(fs::exists(root / "base" / "KokoroProsody_v2.mlmodelc" / "coremldata.bin"));
    const auto slice = voice.slice(6);
    // The pipeline's style is the 128 timbre values followed by the other slice. That order is why
    // style_timbre reads the first 128 values and ref_s all 256.
    std::vector<float> style(slice.styleTimbre.begin(), slice.styleTimbre.end());
    style.insert(style.end(), slice.styleS.begin(), slice.styleS.end());
    KokoroAneV3Pipeline pipeline(root / "base", root / "fast", root / "decoder");
    const auto direct = pipeline.synthesize(result.inputIds, style, 1.0f);
    EXPECT_EQ(result.predictedDurations, direct.predictedDurations);
    // Exact equality: the manager adds nothing between the pipeline's samples and its result.
    EXPECT_EQ(result.samples, direct.samples);
}


TEST_F(KokoroV3PipelineTest, TheStandardBackendOpensThePipelineOnTheThreeFolders) {
    // The standard backend must open the same pipeline on the three folders. Its output is checked
    // against the reference as in the chain test.
    const auto backend = KokoroAneV3Backend::standard();
    const auto pipeline = backend->openPipeline(root / "base", root / "fast", root / "decoder");
    const auto ids = idsFor(20, 60);
    const auto style = tinykokorov3::style(9);
    const auto reference = tinykokorov3::reference(tiny, directory.path(), ids, style, 1.0f);
    ASSERT_TRUE(reference);
    // An empty token, so nothing cancels the run.
    const auto output = pipeline->synthesize(ids, style, 1.0f, {});
    EXPECT_EQ(output.predictedDurations, reference->durations);
    EXPECT_EQ(output.acousticFrames, 60);
    EXPECT_TRUE(output.usedFastVocoder);
    EXPECT_LE(tinykokorov3::relativeError(output.samples, reference->audio), 1e-4);
    EXPECT_EQ(output.timings.count("NativeSource"), 1u);
}

}  // namespace kokoro_v3_pipeline_tests
