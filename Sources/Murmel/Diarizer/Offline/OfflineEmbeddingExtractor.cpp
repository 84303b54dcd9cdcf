/*
 * Turns audio into speaker embeddings for offline diarization with two models: a filter-bank model
 * that maps one window of samples to features, and an embedding model that takes those features
 * plus one weight per frame. The constructor checks the models' declared inputs and outputs and
 * derives the input shapes and the batch limit that every later call relies on. The main
 * `extractEmbeddings` reads segmentation chunks from a stream, batches their windows through the
 * filter-bank model, and then, per chunk and per speaker column, builds a frame mask, resamples it
 * to the weight length and runs the embedding model or reuses a similar cached result. Embeddings
 * are batched into the PLDA transform, and each emitted `TimedEmbedding` carries the raw
 * embedding, its rho and the time span of its active frames. `embedSpan` and `embedSpans` embed
 * arbitrary time ranges instead, using all-one weights and averaging the pieces of each span.
 */
#include "Murmel/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"

#include "Murmel/Diarizer/Offline/ModelOutputs.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Diarizer/Offline/ProfilingLog.hpp"
#include "Murmel/Shared/WeightInterpolation.hpp"
#include "Murmel/Shared/ANEMemoryUtils.hpp"
#include "Murmel/Shared/Audio/ArrayAudioSampleSource.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Audio/SilenceAwareFbank.hpp"
#include "Murmel/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "Platform/ML/MLArrayBatchProvider.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

namespace murmel {

namespace {

using Clock = std::chrono::steady_clock;
using platform::MLMultiArrayDataType;

// Elapsed wall time on the steady clock in milliseconds; every profiling total below is
// accumulated through it.
double extractorMillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Only for log text: a shape such as {1, 2, 3} becomes "1×2×3", with no separator before the first
// dimension.
std::string joinedShape(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "\u00D7" : "") + std::to_string(shape[i]);
    return text;
}

// Formats one number printf-style into a 64-character buffer; snprintf cuts off anything longer
// instead of overrunning it.
std::string fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Writes `count` values into the first row-major elements of `array`, through its strides.
void fillLeading(platform::MLMultiArray& array, const float* values, std::int64_t count) {
    // The count is capped at the array's element count so nothing is written past it; a zero or
    // negative count writes nothing.
    count = std::min(count, array.count());
    if (count <= 0) return;
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    // With unit stride on the last axis and a last dimension of at least `count`, the first
    // `count` row-major elements sit side by side in the first row, so one memcpy is enough.
    if (array.isContiguous() || (strides.back() == 1 && shape.back() >= count)) {
        std::memcpy(array.data<float>(), values, sizeof(float) * static_cast<std::size_t>(count));
        return;
    }
    // Otherwise each row-major index is mapped to its storage offset one element at a time.
    for (std::int64_t i = 0; i < count; ++i) array.data<float>()[array.elementOffset(i)] = values[i];
}

// The samples of an input array in row-major order.
std::vector<float> arraySamples(const platform::MLMultiArray& array) { return denseFloatValues(array); }

// One chunk waiting in a filter-bank batch; `speakerWeights` is indexed [frame][speaker], as
// `processChunk` reads it.
struct ChunkBatchInfo {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    std::vector<std::vector<float>> speakerWeights;
};

// The mask that produced an embedding, kept with it so later masks of the same speaker index can
// be compared against it.
struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

// One result waiting for its PLDA rho; `endFrame` is inclusive and `embedding256` holds the
// embedding model's raw output.
struct Pending {
    std::int64_t chunkIndex, speakerIndex, startFrame, endFrame;
    std::vector<float> frameWeights;
    double startTime, endTime;
    std::vector<float> embedding256;
};

}  // namespace

