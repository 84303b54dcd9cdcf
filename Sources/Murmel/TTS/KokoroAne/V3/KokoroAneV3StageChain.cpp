// The body of one bucketed synthesis (KokoroAneV3Pipeline::run): text encoder, durations, alignment and
// prosody, then either the decoder bucket with the CPU harmonic source and the generator, or, when the
// frames fit no decoder bucket, the flexible Noise, Vocoder and Tail models.
#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"
#include "Platform/ML/Float16.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace murmel {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using ArrayPointer = KokoroAneV3Arrays::Pointer;

// Accepts only the three floating element types, so an output that comes back as an integer array
// under an expected name counts as absent rather than being read as floats.
bool kokoroV3IsFloatType(MLMultiArrayDataType type) {
    return type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32 ||
           type == MLMultiArrayDataType::float64;
}

// The output `name` as a multi-array of floating-point elements, or nothing.
ArrayPointer kokoroV3Find(const platform::MLFeatureProvider& outputs, const std::string& name) {
    // A missing feature, a feature that is not a multi-array, or a null array value each give null
    // instead of an error, so a caller can try another name, as the generator's "audio" then
    // "waveform" lookup does.
    const auto value = outputs.featureValue(name);
    if (!value || value->type() != platform::MLFeatureType::multiArray || !value->multiArrayValue()) return nullptr;
    const auto& array = value->multiArrayValue();
    return kokoroV3IsFloatType(array->dataType()) ? array : nullptr;
}

// The output `name`, which later steps read or re-shape themselves: it must be a floating-point array
// and, when `count` is given, hold exactly that many elements. Anything else would be read past its end
// or handed on in a shape the next model was never meant to see, so it is refused with the output's name.
ArrayPointer kokoroV3Take(const platform::MLFeatureProvider& outputs, const std::string& name,
                          std::optional<std::int64_t> count = std::nullopt) {
    auto array = kokoroV3Find(outputs, name);
    // The count check guards later code that reads a fixed number of values; for example
    // "duration" must hold exactly n values, one per token id.
    if (!array || (count && array->count() != *count)) throw KokoroAneV3Error::missingOutput(name);
    return array;
}

// The output `name` whose last axis is a time axis of `steps` steps.
ArrayPointer kokoroV3TakeTimed(const platform::MLFeatureProvider& outputs, const std::string& name, std::int64_t steps) {
    // Only the last axis is checked: with T = 57 frames, "asr" may have any leading dimensions but
    // must end in 57.
    auto array = kokoroV3Take(outputs, name);
    if (array->shape().empty() || array->shape().back() != steps) throw KokoroAneV3Error::missingOutput(name);
    return array;
}

// Both copies keep the source shape and change only the element type, for models whose inputs
// expect half or single precision.
ArrayPointer kokoroV3Half(const MLMultiArray& array) { return KokoroAneV3Arrays::float16Array(array.shape(), array); }
ArrayPointer kokoroV3Single(const MLMultiArray& array) { return KokoroAneV3Arrays::float32Array(array.shape(), array); }

ArrayPointer kokoroV3Filled(const KokoroAneV3Arrays::Shape& shape, float value, MLMultiArrayDataType type) {
    // Any type other than float16 is written as 32-bit floats, so callers pass only float16 or
    // float32.
    auto array = KokoroAneArrays::makeArray(shape, type);
    if (type == MLMultiArrayDataType::float16) {
        std::fill_n(array->data<std::uint16_t>(), array->count(), platform::Float16::fromFloat(value));
    } else {
        std::fill_n(array->data<float>(), array->count(), value);
    }
    return array;
}

// The first bucket that holds `size`, if any.
std::optional<std::int64_t> kokoroV3Bucket(const std::vector<std::int64_t>& buckets, std::int64_t size) {
    // Bucket lists come from buckets(), which sorts them ascending, so the first match is the
    // smallest that fits: with {16, 32, 64}, n = 20 picks 32 and n = 70 finds nothing.
    const auto found = std::find_if(buckets.begin(), buckets.end(), [&](std::int64_t b) { return b >= size; });
    if (found == buckets.end()) return std::nullopt;
    return *found;
}

}  // namespace

KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::run(std::span<const std::int32_t> inputIds, std::span<const float> style,
                                                     float speed, const platform::CancellationToken& cancellation) {
    // The ids and an all-ones mask are built at the true length n; they feed the flexible text
    // encoder and the duration model, which take no padding.
    Timings timings;
    const auto n = static_cast<std::int64_t>(inputIds.size());
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const ArrayPointer ids = KokoroAneV3Arrays::int32Array({1, n}, inputIds);
    const ArrayPointer mask = KokoroAneV3Arrays::int32Array({1, n}, ones);
    // The style splits into its first 128 values (timbre, used by the decoder, generator and
    // Noise) and its last 128 (prosody, the "style_s" of the duration and prosody models); speed
    // travels as a one-element half array.
    const auto timbre = style.subspan(0, 128);
    const auto prosodyStyle = style.subspan(128, 128);
    const ArrayPointer styleS = KokoroAneV3Arrays::float16Array({1, 128}, prosodyStyle);
    const ArrayPointer styleTimbre = KokoroAneV3Arrays::float16Array({1, 128}, timbre);
    const ArrayPointer speedArray = KokoroAneV3Arrays::float16Array({1}, std::span<const float>(&speed, 1));

    // Text encoder: padded to the smallest bucket that holds the ids, cut back to them afterwards.
    ArrayPointer bertDur;
    if (const auto bucket = kokoroV3Bucket(albertBuckets_, n)) {
        // Positions past n get id 0 and mask 0, so the encoder attends only to the real tokens.
        std::vector<std::int32_t> paddedIds(static_cast<std::size_t>(*bucket), 0);
        std::vector<std::int32_t> paddedMask(static_cast<std::size_t>(*bucket), 0);
        std::copy(inputIds.begin(), inputIds.end(), paddedIds.begin());
        std::fill_n(paddedMask.begin(), n, 1);
        const auto outputs = predict("Albert_" + std::to_string(*bucket),
                                     {{"input_ids", KokoroAneV3Arrays::int32Array({1, *bucket}, paddedIds)},
                                      {"attention_mask", KokoroAneV3Arrays::int32Array({1, *bucket}, paddedMask)}},
                                     timings, cancellation);
        const auto encoded = kokoroV3Take(*outputs, "bert_dur");
        // The bucket's output holds bucket × 768 values; only the first n rows of 768 are kept,
        // reshaped to {1, n, 768}. For example n = 20 in bucket 32 gives 24576 values, of which
        // 15360 are kept.
        if (encoded->count() < n * hiddenWidth) throw KokoroAneV3Error::missingOutput("bert_dur");
        auto values = KokoroAneV3Arrays::readFloats(*encoded);
        values.resize(static_cast<std::size_t>(n * hiddenWidth));
        bertDur = KokoroAneV3Arrays::float16Array({1, n, hiddenWidth}, values);
    } else {
        // Reached when n exceeds the largest text bucket; the flexible model runs at length n and
        // its output must already hold exactly n × 768 values.
        const auto outputs = predict("Albert", {{"input_ids", ids}, {"attention_mask", mask}}, timings, cancellation);
        bertDur = kokoroV3Half(*kokoroV3Take(*outputs, "bert_dur", n * hiddenWidth));
    }

    // Durations.
    auto outputs = predict(
        "PostAlbert",
        {{"bert_dur", bertDur}, {"input_ids", ids}, {"attention_mask", mask}, {"style_s", styleS}, {"speed", speedArray}},
        timings, cancellation);
    const auto durationValues = KokoroAneV3Arrays::readFloats(*kokoroV3Take(*outputs, "duration", n));
    std::vector<std::int32_t> durations;
    durations.reserve(durationValues.size());
    for (const float value : durationValues) {
        // Each raw duration is checked before rounding: it must be finite and lie in 0 to 2000.
        if (!std::isfinite(value) || value < 0 || value > maxFrames) {
            throw KokoroAneV3Error::invalidInput("Invalid predicted durations");
        }
        // Durations are rounded half away from zero and raised to at least 1, so each token owns
        // at least one frame: 0.4 becomes 1 and 2.5 becomes 3.
        durations.push_back(std::max<std::int32_t>(1, static_cast<std::int32_t>(std::round(value))));
    }
    std::int64_t frames = 0;
    for (const auto count : durations) frames += count;
    // T, the sum of the rounded durations, must lie in 2 to 2000; every later length is derived
    // from it.
    if (durations.empty() || frames < 2 || frames > maxFrames) {
        throw KokoroAneV3Error::invalidInput("Audio exceeds 2000-frame limit");
    }
    const ArrayPointer predDur = KokoroAneV3Arrays::int32Array({1, n}, durations);
    const ArrayPointer d = kokoroV3Half(*kokoroV3Take(*outputs, "d"));
    const ArrayPointer tEn = kokoroV3Half(*kokoroV3Take(*outputs, "t_en"));

    // Alignment: the token features spread over the frames.
    outputs = predict("Alignment", {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings, cancellation);
    // The alignment spreads token features over frames, so the last axis of "asr" must equal T.
    const ArrayPointer asr = kokoroV3Half(*kokoroV3TakeTimed(*outputs, "asr", frames));
    const ArrayPointer en = kokoroV3Half(*kokoroV3Take(*outputs, "en"));

    // Prosody: two pitch and energy values per frame.
    outputs = predict("Prosody", {{"en", en}, {"style_s", styleS}}, timings, cancellation);
    // Pitch and energy carry two values per frame, so T = 100 needs 200 of each. The original F0
    // array feeds the CPU source and the Noise model; half-precision copies go to the decoder and
    // the Vocoder.
    const ArrayPointer f0 = kokoroV3Take(*outputs, "F0", 2 * frames);
    const ArrayPointer energy = kokoroV3Take(*outputs, "N", 2 * frames);
    const ArrayPointer f0Half = kokoroV3Half(*f0);
    const ArrayPointer energyHalf = kokoroV3Half(*energy);

    std::vector<float> samples;
    bool usedFastVocoder = false;
    // The smallest decoder bucket at least T long picks the generator path; when T exceeds the
    // largest bucket, the flexible Noise, Vocoder and Tail path runs instead.
    if (const auto bucket = kokoroV3Bucket(decoderBuckets_, frames)) {
        const std::int64_t steps = *bucket;
        // The harmonic spectrum is laid out as 22 rows of 120 × T + 1 columns; T = 100 gives 12001
        // columns. The same length sizes the generator's third mask and weights.
        const std::int64_t columns = 120 * frames + 1;

        // The harmonic excitation, on the CPU.
        const auto t0 = std::chrono::steady_clock::now();
        const auto spectrum = source_.spectrum(source_.waveform(KokoroAneV3Arrays::readFloats(*f0)));
        const ArrayPointer har = KokoroAneV3Arrays::float32Array({1, 22, columns}, spectrum);
        // The CPU time is recorded under "NativeSource", alongside the per-model timings that
        // predict records.
        timings["NativeSource"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

        // The decoder bucket, padded at the end of its time axes and masked there.
        std::vector<float> decoderMask(static_cast<std::size_t>(steps), 0.0f);
        // The mask marks the first T steps with 1 and the padding with 0: bucket 120 with T = 100
        // gives 100 ones and 20 zeros. resizeTime zero-pads "asr" to the bucket's length and F0
        // and N to twice that.
        std::fill_n(decoderMask.begin(), frames, 1.0f);
        outputs = predict("Decoder_" + std::to_string(steps),
                          {{"asr", resizeTime(*asr, steps)},
                           {"F0_curve", resizeTime(*f0Half, 2 * steps)},
                           {"N_pred", resizeTime(*energyHalf, 2 * steps)},
                           {"style_timbre", styleTimbre},
                           {"mask", KokoroAneV3Arrays::float16Array({1, 1, steps}, decoderMask)}},
                          timings, cancellation);
        // The decoder returns 2 × steps feature columns; they are cut back to 2 × T, so the
        // generator sees only real frames.
        const ArrayPointer features = resizeTime(*kokoroV3TakeTimed(*outputs, "features", 2 * steps), 2 * frames);

        // The generator, in the form its inputs declare.
        const auto& declared = models_.at("SourceGenerator")->modelDescription().inputDescriptionsByName;
        Inputs generatorInputs;
        if (declared.contains("ref_s")) {
            // This form takes the full 256-value style as float32, plus all-ones masks at 2T, 20T
            // and 120T + 1, the same three rates as features, weights and harmonic columns.
            generatorInputs = {{"x_pre", features},
                               {"har", har},
                               {"ref_s", KokoroAneV3Arrays::float32Array({1, styleLength}, style)},
                               {"mask", kokoroV3Filled({1, 1, 2 * frames}, 1.0f, MLMultiArrayDataType::float32)},
                               {"mask_x10", kokoroV3Filled({1, 1, 20 * frames}, 1.0f, MLMultiArrayDataType::float32)},
                               {"mask_x60", kokoroV3Filled({1, 1, columns}, 1.0f, MLMultiArrayDataType::float32)}};
        } else {
            generatorInputs = {{"features", features}, {"har", har}, {"style_timbre", styleTimbre}};
        }
        if (const auto weights = declared.find("weights_x10"); weights != declared.end()) {
            const auto& constraint = weights->second.multiArrayConstraint;
            // A declared shape too short to say is taken as the channel-major form.
            const bool flat = constraint && constraint->shape.size() >= 2 && constraint->shape[1] == 1;
            const auto shapeOf = [&](std::int64_t count) -> KokoroAneV3Arrays::Shape {
                return flat ? KokoroAneV3Arrays::Shape{1, 1, count} : KokoroAneV3Arrays::Shape{1, count, 1};
            };
            // Both weight arrays are filled with 2⁻¹⁰, at lengths 20T and 120T + 1.
            generatorInputs["weights_x10"] = kokoroV3Filled(shapeOf(20 * frames), 0x1p-10f, MLMultiArrayDataType::float16);
            generatorInputs["weights_x60"] = kokoroV3Filled(shapeOf(columns), 0x1p-10f, MLMultiArrayDataType::float16);
        }
        outputs = predict("SourceGenerator", std::move(generatorInputs), timings, cancellation);
        // The generator may finish the audio itself, under "audio" or "waveform". Otherwise it
        // stops at "x_pre", which the Tail model turns into audio. All three outcomes count as the
        // fast path.
        if (const auto audio = kokoroV3Find(*outputs, "audio")) {
            samples = KokoroAneV3Arrays::readFloats(*audio);
        } else if (const auto waveform = kokoroV3Find(*outputs, "waveform")) {
            samples = KokoroAneV3Arrays::readFloats(*waveform);
        } else {
            const ArrayPointer xPre = kokoroV3Single(*kokoroV3Take(*outputs, "x_pre"));
            outputs = predict("Tail", {{"x_pre", xPre}}, timings, cancellation);
            samples = KokoroAneV3Arrays::readFloats(*kokoroV3Take(*outputs, "audio"));
        }
        usedFastVocoder = true;
    } else {
        // Noise takes F0 and the timbre half in single precision and returns the two source
        // signals for the Vocoder. The Vocoder gets the unpadded half arrays, since no bucket is
        // involved.
        outputs = predict("Noise",
                          {{"F0_curve", kokoroV3Single(*f0)},
                           {"style_timbre", KokoroAneV3Arrays::float32Array({1, 128}, timbre)}},
                          timings, cancellation);
        const ArrayPointer xSource0 = kokoroV3Half(*kokoroV3Take(*outputs, "x_source_0"));
        const ArrayPointer xSource1 = kokoroV3Half(*kokoroV3Take(*outputs, "x_source_1"));
        outputs = predict("Vocoder",
                          {{"asr", asr},
                           {"F0_curve", f0Half},
                           {"N_pred", energyHalf},
                           {"style_timbre", styleTimbre},
                           {"x_source_0", xSource0},
                           {"x_source_1", xSource1}},
                          timings, cancellation);
        const ArrayPointer xPre = kokoroV3Single(*kokoroV3Take(*outputs, "x_pre"));
        outputs = predict("Tail", {{"x_pre", xPre}}, timings, cancellation);
        samples = KokoroAneV3Arrays::readFloats(*kokoroV3Take(*outputs, "audio"));
    }

    // Both paths must yield exactly 600 samples per frame, all finite: T = 100 gives 60000
    // samples, which is 2.5 s at 24 kHz.
    if (static_cast<std::int64_t>(samples.size()) != samplesPerFrame * frames || FiniteValues::firstNonFinite(samples)) {
        throw KokoroAneV3Error::invalidInput("Invalid audio output");
    }
    Result result;
    result.samples = std::move(samples);
    result.acousticFrames = frames;
    // The durations returned are the rounded, clamped ones, so they sum to acousticFrames.
    result.predictedDurations = std::move(durations);
    result.timings = std::move(timings);
    result.usedFastVocoder = usedFastVocoder;
    return result;
}

}  // namespace murmel
