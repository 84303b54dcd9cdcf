// The inference pipeline of one window: preprocessor, encoder (or ladder function) and decoder, and the
// empty-decode recovery of the v3 family.
#include "Murmel/ASR/ASRConstants.hpp"
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/MLArrayCache.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace murmel {

using platform::MLFeatureProvider;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Recovery runs only for windows at least this long. trimmedTail also never shortens the declared
// length below it.
constexpr int recoveryMinimumSamples = 32000;  // 2 s
// This threshold is compared with the RMS of the first n samples. Below it, an empty decode is
// treated as silence and returned without any retry.
constexpr float recoveryMinimumRMS = 0.003f;
// A retry is accepted only when the mean of its per-token confidences reaches this value.
constexpr float recoveryMinimumConfidence = 0.7f;
// trimmedTail takes this many samples off the declared length, then rounds down to whole encoder
// frames.
constexpr int trimmedTailSamples = 3200;

// Rounds up, so samples past the last whole frame still earn a frame: one sample more than k
// frames gives k + 1.
int ceilFrames(double samples) {
    return static_cast<int>(std::ceil(samples / static_cast<double>(ASRConstants::samplesPerEncoderFrame)));
}

// Formats a shape for error text: {1, 128, 500} becomes "[1, 128, 500]".
std::string inferenceShapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// A std::set iterates in order, so the comma-separated list comes out sorted.
std::string joinedSorted(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Copies every feature that has a value into a dictionary, so that one entry can be swapped and
// the rest passed on unchanged.
platform::MLFeatureDictionary allFeatures(const MLFeatureProvider& provider) {
    platform::MLFeatureDictionary dictionary;
    for (const auto& name : provider.featureNames()) {
        if (auto value = provider.featureValue(name)) dictionary[name] = *value;
    }
    return dictionary;
}

// Gives null when the feature is absent. Otherwise it returns whatever multiArrayValue yields.
std::shared_ptr<MLMultiArray> requiredFeatureArray(const MLFeatureProvider& provider, const std::string& name) {
    const auto value = provider.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// Whether the first n samples are loud enough that an empty decode means the model missed speech.
bool isAudible(const std::vector<float>& samples, std::size_t n) {
    // Divides by the full n rather than by the count seen so far. That is why a partial sum can
    // already decide. For n = 32000, the sum must reach 32000 × 0.003² = 0.288.
    const auto loudEnough = [n](double sum) {
        return std::sqrt(sum / static_cast<double>(n)) >= static_cast<double>(recoveryMinimumRMS);
    };
    // The sum only grows, so once a partial sum is loud enough the whole one is too: speech answers
    // within its first samples instead of after a serial pass over the whole window.
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float square = samples[i] * samples[i];
        sum += square;
        // Checks once every 1024 samples, at i = 1023, 2047 and so on. The caller keeps n within
        // samples.size().
        if ((i & 1023) == 1023 && loudEnough(sum)) return true;
    }
    // Covers the samples after the last check, and is the only verdict for quiet audio.
    return loudEnough(sum);
}

}  // namespace

// Joins the set bits with "+" in a fixed order. For example, encoderFull | trimmedTail gives
// "encoderFull+trimmedTail". An empty policy is the plain first pass.
std::string AsrManager::InferenceLengthPolicy::description() const {
    std::string text;
    const std::pair<int, const char*> names[] = {
        {encoderFull, "encoderFull"}, {preprocessorFull, "preprocessorFull"}, {trimmedTail, "trimmedTail"}};
    for (const auto& [bit, name] : names) {
        if (contains(bit)) text += (text.empty() ? "" : "+") + std::string(name);
    }
    return text.empty() ? "actual" : text;
}

// The retries run in this order and the first acceptable one wins. Each flag is tried alone first,
// then trimmedTail is paired with each full-length flag. The function-local static is built once.
const std::vector<AsrManager::InferenceLengthPolicy>& AsrManager::recoveryPolicies() {
    using P = InferenceLengthPolicy;
    static const std::vector<P> policies{P{P::encoderFull}, P{P::preprocessorFull}, P{P::trimmedTail},
                                         P{P::encoderFull | P::trimmedTail}, P{P::preprocessorFull | P::trimmedTail}};
    return policies;
}

// Takes the samples by value and pads them with zeros up to the aligned length. That length is
// also returned.
std::pair<std::vector<float>, int> AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment) {
    const int length = frameAlignedLength(samples.size(), allowAlignment);
    samples.resize(static_cast<std::size_t>(length), 0.0f);
    return {std::move(samples), length};
}