// Every check below throws modelNotLoaded, so a model with the wrong inputs or outputs fails here
// rather than at the first prediction.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<const platform::MLModel> fbankModel,
                                                     std::shared_ptr<const platform::MLModel> embeddingModel,
                                                     std::optional<PLDATransform> pldaTransform,
                                                     OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      logger_(AppLogger::defaultSubsystem(), "OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // Logs the message and hands back the error for the caller to throw, so each refusal is both
    // logged and thrown with the same text.
    const auto refuse = [this](const std::string& message) {
        logger_.error(message);
        return OfflineDiarizationError::modelNotLoaded(message);
    };
    if (!fbankModel_ || !embeddingModel_) throw refuse("Offline embedding needs both the FBANK and the Embedding model");
    const auto& fbank = fbankModel_->modelDescription();
    const auto& embedding = embeddingModel_->modelDescription();
    const auto audio = fbank.inputDescriptionsByName.find("audio");
    if (audio == fbank.inputDescriptionsByName.end() || !audio->second.multiArrayConstraint) {
        throw refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    }
    const std::int64_t window = windowLength();
    // The audio length comes from the model's last declared dimension (or the one before it),
    // capped at the configured window and kept at least 1; for example a 10-sample window with a
    // model declaring 8 gives 8.
    audioSampleCount_ = std::max<std::int64_t>(1, std::min(window, resolveElementCount(audio->second.multiArrayConstraint, window)));
    {
        // Rank is at least 3, so the fallback is ones followed by the sample count, e.g. {1, 1,
        // N}; declared dimensions that are unknown are replaced from it.
        const std::size_t rank = std::max<std::size_t>(3, dimensionHint(*audio->second.multiArrayConstraint));
        std::vector<std::int64_t> fallback(rank - 1, 1);
        fallback.push_back(audioSampleCount_);
        fbankInputShape_ = sanitizedShape(*audio->second.multiArrayConstraint, fallback);
    }
    const auto features = fbank.outputDescriptionsByName.find("fbank_features");
    if (features == fbank.outputDescriptionsByName.end() || features->second.type != platform::MLFeatureType::multiArray) {
        throw refuse("FBANK model missing `fbank_features` multiarray output");
    }
    const auto featureInput = embedding.inputDescriptionsByName.find("fbank_features");
    if (featureInput == embedding.inputDescriptionsByName.end() ||
        featureInput->second.type != platform::MLFeatureType::multiArray) {
        throw refuse("Embedding model missing `fbank_features` multiarray input");
    }
    const auto weights = embedding.inputDescriptionsByName.find("weights");
    if (weights == embedding.inputDescriptionsByName.end() || !weights->second.multiArrayConstraint) {
        throw refuse("Embedding model missing `weights` multiarray input");
    }
    // The weight frame count follows the same last-dimension rule as the audio length, with 589
    // when the model declares no usable size.
    weightFrameCount_ = std::max<std::int64_t>(1, resolveElementCount(weights->second.multiArrayConstraint, 589));
    {
        // Same fallback scheme as the audio shape, with rank at least 2, e.g. {1, frames}.
        const std::size_t rank = std::max<std::size_t>(2, dimensionHint(*weights->second.multiArrayConstraint));
        std::vector<std::int64_t> fallback(rank - 1, 1);
        fallback.push_back(weightFrameCount_);
        weightInputShape_ = sanitizedShape(*weights->second.multiArrayConstraint, fallback);
    }
    // One limit serves both the filter-bank batches and the embedding batches; a batch size of 0
    // becomes 1 and 100 becomes 32.
    modelBatchLimit_ = std::clamp(config_.embedding.batchSize, 1, 32);
    // The `embedding` output is only checked by name here; its type is checked on every result in
    // `runEmbeddingBatch`.
    if (!embedding.outputDescriptionsByName.count("embedding")) throw refuse("Embedding model missing `embedding` multiarray output");
    logger_.debug("Offline embedding configured with FBANK input audio[" + joinedShape(fbankInputShape_) +
                  "] \u2192 fbank_features; embedding consumes fbank_features + weights[" + joinedShape(weightInputShape_) +
                  "] (frames=" + std::to_string(weightFrameCount_) + "), maxBatch=" + std::to_string(modelBatchLimit_) +
                  ", output=embedding");
}

// Samples per window as computed by the configuration; `embedWindows` refuses values below 1.
std::int64_t OfflineEmbeddingExtractor::windowLength() const { return config_.samplesPerWindow(); }

// MARK: - Shape helpers

std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const std::optional<platform::MLMultiArrayConstraint>& constraint,
                                                            std::int64_t fallback) {
    // Returns the last dimension when it is positive, else the second to last when positive, else
    // the fallback; for example {1, 4, 0} gives 4 and {0} gives the fallback.
    if (!constraint || constraint->shape.empty()) return fallback;
    const auto& shape = constraint->shape;
    if (shape.back() >= 1) return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] >= 1) return shape[shape.size() - 2];
    return fallback;
}

// Rank taken from the first enumerated shape, then the declared shape, then the number of size
// ranges; it can be 0, which callers raise to their minimum rank.
std::size_t OfflineEmbeddingExtractor::dimensionHint(const platform::MLMultiArrayConstraint& constraint) {
    const auto& enumerated = constraint.shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty()) return enumerated.front().size();
    if (!constraint.shape.empty()) return constraint.shape.size();
    return constraint.shapeConstraint.sizeRangeForDimension.size();
}

std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::vector<std::int64_t>& dimensions,
                                                                    const std::vector<std::int64_t>& fallback) {
    // A missing dimension takes the fallback entry at the same index, or the fallback's last entry
    // when the fallback is shorter, or 1; the result is never below 1.
    const auto replacement = [&](std::size_t i) {
        const std::int64_t value = i < fallback.size() ? fallback[i] : (fallback.empty() ? 1 : fallback.back());
        return std::max<std::int64_t>(value, 1);
    };
    std::vector<std::int64_t> result;
    // No declared dimensions: the fallback itself is used, with each entry raised to at least 1.
    if (dimensions.empty()) {
        for (std::int64_t value : fallback) result.push_back(std::max<std::int64_t>(value, 1));
        return result;
    }
    // Positive dimensions are kept as they are; e.g. {1, -1, 0} with fallback {1, 1, N} becomes
    // {1, 1, N}.
    for (std::size_t i = 0; i < dimensions.size(); ++i) result.push_back(dimensions[i] >= 1 ? dimensions[i] : replacement(i));
    return result;
}

