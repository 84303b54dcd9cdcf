// The array operations between the audio and the transducer decoder of the multilingual recogniser: the
// mel carry-over, one self-contained mel-and-encoder run, per-frame slices of the encoder outputs, the
// arg-max and decoder-output slice, output backings, compute-unit overrides and the process switches.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/ASR/Streaming/Multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace murmel {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Returns a copy of the text with each byte in A to Z lowered by `std::tolower`. Casting to
// `unsigned char` first keeps bytes above 127 from reaching `tolower` as negative values.
std::string frontEndLowerASCII(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Returns a copy of the text with its bytes raised the same way. `computeUnitOverride` uses it so
// that "cpu_and_ne" and "CPU_AND_NE" select the same units.
std::string upperASCII(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Checks only the rank, a batch dimension of at least 1, and the float32 type. The other two
// dimensions are checked by each caller against its own expected sizes.
void requireFloatRank3(const MLMultiArray& array, const char* what) {
    if (array.shape().size() != 3 || array.shape()[0] < 1 || array.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed(std::string(what) + " must be a float32 array [1, ·, ·], got " +
                                         platform::shapeDescription(array.shape()));
    }
}

// Root mean square of the samples, summed in double. An empty span would divide by zero, so
// `runPrepAndEncoderPure` tests emptiness before calling this.
double frontEndRms(std::span<const float> samples) {
    double sum = 0;
    for (const float v : samples) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace

// Builds the settings once from environment variables. An unset variable, or one outside its
// accepted range, keeps the field's default.
StreamingNemotronMultilingualAsrManager::Settings StreamingNemotronMultilingualAsrManager::Settings::fromEnvironment() {
    Settings settings;
    // Only a threshold strictly between 0 and 1 is taken. Zero or a negative value is ignored here
    // rather than turning the gate off.
    if (const auto v = ContextBiasingConstants::envFloat("MURMEL_VAD_RMS_THRESHOLD"); v && *v > 0 && *v < 1) {
        settings.vadRmsThreshold = *v;
    }
    if (const auto v = ContextBiasingConstants::envInt("MURMEL_VAD_HANGOVER_CHUNKS"); v && *v > 0) settings.vadHangoverChunks = *v;
    // Unlike the VAD threshold, any parsed value is accepted, including zero or a negative one.
    if (const auto v = ContextBiasingConstants::envFloat("MURMEL_RESCUE_RMS_THRESHOLD")) settings.rescueRmsThreshold = *v;
    if (const auto v = platform::Environment::get("MURMEL_DISABLE_BLANK_RESCUE")) {
        const auto lower = frontEndLowerASCII(*v);
        // `blankRescueEnabled` becomes true only for "0", "false" or "no" in any case. Every other
        // value, including an empty one, sets it to false.
        settings.blankRescueEnabled = lower == "0" || lower == "false" || lower == "no";
    }
    if (const auto v = platform::Environment::get("MURMEL_BIAS_LOG")) {
        // Any non-empty value other than "0" or "false" in any case turns the log on. For example
        // "yes" or "1" turns it on.
        settings.biasLogEnabled = !v->empty() && *v != "0" && frontEndLowerASCII(*v) != "false";
    }
    return settings;
}

const StreamingNemotronMultilingualAsrManager::Settings& StreamingNemotronMultilingualAsrManager::processSettings() {
    // A function-local static is initialised once, thread-safely, on the first call. Changing the
    // environment afterwards has no effect for the rest of the process.
    static const Settings settings = Settings::fromEnvironment();
    return settings;
}

// Builds the encoder input [1, bands, totalMelFrames] from two parts. The first `preEncodeCache`
// frames come from the previous chunk's tail, and the chunk's own frames follow from that
// position.
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::prependMelCachePure(
    const std::shared_ptr<MLMultiArray>& melCache, const MLMultiArray& chunkMel, std::int64_t totalMelFrames,
    std::int64_t melFeatures, std::int64_t preEncodeCache) {
    requireFloatRank3(chunkMel, "The chunk mel");
    if (chunkMel.shape()[1] != melFeatures) throw ASRError::processingFailed("The chunk mel has another band count than the model");
    // Without this check, the chunk's space `totalMelFrames - preEncodeCache` would be negative.
    if (preEncodeCache < 0 || totalMelFrames < preEncodeCache) {
        throw ASRError::processingFailed("total_mel_frames must be at least pre_encode_cache");
    }
    // Frames that neither the cache nor the chunk reaches are left as `make` created them. This
    // happens with a missing cache, for example at the start of a stream.
    auto input = MLMultiArray::make({1, melFeatures, totalMelFrames}, MLMultiArrayDataType::float32);
    if (melCache) {
        requireFloatRank3(*melCache, "The mel cache");
        if (melCache->shape()[1] != melFeatures) throw ASRError::processingFailed("The mel cache has another band count than the model");
        // A cache longer than the carried frames would run into the chunk's place: only its first P count.
        copyMelFrames(*melCache, 0, *input, 0, std::min(melCache->shape()[2], preEncodeCache));
    }
    // Example with 65 total frames, P = 9 and a 60-frame chunk. The chunk lands at frames 9 to 64
    // and only its first 56 frames are copied; a 50-frame chunk fills only frames 9 to 58.
    copyMelFrames(chunkMel, 0, *input, preEncodeCache, std::min(totalMelFrames - preEncodeCache, chunkMel.shape()[2]));
    return input;
}

// Keeps the last `preEncodeCache` frames of this chunk's mel, to be prepended to the next chunk.
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractMelCachePure(const MLMultiArray& chunkMel,
                                                                                            std::int64_t melFeatures,
                                                                                            std::int64_t preEncodeCache) {
    requireFloatRank3(chunkMel, "The chunk mel");
    if (chunkMel.shape()[1] != melFeatures) throw ASRError::processingFailed("The chunk mel has another band count than the model");
    const std::int64_t frames = chunkMel.shape()[2];
    // Clamping handles short chunks and a negative P. With 5 frames and P = 9 the cache holds all
    // 5 frames; with P below 0 it holds none.
    const std::int64_t keep = std::clamp<std::int64_t>(preEncodeCache, 0, frames);
    auto cache = MLMultiArray::make({1, melFeatures, keep}, MLMultiArrayDataType::float32);
    // For example, with 56 frames and P = 9, frames 47 to 55 are copied to positions 0 to 8.
    copyMelFrames(chunkMel, frames - keep, *cache, 0, keep);
    return cache;
}

// Runs one chunk from audio to encoder output. The steps are the RMS gate, the mel, the prepend
// with the carried mel tail, then the encoder with the three streaming caches and the prompt. It
// returns the new caches and the new mel tail for the next call.
std::optional<StreamingNemotronMultilingualAsrManager::EncoderRun> StreamingNemotronMultilingualAsrManager::runPrepAndEncoderPure(
    std::span<const float> samples, const std::shared_ptr<MLMultiArray>& melCacheForPrepend,
    const std::shared_ptr<MLMultiArray>& cacheChannel, const std::shared_ptr<MLMultiArray>& cacheTime,
    const std::shared_ptr<MLMultiArray>& cacheLen, std::int32_t promptId, std::int64_t totalMelFrames,
    std::int64_t melFeatures, std::int64_t preEncodeCache, const NemotronMelExtractor& melExtractor,
    const platform::MLModel& encoder, float vadRmsThreshold, const Predictor& predict) {
    // A threshold of zero or below disables the gate. Otherwise an empty or quiet chunk returns
    // nothing before any mel or model work, so the caller's caches and mel tail stay as they were.
    if (vadRmsThreshold > 0 && (samples.empty() || frontEndRms(samples) < vadRmsThreshold)) return std::nullopt;
    const auto chunkMel = melExtractor.melSpectrogram(samples);
    // The carried tail goes in front of the chunk, and `mel_length` always states the full
    // `totalMelFrames`, not the number of frames actually filled.
    const auto mel = prependMelCachePure(melCacheForPrepend, *chunkMel, totalMelFrames, melFeatures, preEncodeCache);
    using platform::MLFeatureValue;
    const platform::MLDictionaryFeatureProvider input({
        {"mel", MLFeatureValue::withMultiArray(mel)},
        {"mel_length", MLFeatureValue::withMultiArray(int32Array({1}, totalMelFrames))},
        {"cache_channel", MLFeatureValue::withMultiArray(cacheChannel)},
        {"cache_time", MLFeatureValue::withMultiArray(cacheTime)},
        {"cache_len", MLFeatureValue::withMultiArray(cacheLen)},
        {"prompt_id", MLFeatureValue::withMultiArray(int32Array({1}, promptId))},
    });
    // The caller supplies the prediction routine, which lets it choose options or output backings.
    const auto output = predict(encoder, input);
    EncoderRun run;
    run.encoded = outputArray(*output, "encoded");
    const auto caches = EncoderCacheManager::extractCachesFromOutput(*output, "cache_channel_out", "cache_time_out", "cache_len_out");
    // A run counts only when "encoded" and all three cache outputs are present. Otherwise nothing
    // is returned, and the caller keeps its previous caches.
    if (!run.encoded || !caches.channel || !caches.time || !caches.len) return std::nullopt;
    // "encoder_proj" is optional. A model without it leaves `encoderProj` null, which the caller
    // must check before slicing it.
    run.encoderProj = outputArray(*output, "encoder_proj");
    run.cacheChannel = caches.channel;
    run.cacheTime = caches.time;
    run.cacheLen = caches.len;
    // The new tail is cut from this chunk's own mel, not from the prepended input, so exactly the
    // last P audio-derived frames carry forward.
    run.newMelCache = extractMelCachePure(*chunkMel, melFeatures, preEncodeCache);
    return run;
}

// Allocates a [1, D, 1] frame and fills it with column `timeIndex` of an encoder output shaped [1,
// D, T].
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractEncoderStep(const MLMultiArray& encoded,
                                                                                           std::int64_t timeIndex) {
    requireFloatRank3(encoded, "The encoder output");
    auto step = MLMultiArray::make({1, encoded.shape()[1], 1}, MLMultiArrayDataType::float32);
    fillEncoderStep(*step, encoded, timeIndex);
    return step;
}

// Copies frame `timeIndex` of `encoded` [1, D, T] into a caller-owned buffer. This lets the decode
// loop reuse one buffer per step instead of allocating a new one.
void StreamingNemotronMultilingualAsrManager::fillEncoderStep(MLMultiArray& into, const MLMultiArray& encoded,
                                                              std::int64_t timeIndex) {
    requireFloatRank3(encoded, "The encoder output");
    const std::int64_t d = encoded.shape()[1];
    if (timeIndex < 0 || timeIndex >= encoded.shape()[2]) throw ASRError::processingFailed("Encoder frame index out of range");
    // Only the buffer's element count, type and contiguity are checked, not its shape. A buffer
    // with more than D floats is accepted, and only its first D floats are written.
    if (into.dataType() != MLMultiArrayDataType::float32 || into.count() < d || !into.isContiguous()) {
        throw ASRError::processingFailed("Encoder step buffer holds fewer than " + std::to_string(d) +
                                         " floats: the model's encoder_dim differs from its metadata");
    }
    const float* s = encoded.data<float>();
    float* t = into.data<float>();
    const auto& st = encoded.strides();
    // Strides make this work for non-contiguous outputs as well, and batch 0 needs no `st[0]`
    // term. Example with contiguous [1, 1024, 7] and strides [7168, 7, 1]: for timeIndex 3 and i =
    // 2 the offset is 2·7 + 3 = 17.
    for (std::int64_t i = 0; i < d; ++i) t[i] = s[i * st[1] + timeIndex * st[2]];
}

// The projected output is laid out [1, T, J], with time on axis 1, unlike `encoded`. The step is
// therefore [1, 1, J].
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractEncoderProjStep(const MLMultiArray& encoderProj,
                                                                                               std::int64_t timeIndex) {
    requireFloatRank3(encoderProj, "The projected encoder output");
    // J is taken from the array itself. A reused buffer of fixed width, like the 640-float one the
    // loader makes, fails the count check in `fillEncoderProjStep` when J is larger.
    auto step = MLMultiArray::make({1, 1, encoderProj.shape()[2]}, MLMultiArrayDataType::float32);
    fillEncoderProjStep(*step, encoderProj, timeIndex);
    return step;
}

void StreamingNemotronMultilingualAsrManager::fillEncoderProjStep(MLMultiArray& into, const MLMultiArray& encoderProj,
                                                                  std::int64_t timeIndex) {
    requireFloatRank3(encoderProj, "The projected encoder output");
    const std::int64_t j = encoderProj.shape()[2];
    if (timeIndex < 0 || timeIndex >= encoderProj.shape()[1]) throw ASRError::processingFailed("Projected encoder frame index out of range");
    if (into.dataType() != MLMultiArrayDataType::float32 || into.count() < j || !into.isContiguous()) {
        throw ASRError::processingFailed("Projected encoder step buffer holds fewer than " + std::to_string(j) + " floats");
    }
    const float* s = encoderProj.data<float>();
    float* t = into.data<float>();
    const auto& st = encoderProj.strides();
    // The offset is timeIndex·st[1] + i·st[2]. For contiguous [1, 7, 640] with strides [4480, 640,
    // 1], frame 2 covers offsets 1280 to 1919.
    for (std::int64_t i = 0; i < j; ++i) t[i] = s[timeIndex * st[1] + i * st[2]];
}

std::int64_t StreamingNemotronMultilingualAsrManager::findMaxIndex(const MLMultiArray& values) {
    return largestElementIndex(values);
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::sliceDecoderOutput(const MLMultiArray& decoderOut) {
    return firstTimeStep(decoderOut);
}

// Pre-allocates an output buffer for each model output whose shape is fully fixed. It returns
// nothing when the model is null or no output qualifies.
std::optional<platform::MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const platform::MLModel* model) {
    if (!model) return std::nullopt;
    // These outputs are the recurrent and streaming state that the caller keeps and passes into
    // the next prediction. They get no shared backing, which the next prediction would write over
    // while it is still held.
    static const std::set<std::string> loopbackOutputNames{"h_out", "c_out", "cache_channel_out", "cache_time_out",
                                                           "cache_len_out", "mel_cache_out"};
    platform::MLPredictionOptions options;
    for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) {
        if (loopbackOutputNames.contains(name) || !description.multiArrayConstraint) continue;
        const auto& shape = description.multiArrayConstraint->shape;
        // Flexible or unknown dimensions appear as values below 1. Such outputs cannot be
        // pre-allocated, so the model allocates them itself.
        if (shape.empty() || std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d < 1; })) continue;
        // An allocation failure only leaves that one output without a backing. The other outputs
        // keep theirs.
        try {
            options.outputBackings[name] = MLMultiArray::make(shape, description.multiArrayConstraint->dataType);
        } catch (const std::exception&) {
        }
    }
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

// Reads the environment variable `name` for a compute-unit choice, matched case-insensitively. An
// unset variable returns `base` unchanged.
platform::MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(
    const std::string& name, const platform::MLModelConfiguration& base, const AppLogger& logger) {
    const auto value = platform::Environment::get(name);
    if (!value) return base;
    const std::string upper = upperASCII(*value);
    std::optional<platform::MLComputeUnits> units;
    if (upper == "CPU" || upper == "CPU_ONLY") units = platform::MLComputeUnits::cpuOnly;
    if (upper == "CPU_AND_NE") units = platform::MLComputeUnits::cpuAndNeuralEngine;
    if (upper == "CPU_AND_GPU") units = platform::MLComputeUnits::cpuAndGPU;
    if (upper == "ALL") units = platform::MLComputeUnits::all;
    // Any other value, for example "GPU", is logged as a warning and ignored.
    if (!units) {
        logger.warning("Unknown value for " + name + ": " + upper + "; ignoring");
        return base;
    }
    // The result is a fresh configuration with only `computeUnits` set. The remaining fields of
    // `base`, such as its GPU precision flag, are not carried over.
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = *units;
    logger.info(name + "=" + upper + " → MLComputeUnits." + std::to_string(static_cast<int>(*units)));
    return configuration;
}

}  // namespace murmel