// Rounds up to a multiple of samplesPerEncoderFrame, frame F. For example, 3F + 1 becomes 4F. This
// happens only when alignment is allowed, the count is not already aligned and the result fits
// maxModelSamples. Otherwise the count is returned unchanged.
int AsrManager::frameAlignedLength(std::size_t count, bool allowAlignment) {
    const auto n = static_cast<std::int64_t>(count);
    const std::int64_t frame = ASRConstants::samplesPerEncoderFrame;
    const std::int64_t aligned = (n + frame - 1) / frame * frame;
    if (allowAlignment && n < aligned && aligned <= ASRConstants::maxModelSamples) return static_cast<int>(aligned);
    return static_cast<int>(n);
}

const std::vector<float>& AsrManager::paddedWindow(const std::vector<float>& samples, bool allowAlignment, int& length) {
    // A fresh megabyte for every window would be faulted in page by page each time; this thread's
    // buffer keeps its pages. Every caller reads it before it asks for the next window.
    thread_local std::vector<float> window;
    // length is what the model is told is real audio. The buffer itself is always padded further.
    length = frameAlignedLength(samples.size(), allowAlignment);
    window.assign(samples.begin(), samples.end());
    // Zero-pads to maxModelSamples, or keeps the larger input size, so the model always gets a
    // fixed-size buffer. The returned reference is overwritten by the next call on the same
    // thread.
    window.resize(std::max<std::size_t>(samples.size(), ASRConstants::maxModelSamples), 0.0f);
    return window;
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(
    const std::vector<float>& samples, std::optional<int> originalLength, std::optional<int> actualAudioFrames,
    TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
    std::optional<Language> language, std::optional<int> emitTokensAfterGlobalFrame,
    std::optional<int> initialTimeIndexOverride, const platform::CancellationToken& cancellation) {
    // One snapshot is shared by the first pass and every retry, so they all use the same models.
    const Snapshot loaded = snapshot();
    const int length = originalLength.value_or(static_cast<int>(samples.size()));
    // Clamps the declared length to between 0 and samples.size(). isAudible reads only these
    // samples.
    const std::size_t n = std::min(samples.size(), static_cast<std::size_t>(std::max(length, 0)));
    std::optional<TdtDecoderState> saved;
    // Recovery is armed only for the v3 family, for at least 32000 declared samples, and for
    // audible audio.
    if (loaded.models && isV3Family(loaded.models->version) && n >= static_cast<std::size_t>(recoveryMinimumSamples) &&
        isAudible(samples, n)) {
        // The state must be copied before the first pass, because that pass mutates decoderState
        // in place.
        saved = TdtDecoderState::from(decoderState);
    }
    const auto pass = [&](InferenceLengthPolicy policy, TdtDecoderState& state) {
        return runInference(loaded, samples, originalLength, actualAudioFrames, policy, state, contextFrameAdjustment,
                            isLastChunk, globalFrameOffset, language, emitTokensAfterGlobalFrame,
                            initialTimeIndexOverride, cancellation);
    };
    InferenceResult first = pass(InferenceLengthPolicy{}, decoderState);
    // Returns the first pass when it decoded anything, including context tokens, or when recovery
    // is not armed.
    if (!first.hypothesis.tokenIds.empty() || !first.hypothesis.contextTokenIds.empty() || !saved) return first;

    for (const auto& policy : recoveryPolicies()) {
        // Each retry starts from a fresh copy of the saved state. A rejected retry therefore
        // leaves nothing behind, and decoderState keeps the first pass's state.
        TdtDecoderState copy = TdtDecoderState::from(*saved);
        InferenceResult retry = pass(policy, copy);
        const auto& confidences = retry.hypothesis.confidences;
        // A retry needs at least two tokens and some confidences.
        if (retry.hypothesis.tokenIds.size() <= 1 || confidences.empty()) continue;
        float sum = 0;
        for (float c : confidences) sum += c;
        // Takes the mean confidence. For example, 0.9 and 0.6 give 0.75, which passes. 0.6 and 0.7
        // give 0.65, which moves on to the next policy.
        if (sum / static_cast<float>(confidences.size()) < recoveryMinimumConfidence) continue;
        const std::string seconds = fixedDecimal(static_cast<double>(length) / ASRConstants::sampleRate, 1);
        logger_.info(std::string("Empty decode of ") + seconds + " s of speech recovered with the " +
                     policy.description() + " length policy: " + std::to_string(retry.hypothesis.tokenIds.size()) +
                     " tokens");
        // Only an accepted retry replaces the caller's decoder state.
        decoderState = std::move(copy);
        return retry;
    }
    // No policy recovered anything, so the empty first result stands, with its state.
    return first;
}

AsrManager::InferenceResult AsrManager::runInference(
    const Snapshot& loaded, const std::vector<float>& samples, std::optional<int> originalLength,
    std::optional<int> actualAudioFrames, InferenceLengthPolicy policy, TdtDecoderState& decoderState,
    int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset, std::optional<Language> language,
    std::optional<int> emitTokensAfterGlobalFrame, std::optional<int> initialTimeIndexOverride,
    const platform::CancellationToken& cancellation) {
    const int length = originalLength.value_or(static_cast<int>(samples.size()));
    const int count = static_cast<int>(samples.size());

    const std::vector<float>* window = &samples;
    std::vector<float> trimmed;
    int declared = length;
    int trimmedLength = 0;
    // trimmedLength = max(length − 3200, 32000), rounded down to whole frames. For example, length
    // 48000 gives 44800, then the nearest multiple of samplesPerEncoderFrame at or below it. It is
    // never above length, because recovery needs length ≥ 32000.
    if (policy.contains(InferenceLengthPolicy::trimmedTail)) {
        const int frame = ASRConstants::samplesPerEncoderFrame;
        trimmedLength = std::max(length - trimmedTailSamples, recoveryMinimumSamples) / frame * frame;
        // The tail is zeroed in a copy, so the caller's samples are left intact. When
        // trimmedLength reaches count, nothing is zeroed, but the declared length still shrinks.
        if (trimmedLength < count) {
            trimmed = samples;
            std::fill(trimmed.begin() + trimmedLength, trimmed.begin() + std::min(length, count), 0.0f);
            window = &trimmed;
        }
        declared = trimmedLength;
    }
    const bool fullPreprocessor = policy.contains(InferenceLengthPolicy::preprocessorFull);
    // With preprocessorFull, no length is passed, so the whole padded buffer is declared as audio.
    // Otherwise the declared or trimmed length is used.
    const auto preprocessorInput = preparePreprocessorInput(*window, fullPreprocessor ? std::nullopt : std::optional(declared));
    // The samples array goes back to the shared cache however the pass ends.
    struct ReturnToCache {
        std::shared_ptr<MLMultiArray> array;
        ~ReturnToCache() { sharedMLArrayCache().returnArray(std::move(array)); }
    } borrowed{requiredFeatureArray(*preprocessorInput, "audio_signal")};

    if (!loaded.preprocessor) throw ASRError::notInitialized();
    cancellation.throwIfCancelled();
    std::shared_ptr<MLFeatureProvider> encoderOutput;
    const auto preprocessorOutput = loaded.preprocessor->prediction(*preprocessorInput, predictionOptions_);
    // Without an encoder model, the preprocessor output itself must carry the encoder and
    // encoder_length features.
    if (!loaded.encoder) {
        encoderOutput = preprocessorOutput;
    } else {
        // Defaults to the int maximum when mel_length is missing or empty. In that case the ladder
        // can match only an entry sized for that maximum, and the full encoder is used.
        int melFrames = std::numeric_limits<int>::max();
        if (const auto melLength = requiredFeatureArray(*preprocessorOutput, "mel_length"); melLength && melLength->count() > 0) {
            melFrames = static_cast<int>(melLength->value(0));
        }
        const EncoderLadderFunction* function = nullptr;
        // Takes the first entry, in ladder order, whose frame count covers the actual mel length.
        for (const auto& entry : loaded.ladder) {
            if (entry.melFrames >= melFrames) {
                function = &entry;
                break;
            }
        }
        const platform::MLModel& encoder = function ? *function->model : *loaded.encoder;
        auto input = prepareEncoderInput(encoder, preprocessorOutput, *preprocessorInput);
        // Cuts mel down to the function's fixed frame count. slicingMel throws if mel is shorter.
        if (function) input = slicingMel(std::move(input), function->melFrames);
        // Runs after slicing, so the declared mel_length becomes the sliced time dimension, not
        // the measured one.
        if (policy.contains(InferenceLengthPolicy::encoderFull)) input = declaringFullMelLength(std::move(input));
        cancellation.throwIfCancelled();
        encoderOutput = encoder.prediction(*input, predictionOptions_);
    }
    const auto encoderArray = extractFeatureValue(*encoderOutput, "encoder", "Invalid encoder output");
    const auto encoderLength = extractFeatureValue(*encoderOutput, "encoder_length", "Invalid encoder output length");
    // Only element 0 of encoder_length is read.
    const int encoderSequenceLength = static_cast<int>(encoderLength->value(0));
    int frames = 0;
    // The decoder's frame budget comes from trimmedLength under trimmedTail. Otherwise it comes
    // from the caller's frame count or from the declared length, rounded up. The encoderFull and
    // preprocessorFull flags do not change it.
    if (policy.contains(InferenceLengthPolicy::trimmedTail)) frames = ceilFrames(trimmedLength);
    else frames = actualAudioFrames.value_or(ceilFrames(length));

    InferenceResult result;
    result.hypothesis = decode(loaded, encoderArray, encoderSequenceLength, frames, decoderState, contextFrameAdjustment,
                               isLastChunk, globalFrameOffset, language, emitTokensAfterGlobalFrame,
                               initialTimeIndexOverride, cancellation);
    result.encoderSequenceLength = encoderSequenceLength;
    return result;
}

std::shared_ptr<MLFeatureProvider> AsrManager::preparePreprocessorInput(const std::vector<float>& samples,
                                                                        std::optional<int> actualLength) const {
    const auto n = static_cast<std::int64_t>(samples.size());
    // The array comes from the shared cache with shape {1, n}. runInference returns it through
    // ReturnToCache.
    auto audio = sharedMLArrayCache().getArray({1, n}, MLMultiArrayDataType::float32);
    // A unit innermost stride allows one bulk copy. Any other layout is written element by
    // element.
    if (audio->strides().back() == 1) {
        std::copy(samples.begin(), samples.end(), audio->data<float>());
    } else {
        for (std::int64_t i = 0; i < n; ++i) audio->setValue(i, samples[static_cast<std::size_t>(i)]);
    }
    // audio_length is the actual length when given, and otherwise the full buffer size n.
    auto length = createScalarArray(actualLength.value_or(static_cast<int>(n)), {1}, MLMultiArrayDataType::int32);
    return createFeatureProvider({{"audio_signal", audio}, {"audio_length", length}});
}

std::shared_ptr<MLFeatureProvider> AsrManager::prepareEncoderInput(const platform::MLModel& encoder,
                                                                   std::shared_ptr<MLFeatureProvider> preprocessorOutput,
                                                                   const MLFeatureProvider& originalInput) const {
    // If the preprocessor output already holds every encoder input, it is passed on as is.
    const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
    const bool complete = std::all_of(inputs.begin(), inputs.end(), [&](const auto& entry) {
        return preprocessorOutput->featureValue(entry.first).has_value();
    });
    if (complete) return preprocessorOutput;
    platform::MLFeatureDictionary dictionary;
    // Otherwise, each input is taken from the preprocessor output first, then from the original
    // input. A name found in neither throws with both lists of names. Preprocessor outputs that
    // the encoder does not take are left out.
    for (const auto& [name, description] : inputs) {
        if (auto value = preprocessorOutput->featureValue(name)) {
            dictionary[name] = *value;
        } else if (auto fallback = originalInput.featureValue(name)) {
            dictionary[name] = *fallback;
        } else {
            throw ASRError::processingFailed("Missing required encoder input: " + name + ". Available inputs: " +
                                             joinedSorted(preprocessorOutput->featureNames()) + ", " +
                                             "fallback inputs: " + joinedSorted(originalInput.featureNames()));
        }
    }
    return std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(dictionary));
}

