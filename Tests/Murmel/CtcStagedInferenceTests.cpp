/*
 * Checks that the staged path of CtcKeywordSpotter, a mel-spectrogram model feeding an encoder
 * model, builds each input from the model's declared name, rank and type, and reads the encoder's
 * head output as log-probabilities. The scripted models write what they receive into one shared
 * StagedScript and return fixed arrays. After the calls, the test compares those recorded inputs
 * and the returned frames with the expected values. It then swaps in an encoder without a
 * recognised head output, and a mel model without features, and checks the exact error each one
 * raises.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using murmel::CtcKeywordSpotter;
using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLFeatureProvider;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// What the scripted models saw and what they answer.
struct StagedScript {
    // Seen by the models.
    MLMultiArray::Shape audioShape;
    // Starts as float32, so reading float16 afterwards shows that the mel model ran and received
    // an array converted to its declared type.
    MLMultiArrayDataType audioType = MLMultiArrayDataType::float32;
    // -1 means no call set it, so a failed call cannot pass the 16000 check by accident.
    std::int64_t audioLength = -1;
    std::int64_t encoderMelLength = -1;
    // Starts at 0, so the 1.0 check shows that the spotter filled the encoder's input_1 itself.
    float input1 = 0;
};

}  // namespace

TEST(CtcStagedInference, ModelInputsAndOutputsFollowTheModelsDeclarations) {
    testsupport::TemporaryDirectory directory;
    // Shared through a pointer so that the lambdas copied into each ScriptedModel and the test's
    // later checks all see one record.
    auto script = std::make_shared<StagedScript>();
    // The mel model declares a rank-2 Float16 audio input and answers rank-4 features [1, 1, 5, 7].
    testsupport::ScriptedModel mel(
        MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("audio", {1, 240000}, MLMultiArrayDataType::float16))
            .addInput(MLFeatureDescription::multiArray("audio_length", {1}, MLMultiArrayDataType::int32))
            .addOutput(MLFeatureDescription::multiArray("melspectrogram_features", {1, 1, 5, 7}, MLMultiArrayDataType::float32))
            .addOutput(MLFeatureDescription::multiArray("mel_length", {1}, MLMultiArrayDataType::int32)),
        [script](const MLFeatureProvider& in, platform::MLState*) {
            const auto audio = in.featureValue("audio")->multiArrayValue();
            script->audioShape = audio->shape();
            script->audioType = audio->dataType();
            // The length arrives as a double from value(0). The test expects the real sample count
            // (16000), not the declared padded size of 240000.
            script->audioLength = static_cast<std::int64_t>(in.featureValue("audio_length")->multiArrayValue()->value(0));
            return MLFeatureDictionary{
                {"melspectrogram_features", MLMultiArray::make({1, 1, 5, 7}, MLMultiArrayDataType::float32)},
                {"mel_length", MLMultiArray::make({1}, MLMultiArrayDataType::int32, std::vector<double>{3})}};
        });
    // The encoder answers a Float16 head output laid out [1, V = 3, 1, T = 4].
    testsupport::ScriptedModel encoder(
        MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("melspectrogram_features", {1, 1, 5, 7}, MLMultiArrayDataType::float32))
            .addInput(MLFeatureDescription::multiArray("mel_length", {1}, MLMultiArrayDataType::int32))
            .addInput(MLFeatureDescription::multiArray("input_1", {1, 1, 1, 1}, MLMultiArrayDataType::float16))
            .addOutput(MLFeatureDescription::multiArray("ctc_head_output", {1, 3, 1, 4}, MLMultiArrayDataType::float16)),
        [script](const MLFeatureProvider& in, platform::MLState*) {
            script->encoderMelLength = static_cast<std::int64_t>(in.featureValue("mel_length")->multiArrayValue()->value(0));
            script->input1 = static_cast<float>(in.featureValue("input_1")->multiArrayValue()->value(0));
            auto head = MLMultiArray::make({1, 3, 1, 4}, MLMultiArrayDataType::float16);
            // Column t gets 2.0 in row t % 3 and 0 elsewhere. Frame 0 is therefore [2, 0, 0]
            // across the three vocabulary rows.
            for (int t = 0; t < 4; ++t)
                for (int v = 0; v < 3; ++v) head->setValueAt({0, v, 0, t}, v == t % 3 ? 2.0 : 0.0);
            return MLFeatureDictionary{{"ctc_head_output", head}};
        });
    murmel::CtcModels models;
    models.melSpectrogram = mel.load(directory.path(), "MelSpectrogram.mlmodelc");
    models.encoder = encoder.load(directory.path(), "AudioEncoder.mlmodelc");
    // Takes a copy of both loaded models. Later spotters replace one model each in a copy of this
    // CtcModels.
    const CtcKeywordSpotter spotter(models, 2);

    // 16000 constant samples of 0.25, far shorter than the mel model's declared 240000.
    const std::vector<float> second(16000, 0.25f);
    const auto result = spotter.computeWithStagedModels(second.data(), second.size());
    // The audio array takes the declared rank-2 shape, padded out to 240000, even though only
    // 16000 samples were given.
    EXPECT_EQ(script->audioShape, (MLMultiArray::Shape{1, 240000}));
    EXPECT_EQ(script->audioType, MLMultiArrayDataType::float16);
    EXPECT_EQ(script->audioLength, 16000);
    EXPECT_EQ(script->encoderMelLength, 5);  // rank-4 features: their third dimension, not "mel_length"
    EXPECT_EQ(script->input1, 1.0f);
    // Four frames of 60000 samples each: one second keeps ⌈16000 / 60000⌉ = 1 frame.
    ASSERT_EQ(result.totalFrames, 1);
    EXPECT_DOUBLE_EQ(result.frameDuration, 1.0);
    // Log-softmax of frame 0: the denominator is e^2 + e^0 + e^0 = 7.389 + 2, so norm ≈ 2.239. The
    // expected values are ≈ -0.239 and ≈ -2.239.
    const double norm = std::log(std::exp(2.0) + 2.0);
    EXPECT_NEAR(result.logProbs[0][0], 2.0 - norm, 1e-3);
    EXPECT_NEAR(result.logProbs[0][1], -norm, 1e-3);

    // An encoder with neither head output, and a mel model without features, fail in those words.
    testsupport::ScriptedModel otherHead(
        MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("melspectrogram_features", {1, 1, 5, 7}, MLMultiArrayDataType::float32))
            .addOutput(MLFeatureDescription::multiArray("logits", {1, 4, 3}, MLMultiArrayDataType::float32)),
        [](const MLFeatureProvider&, platform::MLState*) {
            // "logits" is neither of the two head names the spotter accepts, so the encoder runs
            // but its output cannot be used.
            return MLFeatureDictionary{{"logits", MLMultiArray::make({1, 4, 3}, MLMultiArrayDataType::float32)}};
        });
    // Copying models keeps the working mel model, so the only failure left is the encoder's.
    murmel::CtcModels withOtherHead = models;
    withOtherHead.encoder = otherHead.load(directory.path(), "Other.mlmodelc");
    try {
        CtcKeywordSpotter(withOtherHead, 2).computeWithStagedModels(second.data(), second.size());
        // Reached only if no ASRError was thrown.
        ADD_FAILURE();
    } catch (const murmel::ASRError& error) {
        EXPECT_EQ(error.message(), "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    }
    testsupport::ScriptedModel noFeatures(
        MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("audio", {240000}, MLMultiArrayDataType::float32))
            .addOutput(MLFeatureDescription::multiArray("mel_length", {1}, MLMultiArrayDataType::int32)),
        [script](const MLFeatureProvider& in, platform::MLState*) {
            script->audioShape = in.featureValue("audio")->multiArrayValue()->shape();
            return MLFeatureDictionary{{"mel_length", MLMultiArray::make({1}, MLMultiArrayDataType::int32, std::vector<double>{3})}};
        });
    // Keeps the working encoder, so the error can only come from the missing features.
    murmel::CtcModels withoutFeatures = models;
    withoutFeatures.melSpectrogram = noFeatures.load(directory.path(), "NoFeatures.mlmodelc");
    try {
        CtcKeywordSpotter(withoutFeatures, 2).computeWithStagedModels(second.data(), second.size());
        ADD_FAILURE();
    } catch (const murmel::ASRError& error) {
        EXPECT_EQ(error.message(), "Missing melspectrogram_features from CTC MelSpectrogram model");
    }
    EXPECT_EQ(script->audioShape, (MLMultiArray::Shape{240000}));  // a rank-1 declaration gets a rank-1 array
}
