/*
 * Runs the StyleTTS2 chain of models for one utterance. After validating its inputs, it calls the
 * text encoder, BERT, reference encoder, diffusion sampler, duration predictor,
 * F0/energy/harmonic-source model and the two decoder halves, each a prediction on a model from
 * the shared store. Between stages, flat float vectors are wrapped as multi-arrays. Glue
 * operations blend the styles, round the durations and expand token features to frames through an
 * alignment matrix. Cancellation is checked before each model stage, and model failures surface as
 * inferenceFailed naming the stage.
 */
#include "Murmel/TTS/StyleTTS2/StyleTTS2Synthesizer.hpp"

#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2GlueOps.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2MultiArray.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2NoiseSource.hpp"
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>

namespace murmel {
namespace {

using platform::MLMultiArray;
using Shape = MLMultiArray::Shape;

// The outputs a stage takes: the single declared one, or all of them in ascending name order.
std::vector<std::shared_ptr<MLMultiArray>> styleStageOutputs(const platform::MLModel& model,
                                                             const platform::MLFeatureProvider& outputs,
                                                             const std::string& stage, std::size_t expected) {
    // Callers index the returned arrays by this order. For example, BERT's first array is read as
    // the hidden states and its second as the projection, so renaming a model output can swap
    // them.
    const auto& declared = model.modelDescription().outputDescriptionsByName;  // sorted by name
    // The declared count is checked, so a model with a different interface fails with its stage
    // name instead of being misread.
    if (declared.size() != expected) {
        throw StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(expected) + " output" +
                                                         (expected == 1 ? "" : "s") + ", got " +
                                                         std::to_string(declared.size()));
    }
    std::vector<std::shared_ptr<MLMultiArray>> arrays;
    for (const auto& [name, description] : declared) {
        const auto value = outputs.featureValue(name);
        // A declared output that is absent, or is not a multi-array, fails the stage.
        if (!value || !value->multiArrayValue()) {
            throw StyleTTS2Error::inferenceFailed(stage, expected == 1 ? "no output value" : "missing output value(s)");
        }
        arrays.push_back(value->multiArrayValue());
    }
    return arrays;
}

std::vector<float> styleSingleOutput(const platform::MLModel& model, const platform::MLFeatureProvider& inputs,
                                     const std::string& stage, Shape* shape = nullptr) {
    const auto outputs = StyleTTS2Synthesizer::predict(model, inputs, stage);
    const auto arrays = styleStageOutputs(model, *outputs, stage, 1);
    // The shape is only wanted by callers that report it in an error.
    if (shape) *shape = arrays[0]->shape();
    return StyleTTS2MultiArray::extractFloats(*arrays[0]);
}

// C rows of `columns` values from a flat output whose element count must be a multiple of the columns.
std::int64_t styleRowsOf(const std::vector<float>& values, std::int64_t columns, const std::string& stage,
                         const std::string& expected) {
    // For example, 1,536 values with 12 columns give 128 rows, while 1,537 values throw. Zero
    // columns and an empty output both throw, so callers never get 0 rows.
    if (columns <= 0 || values.empty() || static_cast<std::int64_t>(values.size()) % columns != 0) {
        throw StyleTTS2Error::invalidTensorShape(stage, expected, std::to_string(values.size()) + " values");
    }
    return static_cast<std::int64_t>(values.size()) / columns;
}

platform::MLFeatureValue styleFloat(const std::vector<float>& values, const Shape& shape) {
    return platform::MLFeatureValue::withMultiArray(StyleTTS2MultiArray::makeFloat32(values, shape));
}

platform::MLFeatureValue styleInt(const std::vector<std::int32_t>& values, const Shape& shape) {
    return platform::MLFeatureValue::withMultiArray(StyleTTS2MultiArray::makeInt32(values, shape));
}

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

void StyleTTS2Synthesizer::validateSettings(float alpha, float beta) {
    SynthesisSetting::require("alpha", alpha, SynthesisSetting::finite(), StyleTTS2Error::invalidArgument);
    SynthesisSetting::require("beta", beta, SynthesisSetting::finite(), StyleTTS2Error::invalidArgument);
}

std::shared_ptr<platform::MLFeatureProvider> StyleTTS2Synthesizer::predict(const platform::MLModel& model,
                                                                           const platform::MLFeatureProvider& provider,
                                                                           const std::string& stage) {
    try {
        // Any exception from the runtime becomes inferenceFailed with the stage name, and the
        // runtime's message is kept.
        return model.prediction(provider);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::inferenceFailed(stage, error.what());
    }
}

std::vector<float> StyleTTS2Synthesizer::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                    const std::vector<float>& referenceMel, std::int64_t referenceMelFrames,
                                                    float alpha, float beta, std::uint64_t noiseSeed,
                                                    const platform::CancellationToken& cancellation) const {
    using Stage = StyleTTS2ModelStore::Stage;
    constexpr std::int64_t melBands = StyleTTS2Constants::melNMels;
    constexpr std::int64_t styleDim = StyleTTS2Constants::styleDim;

    // Alpha and beta only need to be finite here; no range is enforced.
    validateSettings(alpha, beta);
    // The embedding would read a negative id as another symbol (counted from the table's end).
    if (const auto negative = std::find_if(tokenIds.begin(), tokenIds.end(), [](std::int32_t id) { return id < 0; });
        negative != tokenIds.end()) {
        throw StyleTTS2Error::invalidArgument("tokenIds", "id " + std::to_string(*negative) + " at " +
                                                              std::to_string(negative - tokenIds.begin()) + " is negative");
    }
    if (const auto fault = FiniteValues::valuesFault(referenceMel)) {
        throw StyleTTS2Error::invalidArgument("referenceMel", *fault);
    }
    // Every later size is a multiple of the token count: none would divide by zero.
    const auto realN = static_cast<std::int64_t>(tokenIds.size());
    if (realN == 0) throw StyleTTS2Error::invalidTensorShape("tokens", "[1, N] with N ≥ 1", "[1, 0]");
    // Compared by division: melBands × referenceMelFrames would overflow for a frame count near 2^63 and
    // could then equal the size of a short (even empty) mel.
    const auto melValues = static_cast<std::int64_t>(referenceMel.size());
    // For example, 200 frames need exactly 16,000 values. 16,080 values give 201 frames and throw,
    // as does any count not divisible by the band count.
    if (referenceMelFrames < 1 || melValues % melBands != 0 || melValues / melBands != referenceMelFrames) {
        throw StyleTTS2Error::invalidTensorShape(
            "ref_encoder.mel",
            "80 × " + std::to_string(referenceMelFrames) + " values with at least 1 frame",
            std::to_string(referenceMel.size()) + " values");
    }

    // 1-2. Token axis of BERT and the sampler.
    std::int64_t paddedT = StyleTTS2Constants::defaultBertTokens;
    // Up to defaultBertTokens the default BERT and sampler serve. Longer input needs a bucket from
    // resolveBucket, and a bucket smaller than the token count means the text is too long.
    if (realN > StyleTTS2Constants::defaultBertTokens) {
        const int bucket = StyleTTS2ModelStore::resolveBucket(realN);
        if (bucket < realN) throw StyleTTS2Error::textTooLong(realN, bucket);
        paddedT = bucket;
    }

    // 3. Text encoder: C_t × N text features.
    cancellation.throwIfCancelled();
    std::vector<float> textFeatures;
    {
        const auto model = store_->model(Stage::textEncoder);
        // The mask is all zeros over the N real tokens, since this axis carries no padding.
        platform::MLDictionaryFeatureProvider inputs({
            {"tokens", styleInt(tokenIds, {1, realN})},
            {"input_lengths", styleInt({static_cast<std::int32_t>(realN)}, {1})},
            {"text_mask", styleFloat(std::vector<float>(static_cast<std::size_t>(realN), 0.0f), {1, realN})},
        });
        textFeatures = styleSingleOutput(*model, inputs, "text_encoder");
    }
    // The channel count is derived, not fixed. For example, 3,840 values with N = 30 give 128
    // channels.
    const std::int64_t textChannels = styleRowsOf(textFeatures, realN, "text_encoder", "[1, C, " + std::to_string(realN) + "]");

    // 4. BERT on the ids padded to paddedT: hidden states (paddedT × C_b) and the projection cut to the
    // real tokens (C × N).
    cancellation.throwIfCancelled();
    std::vector<float> bertDur;
    std::int64_t bertDurChannels = 0;
    std::vector<float> dEn;
    std::int64_t dEnChannels = 0;
    {
        const auto model = store_->bertModel(realN, cancellation);
        // Ids and mask beyond the real tokens stay 0, and the mask is 1 on the real ones. For
        // example, with N = 70 and paddedT = 128, positions 70 to 127 are padding.
        std::vector<std::int32_t> padded(static_cast<std::size_t>(paddedT), 0);
        std::vector<std::int32_t> mask(static_cast<std::size_t>(paddedT), 0);
        std::copy(tokenIds.begin(), tokenIds.end(), padded.begin());
        std::fill(mask.begin(), mask.begin() + realN, 1);
        platform::MLDictionaryFeatureProvider inputs({
            {"tokens", styleInt(padded, {1, paddedT})},
            {"attention_mask", styleInt(mask, {1, paddedT})},
        });
        const auto outputs = predict(*model, inputs, "bert");
        const auto arrays = styleStageOutputs(*model, *outputs, "bert", 2);
        bertDur = StyleTTS2MultiArray::extractFloats(*arrays[0]);
        bertDurChannels = styleRowsOf(bertDur, paddedT, "bert.bert_dur", "[1, " + std::to_string(paddedT) + ", C]");
        // The projection's shape is checked directly because its channel axis comes second, [1, C,
        // paddedT], unlike the hidden states.
        const auto& projectionShape = arrays[1]->shape();
        if (projectionShape.size() != 3 || projectionShape[2] != paddedT || projectionShape[0] != 1 || projectionShape[1] < 1) {
            throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                                     platform::shapeDescription(projectionShape));
        }
        dEnChannels = projectionShape[1];
        const auto projection = StyleTTS2MultiArray::extractFloats(*arrays[1]);
        dEn.resize(static_cast<std::size_t>(dEnChannels * realN));
        // Keeps the first N columns of each channel row. With paddedT = 128 and N = 70, row c
        // starts at c·128 in the projection and at c·70 in dEn.
        for (std::int64_t c = 0; c < dEnChannels; ++c) {
            std::copy_n(projection.begin() + c * paddedT, realN, dEn.begin() + c * realN);
        }
    }

    // 5. Reference style from the mel.
    cancellation.throwIfCancelled();
    std::vector<float> refS;
    {
        const auto model = store_->model(Stage::refEncoder);
        platform::MLDictionaryFeatureProvider inputs({{"mel", styleFloat(referenceMel, {1, 1, melBands, referenceMelFrames})}});
        refS = styleSingleOutput(*model, inputs, "ref_encoder");
    }
    // Exactly styleDim values are needed, because the same vector feeds the sampler's features and
    // the blend.
    if (static_cast<std::int64_t>(refS.size()) != styleDim) {
        throw StyleTTS2Error::invalidTensorShape("ref_encoder", "[1, 256]", std::to_string(refS.size()) + " values");
    }

    // 6. The sampler draws the style from seeded noise: "noise_init" first, then rows 0-3 of "noises_aux".
    cancellation.throwIfCancelled();
    std::vector<float> sampled;
    {
        const auto model = store_->samplerModel(realN, cancellation);
        // A seed fixes the noise only while the draw order stays as it is: noise_init takes the
        // first styleDim values, then four rows follow, 5 × styleDim draws in all. Reordering them
        // changes every output for that seed.
        StyleTTS2NoiseSource noise(noiseSeed);
        const auto noiseInit = noise.nextGaussianArray(styleDim);
        std::vector<float> noisesAux;
        noisesAux.reserve(4 * styleDim);
        for (int k = 0; k < 4; ++k) {
            const auto row = noise.nextGaussianArray(styleDim);
            noisesAux.insert(noisesAux.end(), row.begin(), row.end());
        }
        platform::MLDictionaryFeatureProvider inputs({
            {"noise_init", styleFloat(noiseInit, {1, 1, styleDim})},
            {"noises_aux", styleFloat(noisesAux, {4, 1, 1, styleDim})},
            {"embedding", styleFloat(bertDur, {1, paddedT, bertDurChannels})},
            {"features", styleFloat(refS, {1, static_cast<std::int64_t>(refS.size())})},
        });
        sampled = styleSingleOutput(*model, inputs, "fused_diffusion_sampler");
    }

    // 7. Blend.
    auto [ref, s] = StyleTTS2GlueOps::blendStyle(sampled, refS, alpha, beta);

    // 8. Durations.
    cancellation.throwIfCancelled();
    std::vector<float> prosody;
    std::shared_ptr<MLMultiArray> logits;
    {
        const auto model = store_->model(Stage::durationPredictor);
        platform::MLDictionaryFeatureProvider inputs({
            {"d_en", styleFloat(dEn, {1, dEnChannels, realN})},
            {"s", styleFloat(s, {1, static_cast<std::int64_t>(s.size())})},
            {"text_mask", styleFloat(std::vector<float>(static_cast<std::size_t>(realN), 0.0f), {1, realN})},
        });
        const auto outputs = predict(*model, inputs, "duration_predictor");
        const auto arrays = styleStageOutputs(*model, *outputs, "duration_predictor", 2);
        prosody = StyleTTS2MultiArray::extractFloats(*arrays[0]);
        logits = arrays[1];
    }
    // Prosody is N token rows of C channels. It is transposed to C × N before alignment.
    const std::int64_t prosodyChannels =
        styleRowsOf(prosody, realN, "duration_predictor", "[1, " + std::to_string(realN) + ", C]") ;
    // One rounded duration per token is expected; any other count means the logits disagree with
    // the token axis.
    const auto durations = StyleTTS2GlueOps::roundDurations(*logits);
    if (static_cast<std::int64_t>(durations.size()) != realN) {
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(realN) + ", C]",
                                                 platform::shapeDescription(logits->shape()));
    }

    // 9-12. Alignment, expansion and the one-frame shift.
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    // This frame count fixes the length of every later time axis, and the decoder front half
    // doubles it.
    const std::int64_t frames = alignment.totalFrames;
    logger_.info("StyleTTS2 alignment: " + std::to_string(realN) + " tokens \u2192 " + std::to_string(frames) + " frames");
    // Prosody transposed to C × N, times the alignment, gives C × frames. The text features are
    // already C × N and need no transpose.
    auto en = StyleTTS2GlueOps::matmulAligned(StyleTTS2GlueOps::transposeLast2D(prosody, realN, prosodyChannels),
                                              prosodyChannels, realN, alignment.matrix, frames);
    auto asr = StyleTTS2GlueOps::matmulAligned(textFeatures, textChannels, realN, alignment.matrix, frames);
    // Both are shifted the same way so en and asr stay frame-aligned.
    if (StyleTTS2Constants::applyHifiganAsrShift) {
        en = StyleTTS2GlueOps::hifiganShift(en, prosodyChannels, frames);
        asr = StyleTTS2GlueOps::hifiganShift(asr, textChannels, frames);
    }

    // 13. F0, energy and the harmonic source.
    cancellation.throwIfCancelled();
    std::vector<float> f0Pred, nPred, harSource;
    {
        const auto model = store_->model(Stage::fusedF0nHarSource);
        platform::MLDictionaryFeatureProvider inputs({
            {"en", styleFloat(en, {1, prosodyChannels, frames})},
            {"s", styleFloat(s, {1, static_cast<std::int64_t>(s.size())})},
        });
        const auto outputs = predict(*model, inputs, "fused_f0n_har_source");
        const auto arrays = styleStageOutputs(*model, *outputs, "fused_f0n_har_source", 3);
        f0Pred = StyleTTS2MultiArray::extractFloats(*arrays[0]);
        nPred = StyleTTS2MultiArray::extractFloats(*arrays[1]);
        harSource = StyleTTS2MultiArray::extractFloats(*arrays[2]);
    }

    // 14. Decoder front half: 512 channels × 2F frames.
    cancellation.throwIfCancelled();
    std::vector<float> xPre;
    // Only the element count is checked, not the shape. For example, 150 frames require 512 × 300
    // = 153,600 values.
    const std::int64_t xPreChannels = 512;
    const std::int64_t xPreFrames = 2 * frames;
    {
        const auto model = store_->model(Stage::decoderPre);
        platform::MLDictionaryFeatureProvider inputs({
            {"asr", styleFloat(asr, {1, textChannels, frames})},
            {"f0_pred", styleFloat(f0Pred, {1, static_cast<std::int64_t>(f0Pred.size())})},
            {"n_pred", styleFloat(nPred, {1, static_cast<std::int64_t>(nPred.size())})},
            {"ref", styleFloat(ref, {1, static_cast<std::int64_t>(ref.size())})},
        });
        Shape shape;
        xPre = styleSingleOutput(*model, inputs, "decoder_pre", &shape);
        if (static_cast<std::int64_t>(xPre.size()) != xPreChannels * xPreFrames) {
            throw StyleTTS2Error::invalidTensorShape("decoder_pre", "[1, 512, " + std::to_string(xPreFrames) + "]",
                                                     platform::shapeDescription(shape));
        }
    }

    // 15. Decoder back half: the waveform.
    cancellation.throwIfCancelled();
    std::vector<float> waveform;
    {
        const auto model = store_->model(Stage::decoderUpsample);
        platform::MLDictionaryFeatureProvider inputs({
            {"x_pre", styleFloat(xPre, {1, xPreChannels, xPreFrames})},
            {"ref", styleFloat(ref, {1, static_cast<std::int64_t>(ref.size())})},
            {"har_source", styleFloat(harSource, {1, 1, static_cast<std::int64_t>(harSource.size())})},
        });
        waveform = styleSingleOutput(*model, inputs, "decoder_upsample");
    }
    // The waveform is checked before the trim, and a failure is reported as inferenceFailed.
    FiniteValues::requireAudio(waveform, "decoder_upsample", StyleTTS2Error::inferenceFailed);

    // 16. Tail trim.
    const auto keep = waveform.size() > static_cast<std::size_t>(StyleTTS2Constants::tailTrimSamples)
                          ? waveform.size() - static_cast<std::size_t>(StyleTTS2Constants::tailTrimSamples)
                          : 0;
    waveform.resize(keep);
    return waveform;
}

}  // namespace murmel