std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const platform::MLMultiArrayConstraint& constraint,
                                                                    const std::vector<std::int64_t>& fallback) {
    const auto& enumerated = constraint.shapeConstraint.enumeratedShapes;
    // Preference order matches `dimensionHint`, so the rank used for the fallback and the shape
    // chosen here come from the same source.
    if (!enumerated.empty() && !enumerated.front().empty()) return sanitizedShape(enumerated.front(), fallback);
    if (!constraint.shape.empty()) return sanitizedShape(constraint.shape, fallback);
    const auto& ranges = constraint.shapeConstraint.sizeRangeForDimension;
    if (ranges.empty()) return sanitizedShape(std::vector<std::int64_t>{}, fallback);
    std::vector<std::int64_t> lowerBounds;
    // For ranged dimensions the lower bound is used; a lower bound of 0 is then replaced from the
    // fallback.
    for (const auto& range : ranges) lowerBounds.push_back(range.lowerBound());
    return sanitizedShape(lowerBounds, fallback);
}

// MARK: - Model runs

OfflineEmbeddingExtractor::Array OfflineEmbeddingExtractor::prepareFbankInput(const float* samples, std::int64_t length) const {
    // Copies at most `audioSampleCount_` samples, so a longer buffer is cut to what the model
    // accepts.
    auto array = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
    fillLeading(*array, samples, std::min(audioSampleCount_, length));
    return array;
}

OfflineEmbeddingExtractor::Array OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
    auto array = memoryOptimizer_->createAlignedArray(weightInputShape_, MLMultiArrayDataType::float32);
    // Weights beyond the model's frame count are dropped; fewer weights fill only the leading
    // elements.
    fillLeading(*array, weights.data(), std::min<std::int64_t>(weightFrameCount_, static_cast<std::int64_t>(weights.size())));
    return array;
}

// All arrays go to the model in one batched prediction, each under the input name `audio`; an
// empty list returns without touching the model.
std::vector<OfflineEmbeddingExtractor::Array> OfflineEmbeddingExtractor::runFbankBatch(const std::vector<Array>& audioArrays) const {
    if (audioArrays.empty()) return {};
    std::vector<std::shared_ptr<platform::MLFeatureProvider>> providers;
    providers.reserve(audioArrays.size());
    for (const auto& array : audioArrays) {
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(platform::MLFeatureDictionary{{"audio", array}}));
    }
    const auto results = fbankModel_->predictions(platform::MLArrayBatchProvider(std::move(providers)), platform::MLPredictionOptions{});
    // Output count must equal input count, since outputs are matched to inputs by position.
    if (results->count() != static_cast<std::int64_t>(audioArrays.size())) {
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results->count()) +
                                                        " outputs for " + std::to_string(audioArrays.size()) + " inputs");
    }
    std::vector<Array> features;
    features.reserve(audioArrays.size());
    for (std::size_t i = 0; i < audioArrays.size(); ++i) {
        const auto value = results->features(static_cast<std::int64_t>(i))->featureValue("fbank_features");
        if (!value || value->type() != platform::MLFeatureType::multiArray || !value->multiArrayValue()) {
            throw OfflineDiarizationError::processingFailed("FBANK model missing fbank_features output at batch index " +
                                                            std::to_string(i));
        }
        // The features are adjusted in place from the matching audio before being returned, so
        // every caller gets recentred features.
        recenterOnSignal(*value->multiArrayValue(), *audioArrays[i]);
        features.push_back(value->multiArrayValue());
    }
    return features;
}

OfflineEmbeddingExtractor::Array OfflineEmbeddingExtractor::runFbankModel(const Array& audioArray) const {
    // A batch of one, so single runs get the same checks and recentring as batches.
    auto features = runFbankBatch({audioArray});
    if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return features.front();
}

std::vector<std::vector<float>> OfflineEmbeddingExtractor::runEmbeddingBatch(const std::vector<Array>& fbankFeatures,
                                                                             const Array& weights) const {
    if (fbankFeatures.empty()) return {};
    std::vector<std::shared_ptr<platform::MLFeatureProvider>> providers;
    providers.reserve(fbankFeatures.size());
    // Every provider in the batch shares the same weights array; only the features differ between
    // items.
    for (const auto& features : fbankFeatures) {
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            platform::MLFeatureDictionary{{"fbank_features", features}, {"weights", weights}}));
    }
    const auto results =
        embeddingModel_->predictions(platform::MLArrayBatchProvider(std::move(providers)), platform::MLPredictionOptions{});
    if (results->count() != static_cast<std::int64_t>(fbankFeatures.size())) {
        throw OfflineDiarizationError::processingFailed("Embedding batch produced " + std::to_string(results->count()) +
                                                        " outputs for " + std::to_string(fbankFeatures.size()) + " inputs");
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(fbankFeatures.size());
    for (std::int64_t i = 0; i < results->count(); ++i) {
        const auto value = results->features(i)->featureValue("embedding");
        if (!value || value->type() != platform::MLFeatureType::multiArray || !value->multiArrayValue()) {
            throw OfflineDiarizationError::processingFailed("Embedding model missing embedding output");
        }
        // Each embedding is flattened to plain floats in row-major order.
        embeddings.push_back(denseFloatValues(*value->multiArrayValue()));
    }
    return embeddings;
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const Array& fbankFeatures, const Array& weights) const {
    auto embeddings = runEmbeddingBatch({fbankFeatures}, weights);
    if (embeddings.empty()) throw OfflineDiarizationError::processingFailed("Embedding model produced no output");
    return std::move(embeddings.front());
}

