/*
 * Turns text into audio samples with four models supplied by the store: a duration predictor, a
 * text encoder, a vector estimator run totalSteps times, and a vocoder. synthesize validates its
 * arguments, splits the text into chunks whose processed form fits the fixed text width, and drops
 * chunks with no known character. It then runs infer on each chunk in order with one shared random
 * source, and joins the waveforms with the requested silence. infer encodes the chunk, predicts
 * its duration and scales it by speed, samples a noisy latent and zero-pads it to the length the
 * chosen estimator takes. It then denoises in place step by step, trims the padding and vocodes.
 * Model failures become inferenceFailed naming the stage, and cancellation is checked before each
 * model call.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3Synthesizer.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3MultiArray.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3TextChunker.hpp"
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

namespace murmel {
namespace {

using platform::MLMultiArray;
using Shape = std::vector<std::int64_t>;

// The longest waveform or pause the engine builds, in samples: beyond it Int(seconds × rate) would not
// fit the conversions the lengths go through.
constexpr float synthesizerMaxSamples = 2147483647.0f;

// The shortest decimal text that reads back as the same float, used in error messages.
std::string synthesizerNumber(float value) { return shortestFloatDecimal(value); }

Supertonic3Error synthesizerInvalidArgument(const std::string& name, const std::string& reason) {
    return Supertonic3Error::invalidArgument(name, reason);
}

// The tensors the synthesizer builds; a value count that does not fit the shape is reported as the
// tensor's failure.
std::shared_ptr<MLMultiArray> synthesizerFloat32(const std::vector<float>& values, const Shape& shape) {
    try {
        return Supertonic3MultiArray::makeFloat32(values, shape);
    } catch (const Supertonic3Error& error) {
        // The expected text is the bracketed shape; the got text keeps the original error's
        // message after the value count.
        throw Supertonic3Error::invalidTensorShape("tensor", Supertonic3Error::bracketed(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
    }
}

std::shared_ptr<MLMultiArray> synthesizerInt32(const std::vector<std::int32_t>& values, const Shape& shape) {
    try {
        return Supertonic3MultiArray::makeInt32(values, shape);
    } catch (const Supertonic3Error& error) {
        throw Supertonic3Error::invalidTensorShape("tensor", Supertonic3Error::bracketed(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
    }
}

std::shared_ptr<platform::MLFeatureProvider> synthesizerPredict(const std::string& stage, const platform::MLModel& model,
                                                                const platform::MLFeatureProvider& provider) {
    try {
        // Any std::exception from the model becomes inferenceFailed under the stage's name.
        return model.prediction(provider);
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(stage, error.what());
    }
}

std::shared_ptr<platform::MLFeatureProvider> synthesizerPredict(const std::string& stage, const platform::MLModel& model,
                                                                platform::MLFeatureDictionary inputs) {
    std::shared_ptr<platform::MLFeatureProvider> provider;
    try {
        // Failures while building the provider are reported with the "feature provider:" prefix,
        // apart from prediction failures.
        provider = std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(inputs));
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(stage, std::string("feature provider: ") + error.what());
    }
    return synthesizerPredict(stage, model, *provider);
}

// The vector estimator's seven inputs, made once per chunk: between steps only the latent and the step
// index change, both in place, so a step adds no allocation of its own to the model's.
class Supertonic3StepInputs final : public platform::MLFeatureProvider {
public:
    // Members initialize in declaration order. currentStep_ must exist before inputs_ refers to
    // it, and latent_ is an iterator into inputs_ found after it is built. No key is added or
    // removed later, so latent_ stays valid. A copy or move would leave latent_ pointing into the
    // original's dictionary, which is why infer builds the object in place with emplace.
    Supertonic3StepInputs(std::shared_ptr<MLMultiArray> latent, std::shared_ptr<MLMultiArray> textEmb,
                          std::shared_ptr<MLMultiArray> styleTtl, std::shared_ptr<MLMultiArray> latentMask,
                          std::shared_ptr<MLMultiArray> textMask, float totalSteps)
        : currentStep_(synthesizerFloat32({0.0f}, {1})),
          inputs_{{"noisy_latent", std::move(latent)}, {"text_emb", std::move(textEmb)},
                  {"style_ttl", std::move(styleTtl)},   {"latent_mask", std::move(latentMask)},
                  {"text_mask", std::move(textMask)},   {"current_step", currentStep_},
                  {"total_step", synthesizerFloat32({totalSteps}, {1})}},
          latent_(inputs_.find("noisy_latent")) {}

    // The names are rebuilt from the dictionary's keys on each call.
    std::set<std::string> featureNames() const override {
        std::set<std::string> names;
        for (const auto& entry : inputs_) names.insert(entry.first);
        return names;
    }
    // An unknown name yields nothing rather than throwing.
    std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override {
        const auto found = inputs_.find(name);
        if (found == inputs_.end()) return std::nullopt;
        return found->second;
    }

    void set(std::int64_t step, const std::shared_ptr<MLMultiArray>& latent) {
        // The step number is written as a float into the first element.
        currentStep_->data<float>()[0] = static_cast<float>(step);
        // The stored iterator replaces the "noisy_latent" entry without a lookup.
        latent_->second = platform::MLFeatureValue(latent);
    }

private:
    std::shared_ptr<MLMultiArray> currentStep_;
    platform::MLFeatureDictionary inputs_;
    platform::MLFeatureDictionary::iterator latent_;
};

std::shared_ptr<MLMultiArray> synthesizerOutput(const platform::MLFeatureProvider& outputs, const std::string& name,
                                                const std::string& stage) {
    const auto value = outputs.featureValue(name);
    // Both a missing output and a non-array output are reported, with the output's name.
    if (!value || !value->multiArrayValue()) throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
    return value->multiArrayValue();
}

// The vector estimator's output as a Float32 array of `shape`: as it is when it already is one.
std::shared_ptr<MLMultiArray> synthesizerReshape(const std::shared_ptr<MLMultiArray>& array, const Shape& shape) {
    // The element count of the target shape, compared with the array's own count before any copy.
    std::int64_t count = 1;
    for (const auto dim : shape) count *= dim;
    if (array->count() != count) {
        throw Supertonic3Error::invalidTensorShape("vector_estimator", Supertonic3Error::bracketed(shape),
                                                   "count=" + std::to_string(array->count()));
    }
    if (array->shape() == shape && array->dataType() == platform::MLMultiArrayDataType::float32 && array->isContiguous()) {
        return array;
    }
    // Anything else (for example, float16, a different shape or strided memory) is copied into a
    // fresh contiguous float32 array.
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(*array), shape);
}

std::vector<std::string> synthesizerFitted(const std::vector<std::string>& pieces, const std::string& language) {
    // Pieces whose processed length exceeds textTFixed are cut again, using the processor's own
    // measure of length.
    return Supertonic3TextChunker::fitted(
        pieces, [&language](const std::string& chunk) { return Supertonic3UnicodeProcessor::processedLength(chunk, language); },
        static_cast<std::size_t>(Supertonic3Constants::textTFixed));
}

// Int(value × rate) with the product in 32-bit float, truncated toward zero.
std::int64_t synthesizerSamples(float seconds, float rate) { return static_cast<std::int64_t>(seconds * rate); }

}  // namespace

Supertonic3Synthesizer::Supertonic3Synthesizer(AppLogger logger, std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor, RandomSourceFactory randomSource)
    : logger_(std::move(logger)),
      store_(std::move(store)),
      processor_(std::move(processor)),
      randomSource_(std::move(randomSource)) {}

// Each channel's row is copied to the start of a longer row, and the rest is zeros. For example, 2
// channels padded from 3 to 5 turn [a b c d e f] into [a b c 0 0 d e f 0 0]. Rows that are not
// lengthened are returned unchanged.
std::vector<float> Supertonic3Synthesizer::padRows(const std::vector<float>& rows, std::int64_t channels, std::int64_t fromLen,
                                                   std::int64_t toLen) {
    if (fromLen >= toLen) return rows;
    std::vector<float> out(static_cast<std::size_t>(channels * toLen), 0.0f);
    for (std::int64_t c = 0; c < channels; ++c) {
        std::copy_n(rows.begin() + c * fromLen, fromLen, out.begin() + c * toLen);
    }
    return out;
}

// The reverse of padRows: it keeps the first toLen values of each channel, turning [a b c 0 0 d e
// f 0 0] from 5 back to 3 into [a b c d e f].
std::vector<float> Supertonic3Synthesizer::trimRows(const std::vector<float>& rows, std::int64_t channels,
                                                    std::int64_t fromLen, std::int64_t toLen) {
    if (toLen >= fromLen) return rows;
    std::vector<float> out(static_cast<std::size_t>(channels * toLen));
    for (std::int64_t c = 0; c < channels; ++c) {
        std::copy_n(rows.begin() + c * fromLen, toLen, out.begin() + c * toLen);
    }
    return out;
}

// The same split as synthesize uses, but without leaving out chunks that have no known character.
std::vector<std::string> Supertonic3Synthesizer::chunks(const std::string& text, const std::string& language) {
    return synthesizerFitted(Supertonic3TextChunker::chunk(text, Supertonic3Constants::maxChunkLength(language)), language);
}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::synthesize(const std::string& text, const std::string& language,
                                                                  const Supertonic3VoiceStyle& style, std::int64_t totalSteps,
                                                                  float speed, float silenceDuration,
                                                                  const platform::CancellationToken& cancellation) const {
    // Zero steps are accepted; the sampled latent then reaches the vocoder without any denoising.
    if (totalSteps < 0) {
        throw Supertonic3Error::invalidArgument("totalSteps", "must be 0 or more, got " + std::to_string(totalSteps));
    }
    // Any finite speed is defined (at most 0.05 acts as 0.05); an infinite one would make every chunk the
    // shortest duration whatever the text.
    SynthesisSetting::require("speed", speed, SynthesisSetting::finite(), synthesizerInvalidArgument);
    if (!std::isfinite(silenceDuration)) {
        throw Supertonic3Error::invalidArgument("silenceDuration",
                                                "must be a finite number of seconds, got " + synthesizerNumber(silenceDuration));
    }

    // The text is chunked before the language is checked, so empty text is reported as emptyText
    // even for an unsupported language.
    const auto pieces = Supertonic3TextChunker::chunk(text, Supertonic3Constants::maxChunkLength(language));
    if (pieces.empty()) throw Supertonic3Error::emptyText();
    if (!Supertonic3Constants::isAvailableLanguage(language)) throw Supertonic3Error::unsupportedLanguage(language);
    // The chunker counts characters as a reader sees them; the model counts code points after the
    // decomposition and with the language tags, which can be three times as many (Hangul): a chunk
    // whose processed form would not fit is cut again rather than losing its end.
    // A chunk none of whose characters has an id in the table would be spoken as an empty text and
    // reported as speech: it is left out, and a text with no such chunk left fails.
    std::vector<std::string> all;
    for (auto& chunk : synthesizerFitted(pieces, language)) {
        if (processor_.hasKnownCharacter(chunk)) all.push_back(std::move(chunk));
    }
    if (all.empty()) {
        throw Supertonic3Error::invalidArgument("text", "none of its characters is in the model's character table");
    }

    const auto rate = static_cast<float>(store_->config().ae.sampleRate);
    const float pauseProduct = silenceDuration * rate;
    // The bound is tested on the float product before any integer conversion, so that conversion
    // cannot overflow.
    if (pauseProduct >= synthesizerMaxSamples) {
        throw Supertonic3Error::invalidArgument("silenceDuration", synthesizerNumber(silenceDuration) +
                                                                       " s is longer than the longest pause the engine can hold");
    }
    // A negative silence gives no pause. At a rate of 24000, 0.3 s gives 7200 samples.
    const std::int64_t pauseSamples = pauseProduct > 0 ? static_cast<std::int64_t>(pauseProduct) : 0;
    // What a join adds to the duration: the silence actually inserted, none when no sample is.
    const float pauseSeconds = static_cast<float>(pauseSamples) / rate;

    // One random source serves every chunk of this call: either the injected factory's or the
    // system's.
    const Supertonic3RandomSource rng = randomSource_ ? randomSource_() : Supertonic3LatentSampler::systemRandomSource();
    std::vector<ChunkAudio> parts;
    parts.reserve(all.size());
    std::size_t total = 0;
    for (const auto& chunk : all) {
        // Chunks run one after another; an error or cancellation in any chunk discards all of
        // them.
        parts.push_back(infer(chunk, language, style, totalSteps, speed, rng, cancellation));
        total += parts.back().count;
    }
    // Joined once, into memory of the final size.
    Result result;
    // all is non-empty here, so parts.size() - 1 cannot wrap around.
    result.samples.reserve(total + (parts.size() - 1) * static_cast<std::size_t>(pauseSamples));
    // Durations add up with one pause per join: chunks of 1.2 s and 0.8 s with a 0.3 s pause give
    // 2.3 s.
    result.duration = parts.front().duration;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) {
            result.samples.insert(result.samples.end(), static_cast<std::size_t>(pauseSamples), 0.0f);
            result.duration += parts[k].duration + pauseSeconds;
        }
        result.samples.insert(result.samples.end(), parts[k].data(), parts[k].data() + parts[k].count);
        parts[k] = {};  // its memory goes as soon as it is copied
    }
    return result;
}

Supertonic3Synthesizer::ChunkAudio Supertonic3Synthesizer::infer(const std::string& chunk, const std::string& language,
                                                             const Supertonic3VoiceStyle& style, std::int64_t totalSteps,
                                                             float speed, const Supertonic3RandomSource& rng,
                                                             const platform::CancellationToken& cancellation) const {
    constexpr std::int64_t width = Supertonic3Constants::textTFixed;
    // The chunk is encoded as a batch of one text with one language, and only the first row of
    // each result is used.
    const auto encoded = processor_.encode({chunk}, {language});
    if (encoded.ids.empty() || encoded.mask.empty()) throw Supertonic3Error::emptyText();
    std::vector<std::int32_t> ids;
    ids.reserve(encoded.ids.front().size());
    for (const auto id : encoded.ids.front()) {
        // Ids outside the 32-bit range are clamped to its limits rather than wrapped.
        ids.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                         std::numeric_limits<std::int32_t>::max())));
    }
    // The shape [1, width] holds only exactly width ids; any other count throws
    // invalidTensorShape.
    const auto textIds = synthesizerInt32(ids, {1, width});
    // The first text's first mask row, shaped [1, 1, width].
    const auto textMask = synthesizerFloat32(encoded.mask.front().front(), {1, 1, width});

    // The style's first dimension is replaced by 1: [1, 50, 256] stays [1, 50, 256], and empty
    // dims give [1]. The style's value count must equal the product of the new shape.
    const auto styleShape = [](const std::vector<std::int64_t>& dims) {
        Shape shape{1};
        if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
        return shape;
    };
    const auto styleTtl = synthesizerFloat32(style.ttlValues, styleShape(style.ttlDims));
    const auto styleDp = synthesizerFloat32(style.dpValues, styleShape(style.dpDims));

    // Duration.
    cancellation.throwIfCancelled();
    const auto durationModel = store_->durationPredictor();
    const auto durationOutputs = synthesizerPredict("duration_predictor", *durationModel,
                                                    {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    const auto predicted = Supertonic3MultiArray::extractFloats(*synthesizerOutput(*durationOutputs, "duration", "duration_predictor"));
    if (predicted.empty()) throw Supertonic3Error::inferenceFailed("duration_predictor", "empty 'duration' output");
    if (!std::isfinite(predicted.front())) {
        throw Supertonic3Error::inferenceFailed("duration_predictor", "duration is " + synthesizerNumber(predicted.front()));
    }
    // One text per call: the first value is this chunk's duration.
    const float seconds = std::max(predicted.front() / std::max(speed, 0.05f), 0.05f);

    // Text embedding, handed on unread.
    cancellation.throwIfCancelled();
    const auto encoderModel = store_->textEncoder();
    const auto encoderOutputs = synthesizerPredict("text_encoder", *encoderModel,
                                                   {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const auto textEmb = synthesizerOutput(*encoderOutputs, "text_emb", "text_encoder");

    // Noisy latent.
    const auto config = store_->config();
    const auto rate = static_cast<float>(config.ae.sampleRate);
    // The bound is checked before the latent is sampled and before the sample count is computed
    // from seconds times rate.
    if (seconds * rate >= synthesizerMaxSamples) {
        throw Supertonic3Error::inferenceFailed("duration_predictor",
                                                "duration " + synthesizerNumber(seconds) + " s is longer than the engine can hold");
    }
    auto sample = Supertonic3LatentSampler::sampleNoisyLatent({seconds}, config.ae.sampleRate, config.ae.baseChunkSize,
                                                              config.ttl.chunkCompressFactor, config.ttl.latentDim, rng);
    const std::int64_t latentLength = sample.dims.length;
    const std::int64_t channels = sample.dims.channels;
    const std::int64_t bsz = sample.dims.bsz;

    // The store picks an estimator for this latent length and gives the length it takes. The
    // latent is zero-padded to that length, and its mask is padded with zeros so the padding stays
    // masked out.
    const auto choice = store_->vectorEstimator(latentLength, cancellation);
    const std::int64_t padded = choice.paddedLength;
    if (padded != latentLength) {
        sample.noisyLatent = padRows(sample.noisyLatent, channels, latentLength, padded);
        if (static_cast<std::int64_t>(sample.latentMask.size()) < padded) sample.latentMask.resize(static_cast<std::size_t>(padded), 0.0f);
    }
    const Shape latentShape{bsz, channels, padded};
    auto latent = synthesizerFloat32(sample.noisyLatent, latentShape);
    const auto latentMask = synthesizerFloat32(sample.latentMask, {bsz, 1, padded});

    // Flow matching: the update rule is inside the model; only the latent and the step index change.
    std::optional<Supertonic3StepInputs> stepInputs;
    // The step inputs exist only when a step will run; the loop below is the only place they are
    // used.
    if (totalSteps > 0) stepInputs.emplace(latent, textEmb, styleTtl, latentMask, textMask, static_cast<float>(totalSteps));
    // Static strings give each step the same string objects rather than building new ones per
    // step.
    static const std::string vectorStage = "vector_estimator";  // longer than a string keeps in place
    static const std::string denoisedName = "denoised_latent";
    for (std::int64_t step = 0; step < totalSteps; ++step) {
        cancellation.throwIfCancelled();
        stepInputs->set(step, latent);
        const auto outputs = synthesizerPredict(vectorStage, *choice.model, *stepInputs);
        // Each step's output becomes the next step's latent, and the reshape keeps it at [bsz,
        // channels, padded].
        latent = synthesizerReshape(synthesizerOutput(*outputs, denoisedName, vectorStage), latentShape);
    }
    if (padded != latentLength) {
        // The padding is trimmed so the vocoder sees only the sampled length.
        latent = synthesizerFloat32(trimRows(Supertonic3MultiArray::extractFloats(*latent), channels, padded, latentLength),
                                    {bsz, channels, latentLength});
    }

    cancellation.throwIfCancelled();
    const auto vocoderModel = store_->vocoder();
    const auto vocoderOutputs = synthesizerPredict("vocoder", *vocoderModel, {{"latent", latent}});
    ChunkAudio audio;
    const auto wav = synthesizerOutput(*vocoderOutputs, "wav", "vocoder");
    // A contiguous float32 waveform is kept as it is; any other waveform is converted to a float
    // copy.
    if (wav->dataType() == platform::MLMultiArrayDataType::float32 && wav->isContiguous()) {
        audio.array = wav;
    } else {
        audio.converted = Supertonic3MultiArray::extractFloats(*wav);
    }

    const auto available = static_cast<std::int64_t>(wav->count());
    // Truncated toward zero: 1.6 s at 24000 gives 38400 samples.
    const std::int64_t wanted = synthesizerSamples(seconds, rate);
    // A waveform at least as long as predicted is cut to the prediction, and the predicted seconds
    // are reported.
    if (wanted >= 1 && available >= wanted) {
        audio.count = static_cast<std::size_t>(wanted);
        audio.duration = seconds;
    } else {
        // A waveform shorter than predicted is kept whole, and its own length is what is reported.
        audio.count = static_cast<std::size_t>(available);
        audio.duration = static_cast<float>(available) / rate;
    }
    // Only the kept samples are checked, and any failure is reported through inferenceFailed under
    // the "vocoder" stage.
    FiniteValues::requireAudio(std::span<const float>(audio.data(), audio.count), "vocoder", Supertonic3Error::inferenceFailed);
    return audio;
}

}  // namespace murmel