std::shared_ptr<MLFeatureProvider> AsrManager::slicingMel(std::shared_ptr<MLFeatureProvider> provider, int frames) {
    const auto mel = requiredFeatureArray(*provider, "mel");
    // Returns the provider unchanged when there is no mel, when mel is not rank 3, or when it is
    // already `frames` long.
    if (!mel || mel->shape().size() != 3 || mel->shape()[2] == frames) return provider;
    const auto& shape = mel->shape();
    // Slicing needs batch 1, at least `frames` time steps and float32 data.
    if (shape[0] != 1 || shape[2] < frames || mel->dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Cannot slice mel " + inferenceShapeText(shape) + " of type " +
                                         std::to_string(platform::rawValue(mel->dataType())) + " to " +
                                         std::to_string(frames) + " frames");
    }
    const std::int64_t channels = shape[1];
    auto sliced = MLMultiArray::make({1, channels, frames}, MLMultiArrayDataType::float32);
    const float* source = mel->data<float>();
    float* destination = sliced->data<float>();
    // Reads the source through its own strides, so any layout works. The new array is written as
    // dense rows of `frames` values, one row per channel.
    const std::int64_t channelStride = mel->strides()[1];
    const std::int64_t timeStride = mel->strides()[2];
    for (std::int64_t c = 0; c < channels; ++c) {
        const float* row = source + c * channelStride;
        float* out = destination + c * frames;
        if (timeStride == 1) {
            // With a unit time stride, each channel's first `frames` values are contiguous and
            // copied in one call.
            std::memcpy(out, row, static_cast<std::size_t>(frames) * sizeof(float));
        } else {
            for (int t = 0; t < frames; ++t) out[t] = row[t * timeStride];
        }
    }
    // Every other feature is carried over unchanged. Only mel is replaced.
    auto dictionary = allFeatures(*provider);
    dictionary["mel"] = platform::MLFeatureValue(sliced);
    return std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(dictionary));
}

std::shared_ptr<MLFeatureProvider> AsrManager::declaringFullMelLength(std::shared_ptr<MLFeatureProvider> provider) {
    const auto mel = requiredFeatureArray(*provider, "mel");
    const auto melLength = requiredFeatureArray(*provider, "mel_length");
    // Returns the provider unchanged when mel or mel_length is missing, or when mel is not rank 3.
    if (!mel || !melLength || mel->shape().size() != 3) return provider;
    // The new length array keeps the old one's shape and type. Only its first element is set, to
    // mel's time dimension.
    auto full = MLMultiArray::make(melLength->shape(), melLength->dataType());
    full->setValue(0, static_cast<double>(mel->shape()[2]));
    auto dictionary = allFeatures(*provider);
    dictionary["mel_length"] = platform::MLFeatureValue(full);
    return std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(dictionary));
}

}  // namespace murmel