// Only float32 arrays with rank-4 features are adjusted; anything else is left as the model
// produced it.
void OfflineEmbeddingExtractor::recenterOnSignal(platform::MLMultiArray& features, const platform::MLMultiArray& audio) {
    if (features.dataType() != MLMultiArrayDataType::float32 || audio.dataType() != MLMultiArrayDataType::float32 ||
        features.shape().size() != 4) {
        return;
    }
    const auto samples = arraySamples(audio);
    // Silent frames are found from the raw samples, with the frame count taken from the fourth
    // feature axis; the third axis's length and the strides of both axes then let `recenter` walk
    // the features in storage.
    const auto silent = SilenceAwareFbank::silentFrames(samples, features.shape()[3]);
    SilenceAwareFbank::recenter(std::span<float>(features.data<float>(), static_cast<std::size_t>(features.storageElementCount())),
                                features.shape()[2], features.strides()[2], features.strides()[3], silent);
}

// MARK: - Spans

std::pair<std::int64_t, std::int64_t> OfflineEmbeddingExtractor::sampleRange(double startSeconds, double endSeconds,
                                                                              int sampleRate, std::int64_t sampleCount) {
    // The span text is built first so every error below can name the span that failed.
    const std::string span = "span [" + shortestDecimal(startSeconds) + "s, " + shortestDecimal(endSeconds) + "s)";
    if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds)) {
        throw OfflineDiarizationError::invalidSpan(span + " is not finite");
    }
    if (startSeconds > endSeconds) throw OfflineDiarizationError::invalidSpan(span + " ends before it starts");
    const double duration = static_cast<double>(sampleCount) / static_cast<double>(sampleRate);
    // A start equal to or past the audio's duration is rejected, e.g. 3.0 s of audio refuses a
    // start at 3.0.
    if (!(startSeconds < duration)) {
        throw OfflineDiarizationError::invalidSpan(span + " starts after the audio ends (" + shortestDecimal(duration) + "s)");
    }
    // Seconds become sample indices by rounding, clamped to [0, sampleCount]; at 16000 Hz with
    // 30000 samples, [0.5, 1.25) gives [8000, 20000) and an end past the audio is cut to 30000.
    const auto toSample = [&](double seconds) {
        const double value = std::round(static_cast<double>(sampleRate) * seconds);
        return static_cast<std::int64_t>(std::clamp(value, 0.0, static_cast<double>(sampleCount)));
    };
    const std::int64_t first = toSample(startSeconds);
    const std::int64_t end = toSample(endSeconds);
    // A span that rounds to no samples (e.g. equal start and end) fails here as processingFailed,
    // not invalidSpan.
    if (first >= end) throw OfflineDiarizationError::processingFailed("embedSpan: empty " + span);
    return {first, end};
}

// Splits the range into n = ceil(length / window) nearly equal pieces, each at most one window
// long; [0, 25) with window 10 gives [0, 8), [8, 16), [16, 25).
std::vector<std::pair<std::int64_t, std::int64_t>> OfflineEmbeddingExtractor::spanPieces(std::pair<std::int64_t, std::int64_t> range,
                                                                                         std::int64_t windowLength) {
    const auto [a, b] = range;
    if (b <= a || windowLength < 1) return {};
    const std::int64_t length = b - a;
    const std::int64_t n = (length + windowLength - 1) / windowLength;
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
    for (std::int64_t i = 0; i < n; ++i) pieces.emplace_back(a + length * i / n, a + length * (i + 1) / n);
    return pieces;
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds) const {
    const auto range = sampleRange(startSeconds, endSeconds, config_.segmentation.sampleRate, audioSource.sampleCount());
    // Only the first window of the span is embedded; the rest of a longer span is ignored, unlike
    // `embedSpans`, which splits it.
    const std::vector<Piece> pieces{{0, {range.first, std::min(range.first + windowLength(), range.second)}}};
    auto embeddings = embedWindows(audioSource, pieces, 1, {});
    // An empty result is refused so the caller never receives an empty embedding.
    if (embeddings.empty() || embeddings.front().empty()) {
        throw OfflineDiarizationError::processingFailed("embedSpan: no embedding produced");
    }
    return std::move(embeddings.front());
}

std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedSpans(const AudioSampleSource& audioSource,
                                                                      const std::vector<std::pair<double, double>>& spans,
                                                                      const platform::CancellationToken& cancellation) const {
    // No spans means no model run at all.
    if (spans.empty()) return {};
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Every span is validated before any model runs, so one bad span throws without partial
        // work; each piece remembers its span index for averaging.
        const auto range = sampleRange(spans[i].first, spans[i].second, config_.segmentation.sampleRate, audioSource.sampleCount());
        for (const auto& piece : spanPieces(range, windowLength())) pieces.push_back({i, piece});
    }
    return embedWindows(audioSource, pieces, spans.size(), cancellation);
}

