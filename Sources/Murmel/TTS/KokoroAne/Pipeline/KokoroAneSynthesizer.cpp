/*
 * Runs one phoneme chunk through the seven Kokoro models in a fixed order, and each stage's
 * outputs feed later stages. kokoroPredict wraps one prediction: it times it and turns any failure
 * into an error that names the stage. kokoroOutputArray and kokoroRebuild16 pull a named output
 * and re-pack it in the form the next model takes. synthesize checks its inputs before any model
 * runs, asks the store for each model just before that stage, and checks cancellation between
 * stages. predictedDurations and validateSpeed hold the limits the chain puts on model output and
 * on caller input.
 */
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"

#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <cmath>
#include <string>

namespace murmel {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using ArrayPointer = std::shared_ptr<MLMultiArray>;

// The length of each style half; synthesize checks both spans against it and shapes each as [1,
// 128].
constexpr std::size_t kokoroStyleLength = 128;

// One prediction of `stage`'s model; its milliseconds go to `timing` on success.
std::shared_ptr<platform::MLFeatureProvider> kokoroPredict(KokoroAneStage stage, const platform::MLModel& model,
                                                           const std::map<std::string, ArrayPointer>& inputs,
                                                           double& timing) {
    platform::MLFeatureDictionary features;
    for (const auto& [name, array] : inputs) features.emplace(name, platform::MLFeatureValue::withMultiArray(array));
    const platform::MLDictionaryFeatureProvider provider(std::move(features));
    // The clock starts after the features are built, so the timing covers only the prediction; on
    // failure `timing` keeps its previous value.
    const auto start = std::chrono::steady_clock::now();
    try {
        auto outputs = model.prediction(provider, platform::MLPredictionOptions{});
        timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return outputs;
    } catch (const platform::CancellationError&) {
        // Cancellation is rethrown as a plain CancellationError and not wrapped, so callers can
        // tell it apart from a failed prediction.
        throw platform::CancellationError();
    } catch (...) {
        // Any other exception is nested inside predictionFailed, together with the stage's raw
        // name.
        throw KokoroAneError::predictionFailed(std::string(rawValue(stage)), std::current_exception());
    }
}

// Returns a reference to `holder`, which keeps the array alive. The caller must keep `holder` in
// scope while it uses the reference, and a later call with the same holder replaces the array.
const ArrayPointer& kokoroOutputArray(const platform::MLFeatureProvider& outputs, const std::string& key,
                                      KokoroAneStage stage, ArrayPointer& holder) {
    const auto value = outputs.featureValue(key);
    // A missing key, a feature that is not a multi-array and a null array all give the same error,
    // with "nil" as the value found.
    if (!value || value->type() != platform::MLFeatureType::multiArray || !value->multiArrayValue()) {
        throw KokoroAneError::unexpectedOutputShape(std::string(rawValue(stage)), "MLMultiArray for '" + key + "'", "nil");
    }
    holder = value->multiArrayValue();
    return holder;
}

// Copies the named output into a fresh float16 array of the same shape; the local holder only
// needs to live until that copy is made.
ArrayPointer kokoroRebuild16(const platform::MLFeatureProvider& outputs, const std::string& key, KokoroAneStage stage) {
    ArrayPointer holder;
    const auto& array = kokoroOutputArray(outputs, key, stage, holder);
    return KokoroAneArrays::float16Array(array->shape(), *array);
}

}  // namespace

std::vector<std::int32_t> KokoroAneSynthesizer::predictedDurations(std::span<const float> values) {
    // Every value is checked before any is converted, so a NaN near the end still throws and
    // nothing is returned.
    if (std::any_of(values.begin(), values.end(), [](float v) { return !std::isfinite(v); })) {
        throw KokoroAneError::nonFiniteModelOutput("postAlbert", "duration");
    }
    std::vector<std::int32_t> frames;
    frames.reserve(values.size());
    const auto cap = static_cast<float>(KokoroAneConstants::maxAcousticFrames);
    // Rounds halves away from zero, then clamps. So 0.3 rounds to 0 and becomes 1, 2.5 becomes 3,
    // and a value past the cap becomes the cap; no token gets zero frames.
    for (const float value : values) frames.push_back(static_cast<std::int32_t>(std::clamp(std::round(value), 1.0f, cap)));
    return frames;
}