std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedWindows(const AudioSampleSource& audioSource,
                                                                        const std::vector<Piece>& pieces, std::size_t spanCount,
                                                                        const platform::CancellationToken& cancellation) const {
    const std::int64_t window = windowLength();
    if (window < 1) {
        throw OfflineDiarizationError::invalidConfiguration("segmentation.windowDurationSeconds must be positive to embed spans");
    }
    // All-one weights, so every frame of each piece counts equally in the embedding.
    const auto weights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 1.0f));
    std::vector<std::vector<float>> sums(spanCount);
    std::vector<std::int64_t> counts(spanCount, 0);
    std::vector<float> buffer(static_cast<std::size_t>(window));
    // Pieces go through both models in batches of `modelBatchLimit_`; cancellation is checked
    // before each batch.
    for (std::size_t first = 0; first < pieces.size(); first += static_cast<std::size_t>(modelBatchLimit_)) {
        cancellation.throwIfCancelled();
        const std::size_t end = std::min(pieces.size(), first + static_cast<std::size_t>(modelBatchLimit_));
        std::vector<Array> inputs;
        for (std::size_t p = first; p < end; ++p) {
            const auto [a, b] = pieces[p].samples;
            // The buffer is zeroed and a piece shorter than the window is repeated cyclically to
            // fill it; 3 samples a, b, c in a window of 7 give a b c a b c a.
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            const std::int64_t length = std::min(b - a, window);
            if (length > 0) {
                audioSource.copySamples(buffer.data(), a, length);
                for (std::int64_t i = length; i < window; ++i) buffer[static_cast<std::size_t>(i)] = buffer[static_cast<std::size_t>(i % length)];
            }
            inputs.push_back(prepareFbankInput(buffer.data(), window));
        }
        const auto features = runFbankBatch(inputs);
        const auto embeddings = runEmbeddingBatch(features, weights);
        // Outputs line up with `pieces[first + k]` because both batch runs keep input order.
        for (std::size_t k = 0; k < embeddings.size(); ++k) {
            const std::size_t span = pieces[first + k].span;
            auto& sum = sums[span];
            // The first embedding of a span starts its sum; later ones are added element-wise, and
            // a length mismatch shortens the sum to the shorter length.
            if (counts[span] == 0) {
                sum = embeddings[k];
            } else {
                sum.resize(std::min(sum.size(), embeddings[k].size()));
                for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += embeddings[k][i];
            }
            ++counts[span];
        }
    }
    for (std::size_t span = 0; span < spanCount; ++span) {
        // Each sum is divided by its piece count to give the mean; the floor of 1 keeps a count of
        // 0 from dividing by zero.
        const auto divisor = static_cast<float>(std::max<std::int64_t>(counts[span], 1));
        for (float& value : sums[span]) value /= divisor;
    }
    return sums;
}

// MARK: - Extraction loop

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         const platform::CancellationToken& cancellation) const {
    // Adapts a finished segmentation result into a chunk stream for the streaming overload below.
    const ArrayAudioSampleSource source(audio);
    SegmentationChunkStream stream;
    for (std::int64_t a = 0; a < segmentation.numChunks; ++a) {
        const auto index = static_cast<std::size_t>(a);
        // Chunks without speaker weights are left out, since they cannot yield any mask.
        if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty()) continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = a;
        // Without a recorded offset, chunk a is assumed to start at a window duration times a.
        chunk.chunkOffsetSeconds = index < segmentation.chunkOffsets.size()
                                       ? segmentation.chunkOffsets[index]
                                       : config_.segmentation.windowDurationSeconds * static_cast<double>(a);
        chunk.frameDuration = segmentation.frameDuration;
        if (index < segmentation.logProbs.size()) chunk.logProbs = segmentation.logProbs[index];
        chunk.speakerWeights = segmentation.speakerWeights[index];
        stream.yield(std::move(chunk));
    }
    // The stream is filled and finished before the overload below starts reading it.
    stream.finish();
    return extractEmbeddings(source, stream, cancellation);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         SegmentationChunkStream& stream,
                                                                         const platform::CancellationToken& cancellation) const {
    const auto& embeddingConfig = config_.embedding;
    const int fbankLimit = modelBatchLimit_;
    // The PLDA batch size is the smaller of the model batch limit and the configured batch size,
    // never below 1.
    const int pldaLimit = std::max(1, std::min(modelBatchLimit_, embeddingConfig.batchSize));
    const bool maskSimilarity = embeddingConfig.skipStrategy.kind == EmbeddingSkipStrategy::Kind::maskSimilarity;
    const float skipThreshold = embeddingConfig.skipStrategy.threshold;
    // A frame counts as active for a speaker above this value, both for overlap detection and for
    // the reported frame range.
    constexpr float activityThreshold = 0.001f;

    std::vector<TimedEmbedding> results;
    results.reserve(static_cast<std::size_t>(8 * std::max(embeddingConfig.batchSize, 1)));
    std::vector<Array> fbankInputs;
    std::vector<ChunkBatchInfo> fbankInfos;
    std::vector<std::vector<float>> pldaEmbeddings;
    std::vector<Pending> pldaPending;
    std::map<std::size_t, CachedSpeakerEmbedding> cache;
    const std::int64_t window = windowLength();
    std::vector<float> windowBuffer(static_cast<std::size_t>(std::max<std::int64_t>(window, 0)), 0.0f);
    const std::int64_t sampleCount = audioSource.sampleCount();
    std::map<std::size_t, WeightInterpolation::InterpolationCoefficients> interpolations;

    std::int64_t windows = 0, fbankBatches = 0, evaluations = 0, emptyMasks = 0, fallbackMasks = 0, validMasks = 0,
                 skipped = 0, pldaBatches = 0, pldaOutputs = 0;
    double activeTotal = 0, fbankTotal = 0, maskPrepTotal = 0, resampleTotal = 0, embeddingTotal = 0, pldaTotal = 0;

    // Runs both models once on zero input; any failure is only logged, so a failed warmup never
    // stops extraction.
    try {
        auto zeros = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
        const auto warmFeatures = runFbankModel(zeros);
        const auto warmWeights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 0.0f));
        (void)runEmbeddingModel(warmFeatures, warmWeights);
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
    }

    const auto requiredMinFrames = [&](double frameDuration) -> std::int64_t {
        // A non-positive or NaN frame duration demands just 1 frame.
        if (!(frameDuration > 0)) return 1;
        // A minimum longer than any frame count (or a frame duration near zero) cannot be met: the
        // quotient is kept in range before it becomes an integer.
        const double frames = std::ceil(embeddingConfig.minSegmentDurationSeconds / frameDuration);
        if (!(frames < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
        // A minimum of zero or below still requires 1 frame.
        return std::max<std::int64_t>(1, static_cast<std::int64_t>(frames));
    };

    const auto flushPending = [&] {
        // Nothing pending means the PLDA transform is not needed, so a missing transform only
        // fails once there is something to transform.
        if (pldaEmbeddings.empty()) return;
        if (!pldaTransform_) throw OfflineDiarizationError::modelNotLoaded("PLDA transform");
        const auto start = Clock::now();
        // All pending embeddings go through the PLDA transform in one call; rhos are matched to
        // pending records by position, hence the count check.
        const auto rhos = pldaTransform_->transform(pldaEmbeddings, cancellation);
        pldaTotal += extractorMillisecondsSince(start);
        ++pldaBatches;
        pldaOutputs += static_cast<std::int64_t>(rhos.size());
        if (rhos.size() != pldaPending.size()) {
            throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                            std::to_string(pldaPending.size()) + ", got " +
                                                            std::to_string(rhos.size()) + ")");
        }
        // Records move into the results in the order they were queued, i.e. by chunk and then by
        // speaker index.
        for (std::size_t i = 0; i < pldaPending.size(); ++i) {
            auto& record = pldaPending[i];
            results.push_back({record.chunkIndex, record.speakerIndex, record.startFrame, record.endFrame,
                               std::move(record.frameWeights), record.startTime, record.endTime,
                               std::move(record.embedding256), rhos[i]});
        }
        // Both lists are cleared together so the next batch starts aligned.
        pldaEmbeddings.clear();
        pldaPending.clear();
    };

    // For one chunk, turns each speaker column into a mask, embeds it and queues it for PLDA; the
    // features are shared by every speaker of the chunk.
    const auto processChunk = [&](const ChunkBatchInfo& info, const Array& features) {
        const auto& rows = info.speakerWeights;
        const std::size_t F = rows.size();
        // The speaker count comes from the first row; shorter rows are read as zero for the
        // missing speakers.
        const std::size_t S = F ? rows.front().size() : 0;
        if (F == 0 || S == 0) return;
        const std::int64_t minFrames = requiredMinFrames(info.frameDuration);
        std::vector<char> overlapped(F, 0);
        // A frame is overlapped when two or more speakers are active in it.
        if (embeddingConfig.excludeOverlap) {
            for (std::size_t f = 0; f < F; ++f) {
                int active = 0;
                for (std::size_t s = 0; s < S && s < rows[f].size(); ++s) active += rows[f][s] > activityThreshold ? 1 : 0;
                overlapped[f] = active >= 2;
            }
        }
        for (std::size_t s = 0; s < S; ++s) {
            ++evaluations;
            const auto maskStart = Clock::now();
            std::vector<float> mask(F);
            for (std::size_t f = 0; f < F; ++f) {
                const float value = s < rows[f].size() ? rows[f][s] : 0.0f;
                // Non-finite weights count as 0 so they cannot poison the sums.
                mask[f] = std::isfinite(value) ? value : 0.0f;
            }
            float maskSum = 0;
            for (float value : mask) maskSum += value;
            // The negated test also drops a NaN or negative total, not just zero.
            if (!(maskSum > 0)) {
                maskPrepTotal += extractorMillisecondsSince(maskStart);
                ++emptyMasks;
                continue;
            }
            std::vector<float> clean = mask;
            if (embeddingConfig.excludeOverlap) {
                for (std::size_t f = 0; f < F; ++f) {
                    if (overlapped[f]) clean[f] = 0.0f;
                }
            }
            float cleanSum = 0;
            for (float value : clean) cleanSum += value;
            // A clean mask must total at least 20% of the frame count; with 100 frames a clean sum
            // of 19 drops this speaker for the chunk.
            if (cleanSum < 0.2f * static_cast<float>(F)) {
                maskPrepTotal += extractorMillisecondsSince(maskStart);
                ++emptyMasks;
                continue;
            }
            const std::vector<float>* chosen = &clean;
            double activity = cleanSum;
            // When the clean mask falls short of the minimum frames, the unfiltered mask is used
            // instead; e.g. 100 frames, a minimum of 40 and a clean sum of 30 pass the 20% rule
            // but fall back here.
            if (!(static_cast<double>(cleanSum) >= static_cast<double>(minFrames))) {
                ++fallbackMasks;
                chosen = &mask;
                activity = maskSum;
            }
            maskPrepTotal += extractorMillisecondsSince(maskStart);
            const auto resampleStart = Clock::now();
            std::vector<float> weights;
            // A mask already of the model's frame length is used directly; other lengths are
            // resampled with interpolation coefficients built once per source length and kept in
            // `interpolations`.
            if (static_cast<std::int64_t>(chosen->size()) == weightFrameCount_) {
                weights = *chosen;
            } else {
                auto& coefficients = interpolations.try_emplace(chosen->size(), static_cast<int>(chosen->size()),
                                                                static_cast<int>(weightFrameCount_))
                                         .first->second;
                weights = coefficients.interpolate(*chosen);
            }
            const auto resampleEnd = Clock::now();
            resampleTotal += std::chrono::duration<double, std::milli>(resampleEnd - resampleStart).count();
            float weightSum = 0;
            for (float value : weights) weightSum += value;
            // Resampling can leave no positive weight, in which case the speaker is dropped before
            // the model runs.
            if (!(weightSum > 0)) {
                ++emptyMasks;
                continue;
            }
            std::optional<std::vector<float>> embedding;
            // Within one filter-bank batch, a speaker whose mask is close to the cached mask for
            // the same index reuses that embedding by cosine similarity; e.g. {1,1,0,0} against
            // {1,1,1,0} gives 2/(√2·√3) ≈ 0.816, reused at threshold 0.8 but not 0.9.
            if (maskSimilarity) {
                const auto cached = cache.find(s);
                if (cached != cache.end()) {
                    const auto& cachedMask = cached->second.mask;
                    bool reuse;
                    if (!cachedMask.empty() && cachedMask.size() == chosen->size()) {
                        double dot = 0, a = 0, b = 0;
                        for (std::size_t f = 0; f < cachedMask.size(); ++f) {
                            dot += static_cast<double>((*chosen)[f]) * cachedMask[f];
                            a += static_cast<double>((*chosen)[f]) * (*chosen)[f];
                            b += static_cast<double>(cachedMask[f]) * cachedMask[f];
                        }
                        const double d = std::sqrt(a) * std::sqrt(b);
                        // With a zero-norm mask the similarity is undefined, so reuse then depends
                        // only on the threshold being non-positive; different mask lengths follow
                        // the same rule.
                        reuse = d > 0 ? dot / d >= skipThreshold : !(skipThreshold > 0);
                    } else {
                        reuse = !(skipThreshold > 0);
                    }
                    if (reuse) {
                        ++skipped;
                        embedding = cached->second.embedding;
                    }
                }
            }
            if (!embedding) {
                const auto weightsInput = prepareWeightsInput(weights);
                embedding = runEmbeddingModel(features, weightsInput);
                embeddingTotal += extractorMillisecondsSince(resampleEnd);
                // Only freshly computed embeddings enter the cache, so later masks are always
                // compared with the mask that actually produced the cached embedding.
                if (maskSimilarity) cache[s] = {*chosen, *embedding};
            }
            std::int64_t startFrame = 0, endFrame = 0;
            bool found = false;
            // Start and end are the first and last frames above the activity threshold in the
            // chosen mask; with none above it both stay 0.
            for (std::size_t f = 0; f < chosen->size(); ++f) {
                if ((*chosen)[f] > activityThreshold) {
                    if (!found) startFrame = static_cast<std::int64_t>(f);
                    endFrame = static_cast<std::int64_t>(f);
                    found = true;
                }
            }
            if (!found) endFrame = startFrame;
            ++validMasks;
            activeTotal += activity;
            pldaEmbeddings.push_back(*embedding);
            // Times use the inclusive end frame plus one; with offset 10 s, 0.25 s frames and
            // frames 4 to 7, the span is 11 s to 12 s.
            pldaPending.push_back({info.chunkIndex, static_cast<std::int64_t>(s), startFrame, endFrame, *chosen,
                                   info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame),
                                   info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1),
                                   std::move(*embedding)});
            // The PLDA batch is sent as soon as it reaches its limit, so memory stays bounded over
            // long audio.
            if (static_cast<int>(pldaEmbeddings.size()) >= pldaLimit) flushPending();
        }
    };

    // Runs the filter-bank model on the queued windows, then processes each chunk with its own
    // features in queue order.
    const auto flushFbankBatch = [&] {
        if (fbankInputs.empty()) return;
        const auto start = Clock::now();
        const auto features = runFbankBatch(fbankInputs);
        fbankTotal += extractorMillisecondsSince(start);
        ++fbankBatches;
        if (features.size() != fbankInfos.size()) {
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(fbankInfos.size()) + ")");
        }
        for (std::size_t i = 0; i < fbankInfos.size(); ++i) processChunk(fbankInfos[i], features[i]);
        // The similarity cache is cleared after each batch, so embeddings are reused only between
        // chunks of the same batch.
        if (maskSimilarity) cache.clear();
        fbankInputs.clear();
        fbankInfos.clear();
    };

    for (;;) {
        auto next = stream.next();
        if (!next) break;
        cancellation.throwIfCancelled();
        auto& chunk = *next;
        // Chunks without weights are skipped before any audio is read.
        if (chunk.speakerWeights.empty()) continue;
        // A non-finite offset falls back to the window duration times the chunk index.
        const double offset = std::isfinite(chunk.chunkOffsetSeconds)
                                  ? chunk.chunkOffsetSeconds
                                  : config_.segmentation.windowDurationSeconds * static_cast<double>(chunk.chunkIndex);
        const double firstValue = std::round(offset * static_cast<double>(config_.segmentation.sampleRate));
        // The first sample is rounded and clamped to the audio, and the window is cut at the end
        // of the audio; a chunk starting at or after the end yields no samples and is skipped.
        const auto firstSample = static_cast<std::int64_t>(std::clamp(firstValue, 0.0, static_cast<double>(sampleCount)));
        const std::int64_t lastSample = std::min(sampleCount, firstSample + window);
        if (lastSample <= firstSample) continue;
        std::fill(windowBuffer.begin(), windowBuffer.end(), 0.0f);
        audioSource.copySamples(windowBuffer.data(), firstSample, window);
        Array input;
        // Any other allocation failure is rethrown as ANEMemoryError allocationFailed, while an
        // ANEMemoryError passes through unchanged.
        try {
            input = ANEMemoryUtils::createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32, true);
        } catch (const ANEMemoryError&) {
            throw;
        } catch (const std::exception&) {
            throw ANEMemoryError(ANEMemoryError::Code::allocationFailed);
        }
        // Only the samples actually inside the audio are copied, up to the model's audio length.
        fillLeading(*input, windowBuffer.data(), std::min(audioSampleCount_, lastSample - firstSample));
        ++windows;
        // Without a positive frame duration, the window is split evenly over the rows; a 5 s
        // window with 20 rows gives 0.25 s frames.
        const double frameDuration = chunk.frameDuration > 0
                                         ? chunk.frameDuration
                                         : config_.segmentation.windowDurationSeconds / static_cast<double>(chunk.speakerWeights.size());
        fbankInputs.push_back(std::move(input));
        // The weights are moved into the batch record since the chunk is not used again.
        fbankInfos.push_back({chunk.chunkIndex, offset, frameDuration, std::move(chunk.speakerWeights)});
        if (static_cast<int>(fbankInputs.size()) >= fbankLimit) flushFbankBatch();
    }
    // Order matters: flushing the filter-bank batch runs `processChunk`, which queues PLDA work,
    // so the final PLDA flush must come after it.
    flushFbankBatch();
    flushPending();

    if (validMasks == 0) {
        logger_.debug("Embedding extractor produced no valid speaker masks");
    } else {
        logger_.debug("Embedding masks generated: " + std::to_string(results.size()) + " (meanActiveFrames=" +
                      fixed("%.2f", activeTotal / static_cast<double>(validMasks)) + ", fallbackMasks=" +
                      std::to_string(fallbackMasks) + ", emptyMasks=" + std::to_string(emptyMasks) + ")");
    }
    // Timings are logged only when some work was done; `per` returns 0 for a zero count instead of
    // dividing by it.
    if (windows > 0 || evaluations > 0 || pldaOutputs > 0) {
        const auto per = [](double total, std::int64_t count) { return count > 0 ? total / static_cast<double>(count) : 0.0; };
        std::string line = "Embedding timings: fbankTotal=" + fixed("%.2f", fbankTotal) + "ms (perWindow=" +
                           fixed("%.3f", per(fbankTotal, windows)) + "ms), maskPrepTotal=" + fixed("%.2f", maskPrepTotal) +
                           "ms (perEval=" + fixed("%.3f", per(maskPrepTotal, evaluations)) + "ms), resampleTotal=" +
                           fixed("%.2f", resampleTotal) + "ms (perValid=" + fixed("%.3f", per(resampleTotal, validMasks)) +
                           "ms), embeddingTotal=" + fixed("%.2f", embeddingTotal) + "ms (perValid=" +
                           fixed("%.3f", per(embeddingTotal, validMasks)) + "ms), pldaTotal=" + fixed("%.2f", pldaTotal) +
                           "ms (perValid=" + fixed("%.3f", per(pldaTotal, validMasks)) + "ms), batches(fbank=" +
                           std::to_string(fbankBatches) + ", plda=" + std::to_string(pldaBatches) + ")";
        if (skipped > 0) line += ", skipped=" + std::to_string(skipped) + "/" + std::to_string(validMasks);
        logger_.debug(line);
        // The same timing line also goes to the profiling log under the OfflineEmbedding tag.
        emitProfileLog(line, "OfflineEmbedding");
    }
    return results;
}

}  // namespace murmel