void KokoroAneSynthesizer::validateSpeed(float speed) {
    // Both bounds are inclusive. 0x1p-24 is the smallest positive half-precision value and 65504
    // the largest finite one, because the speed reaches the model as float16.
    SynthesisSetting::require("speed", speed, SynthesisSetting::between(0x1p-24, true, 65504.0, true),
                              [](const std::string& name, const std::string& reason) {
                                  return KokoroAneError::inputProcessingFailed(name + " " + reason);
                              });
}

KokoroAneSynthesisResult KokoroAneSynthesizer::synthesize(std::span<const std::int32_t> inputIds,
                                                          std::span<const float> styleS,
                                                          std::span<const float> styleTimbre, float speed,
                                                          KokoroAneStageModelProvider& store,
                                                          const platform::CancellationToken& cancellation) {
    // The style checks come first, so a bad voice pack is reported even when the id list is empty.
    if (styleS.size() != kokoroStyleLength) {
        throw KokoroAneError::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size()));
    }
    if (styleTimbre.size() != kokoroStyleLength) {
        throw KokoroAneError::invalidVoicePack("style_timbre must be length 128, got " +
                                               std::to_string(styleTimbre.size()));
    }
    // The models have no meaning for an empty sequence (what they do with one is undefined), and a
    // frame is never predicted from nothing: refuse it as input the chain cannot take.
    if (inputIds.empty()) throw KokoroAneError::inputProcessingFailed("no token ids to synthesize");
    validateSpeed(speed);
    cancellation.throwIfCancelled();

    const auto n = static_cast<std::int64_t>(inputIds.size());
    // The mask is all ones because the ids form one unpadded sequence and every position is
    // attended.
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const ArrayPointer inputIdsArray = KokoroAneArrays::int32Array({1, n}, inputIds);
    const ArrayPointer attentionMask = KokoroAneArrays::int32Array({1, n}, ones);
    const ArrayPointer styleS16 = KokoroAneArrays::float16Array({1, 128}, styleS);
    // Timbre is packed twice: as float32 for the noise model and as float16 for the vocoder.
    const ArrayPointer styleTimbre32 = KokoroAneArrays::float32Array({1, 128}, styleTimbre);
    const ArrayPointer styleTimbre16 = KokoroAneArrays::float16Array({1, 128}, styleTimbre);
    const ArrayPointer speedArray = KokoroAneArrays::float16Array({1}, std::span<const float>(&speed, 1));

    KokoroAneStageTimings timings;
    ArrayPointer holder;

    // Albert.
    auto outputs = kokoroPredict(KokoroAneStage::albert, *store.model(KokoroAneStage::albert),
                                 {{"input_ids", inputIdsArray}, {"attention_mask", attentionMask}}, timings.albert);
    // Albert's output becomes post-Albert's float16 bert_dur input. Each stage's model is fetched
    // from the store only when its turn comes, so a missing later model throws after the earlier
    // stages have run.
    const ArrayPointer bertDur = kokoroRebuild16(*outputs, "bert_dur", KokoroAneStage::albert);
    // A check follows each of the first six stages. None follows the tail, whose result is
    // returned at once.
    cancellation.throwIfCancelled();

    // Post-Albert: durations, and the features the alignment expands.
    outputs = kokoroPredict(KokoroAneStage::postAlbert, *store.model(KokoroAneStage::postAlbert),
                            {{"bert_dur", bertDur},
                             {"input_ids", inputIdsArray},
                             {"style_s", styleS16},
                             {"speed", speedArray},
                             {"attention_mask", attentionMask}},
                            timings.postAlbert);
    // The duration output is read as floats, then each is rounded and clamped before the frames
    // are summed.
    const auto durations = predictedDurations(
        KokoroAneArrays::readFloats(*kokoroOutputArray(*outputs, "duration", KokoroAneStage::postAlbert, holder)));
    std::int64_t totalFrames = 0;
    for (const auto frames : durations) totalFrames += frames;
    // Each duration is already capped, but their sum can still pass the cap: three tokens of 800
    // frames total 2400. That throws before the alignment model runs.
    if (totalFrames > KokoroAneConstants::maxAcousticFrames) {
        throw KokoroAneError::acousticFramesExceedCap(totalFrames, KokoroAneConstants::maxAcousticFrames);
    }
    const ArrayPointer predDur = KokoroAneArrays::int32Array({1, static_cast<std::int64_t>(durations.size())}, durations);
    const ArrayPointer d = kokoroRebuild16(*outputs, "d", KokoroAneStage::postAlbert);
    const ArrayPointer tEn = kokoroRebuild16(*outputs, "t_en", KokoroAneStage::postAlbert);
    cancellation.throwIfCancelled();

    // Alignment.
    outputs = kokoroPredict(KokoroAneStage::alignment, *store.model(KokoroAneStage::alignment),
                            {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings.alignment);
    const ArrayPointer en = kokoroRebuild16(*outputs, "en", KokoroAneStage::alignment);
    const ArrayPointer asr = kokoroRebuild16(*outputs, "asr", KokoroAneStage::alignment);
    cancellation.throwIfCancelled();

    // Prosody: F0 and energy, used as returned.
    outputs = kokoroPredict(KokoroAneStage::prosody, *store.model(KokoroAneStage::prosody),
                            {{"en", en}, {"style_s", styleS16}}, timings.prosody);
    ArrayPointer f0;
    ArrayPointer energy;
    kokoroOutputArray(*outputs, "F0", KokoroAneStage::prosody, f0);
    kokoroOutputArray(*outputs, "N", KokoroAneStage::prosody, energy);
    cancellation.throwIfCancelled();
    // F0 is copied to float32 here for the noise model and later to float16 for the vocoder;
    // energy goes only to the vocoder.
    const ArrayPointer f0Curve32 = KokoroAneArrays::float32Array(f0->shape(), *f0);

    // Noise: the harmonic sources.
    outputs = kokoroPredict(KokoroAneStage::noise, *store.model(KokoroAneStage::noise),
                            {{"F0_curve", f0Curve32}, {"style_timbre", styleTimbre32}}, timings.noise);
    cancellation.throwIfCancelled();
    // These copies are made after the noise stage's cancellation check, from the prosody arrays
    // still held in f0 and energy.
    const ArrayPointer f0Curve16 = KokoroAneArrays::float16Array(f0->shape(), *f0);
    const ArrayPointer energy16 = KokoroAneArrays::float16Array(energy->shape(), *energy);
    const ArrayPointer xSource0 = kokoroRebuild16(*outputs, "x_source_0", KokoroAneStage::noise);
    const ArrayPointer xSource1 = kokoroRebuild16(*outputs, "x_source_1", KokoroAneStage::noise);

    // Vocoder.
    outputs = kokoroPredict(KokoroAneStage::vocoder, *store.model(KokoroAneStage::vocoder),
                            {{"asr", asr},
                             {"F0_curve", f0Curve16},
                             {"N_pred", energy16},
                             {"x_source_0", xSource0},
                             {"x_source_1", xSource1},
                             {"style_timbre", styleTimbre16}},
                            timings.vocoder);
    cancellation.throwIfCancelled();
    ArrayPointer xPreOut;
    kokoroOutputArray(*outputs, "x_pre", KokoroAneStage::vocoder, xPreOut);
    // The vocoder's x_pre is re-packed as float32 for the tail.
    const ArrayPointer xPre = KokoroAneArrays::float32Array(xPreOut->shape(), *xPreOut);

    // Tail: the waveform.
    outputs = kokoroPredict(KokoroAneStage::tail, *store.model(KokoroAneStage::tail), {{"x_pre", xPre}}, timings.tail);
    auto samples = KokoroAneArrays::readFloats(*kokoroOutputArray(*outputs, "audio", KokoroAneStage::tail, holder));
    // Every sample must be finite; a failure is reported as nonFiniteModelOutput for the tail's
    // audio.
    FiniteValues::requireAudio(samples, "tail", [](const std::string& stage, const std::string&) {
        return KokoroAneError::nonFiniteModelOutput(stage, "audio");
    });

    // encoderTokens is the id count and acousticFrames the summed durations; normalizedText and
    // phonemes keep their defaults.
    return KokoroAneSynthesisResult(std::move(samples), KokoroAneConstants::sampleRate, n, totalFrames, timings,
                                    std::vector<std::int32_t>(inputIds.begin(), inputIds.end()), durations);
}

}  // namespace murmel
