/*
 * Turns audio into text with an encoder model and a step-by-step decoder model, both run through
 * the platform ML runtime. loadModels reads the two compiled models and the vocabulary, and it
 * probes the size of the decoder's key/value cache. transcribe and transcribeLong then work on
 * each window of at most maxSamples. For each window they take the mel spectrogram and run the
 * encoder once. They then feed the decoder one token per step, handing its caches back in and
 * taking the updated ones out. Scores pass through a repetition penalty and n-gram blocking before
 * the greedy choice, overlapping windows' token streams are joined, and the ids become text; lock_
 * makes calls on one pipeline run one after another.
 */
#include "Murmel/ASR/Cohere/CoherePipeline.hpp"

#include "Murmel/ASR/TokenStreamMerge.hpp"
#include "Platform/RegularFile.hpp"

#include "Murmel/ASR/Streaming/Tokenizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Text/UTF8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <system_error>

namespace murmel {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// A single named logger shared by every function here, built on first use.
const AppLogger& pipelineLogger() {
    static const AppLogger shared("CoherePipeline");
    return shared;
}

// Elapsed seconds on the monotonic steady clock, used for every timing in the results.
double cohereSecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Builds an int32 array of the given shape and sets only its first element, clamping the 64-bit
// value into int32 range. Callers pass single-element shapes such as {1} or {1, 1}.
std::shared_ptr<MLMultiArray> cohereInt32Array(std::vector<std::int64_t> shape, std::int64_t value) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
    return array;
}

// Writes `value` at flat position `index` in the array's own element type.
void setMaskValue(MLMultiArray& array, std::int64_t index, float value) {
    // Float16 arrays are written as raw 16-bit patterns from Float16::fromFloat, float32 arrays
    // directly, and any other type through the array's generic setter.
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16: array.data<std::uint16_t>()[index] = platform::Float16::fromFloat(value); break;
        case MLMultiArrayDataType::float32: array.data<float>()[index] = value; break;
        default: array.setValue(index, value); break;
    }
}

// Formats a shape for error messages, e.g. {1, 8, 108, 128} becomes "[1, 8, 108, 128]".
std::string cohereShapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Returns the named input's multi-array constraint, or null when the model has no such input, the
// input is not a multi-array, or it carries no constraint.
const platform::MLMultiArrayConstraint* arrayInput(const platform::MLModel& model, const std::string& name) {
    const auto& inputs = model.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find(name);
    if (found == inputs.end() || found->second.type != platform::MLFeatureType::multiArray || !found->second.multiArrayConstraint) {
        return nullptr;
    }
    return &*found->second.multiArrayConstraint;
}

}  // namespace

CoherePipeline::CoherePipeline(CohereMelSpectrogram mel) : melExtractor_(std::move(mel)) {}

// MARK: - Names

std::string CoherePipeline::compiledFileName(DecoderVariant variant) {
    // Each variant maps to its own compiled decoder folder name, which loadModels joins onto the
    // decoder directory.
    switch (variant) {
        case DecoderVariant::v3: return "cohere_decoder_cache_external_v3.mlmodelc";
        case DecoderVariant::v2: return "cohere_decoder_cache_external_v2.mlmodelc";
        case DecoderVariant::v1: return "cohere_decoder_cache_external.mlmodelc";
    }
    // Reached only for a value outside the three enumerators; it falls back to the v3 name.
    return "cohere_decoder_cache_external_v3.mlmodelc";
}

// v3 and v2 take a fixed-length self-attention mask over all cache slots, while v1 takes one that
// grows by a slot each step (see buildSelfAttentionMask).
bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) { return variant != DecoderVariant::v1; }

std::string CoherePipeline::variantName(DecoderVariant variant) {
    switch (variant) {
        case DecoderVariant::v3: return "v3";
        case DecoderVariant::v2: return "v2";
        case DecoderVariant::v1: return "v1";
    }
    return "v3";
}

std::string CoherePipeline::describe(platform::MLComputeUnits units) {
    switch (units) {
        case platform::MLComputeUnits::cpuOnly: return "cpu-only";
        case platform::MLComputeUnits::cpuAndGPU: return "cpu-gpu";
        case platform::MLComputeUnits::all: return "all";
        case platform::MLComputeUnits::cpuAndNeuralEngine: return "cpu-ane";
    }
    // Any value outside the four named units.
    return "unknown";
}

// MARK: - Loading

CoherePipeline::LoadedModels CoherePipeline::loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                                        const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                                        std::optional<platform::MLComputeUnits> computeUnits,
                                                        std::optional<platform::MLComputeUnits> encoderComputeUnits,
                                                        std::optional<platform::MLComputeUnits> decoderComputeUnits) {
    LoadedModels models;
    // Per-model units win over the shared computeUnits, which in turn win over the class default.
    // For example, computeUnits = cpuOnly with decoderComputeUnits = all loads the encoder on
    // cpuOnly and the decoder on all.
    models.encoderComputeUnits = encoderComputeUnits.value_or(computeUnits.value_or(defaultEncoderComputeUnits));
    models.decoderComputeUnits = decoderComputeUnits.value_or(computeUnits.value_or(defaultDecoderComputeUnits));
    models.decoderVariant = decoderVariant;
    const auto encoderPath = encoderDir / "cohere_encoder.mlmodelc";
    const auto decoderPath = decoderDir / compiledFileName(decoderVariant);
    std::error_code ignored;
    // Only the decoder path is checked up front, so a missing variant gets a modelNotFound that
    // names it; the encoder path is not checked here.
    if (!std::filesystem::exists(decoderPath, ignored)) {
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " + variantName(decoderVariant) + ").");
    }
    platform::MLModelConfiguration encoderConfiguration;
    encoderConfiguration.computeUnits = models.encoderComputeUnits;
    platform::MLModelConfiguration decoderConfiguration;
    decoderConfiguration.computeUnits = models.decoderComputeUnits;

    pipelineLogger().info("Loading encoder from " + encoderPath.string() + " (" + describe(models.encoderComputeUnits) + ")");
    // get() blocks until each model has loaded, so the encoder finishes loading before the decoder
    // starts.
    models.encoder = platform::MLModel::loadAsync(encoderPath, encoderConfiguration).get();
    pipelineLogger().info("Loading decoder from " + decoderPath.string() + " (" + describe(models.decoderComputeUnits) + ")");
    models.decoder = platform::MLModel::loadAsync(decoderPath, decoderConfiguration).get();
    // The probed cache length sizes every cache and static mask built during decoding and bounds
    // the tokens per window.
    models.cacheLength = probeCacheLength(*models.decoder, decoderVariant, decoderPath.string());
    const auto* cache = arrayInput(*models.decoder, "k_cache_0");
    // probeCacheLength has already required k_cache_0, so the caches and masks are created in that
    // input's declared element type.
    models.cacheDataType = cache ? cache->dataType : MLMultiArrayDataType::float16;
    pipelineLogger().info("Decoder " + variantName(decoderVariant) + ": " + std::to_string(models.cacheLength) + "-slot KV cache");

    const auto vocabularyFile = vocabDir / "vocab.json";
    const std::string bytes = platform::RegularFile::read(vocabularyFile, platform::RegularFile::unbounded, "Cannot read the vocabulary");
    const auto json = platform::parseJSON(bytes);
    // The whole file must be one JSON object whose values are all strings; a single non-string
    // value rejects it.
    if (!json.is_object() || std::any_of(json.begin(), json.end(), [](const nlohmann::json& value) { return !value.is_string(); })) {
        throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    }
    for (const auto& [key, value] : json.items()) {
        // Keys are token ids written as text. A key that parseId rejects is skipped without error,
        // and a parsed id maps to its piece.
        if (const auto id = Tokenizer::parseId(key)) models.vocabulary[*id] = value.get<std::string>();
    }
    pipelineLogger().info("Loaded vocabulary with " + std::to_string(models.vocabulary.size()) + " tokens");
    return models;
}

std::int64_t CoherePipeline::probeCacheLength(const platform::MLModel& decoder, DecoderVariant variant, const std::string& path) {
    const auto* cache = arrayInput(decoder, "k_cache_0");
    // The decoder must take k_cache_0 as a rank-4 multi-array; its dimension at index 2 is the
    // number of cache slots, matching the [1, heads, cacheLength, headDim] arrays built in
    // decodeCacheExternal.
    if (!cache || cache->shape.size() != 4) {
        throw CohereAsrError::decodingFailed("Decoder at " + path + " is not cache-external (missing rank-4 k_cache_0).");
    }
    const auto length = maxExtent(cache->shape, cache->shapeConstraint, 2);
    if (length < 1) {
        throw CohereAsrError::decodingFailed("Decoder at " + path + " declares an empty KV cache (k_cache_0 shape " + cohereShapeText(cache->shape) + ").");
    }
    // v1 builds its self-attention mask fresh each step, so there is no static mask to compare.
    if (variant == DecoderVariant::v1) return length;
    const auto* mask = arrayInput(decoder, "attention_mask");
    // For v3 and v2 the mask's last dimension must accept exactly the cache length, because
    // buildSelfAttentionMask makes it cacheLength wide. An absent mask or a mask with an empty
    // shape is rejected too.
    if (!mask || mask->shape.empty() || maxExtent(mask->shape, mask->shapeConstraint, static_cast<int>(mask->shape.size()) - 1) != length) {
        throw CohereAsrError::decodingFailed("Decoder at " + path + ": static attention_mask length does not match the " +
                                             std::to_string(length) + "-slot KV cache (variant " + variantName(variant) + ").");
    }
    return length;
}

std::int64_t CoherePipeline::maxExtent(const std::vector<std::int64_t>& shape,
                                       const std::optional<platform::MLMultiArrayShapeConstraint>& shapeConstraint, int dimension) {
    // A negative or too-large dimension yields 0, which probeCacheLength then reports as an empty
    // cache or a mask mismatch.
    if (dimension < 0 || dimension >= static_cast<int>(shape.size())) return 0;
    const auto declared = shape[static_cast<std::size_t>(dimension)];
    if (!shapeConstraint) return declared;
    switch (shapeConstraint->type) {
        case platform::MLMultiArrayShapeConstraintType::enumerated: {
            std::optional<std::int64_t> largest;
            for (const auto& enumerated : shapeConstraint->enumeratedShapes) {
                // Keeps the largest size among the enumerated shapes that have this dimension;
                // shorter shapes are skipped, and if none has it the declared size is returned.
                if (dimension < static_cast<int>(enumerated.size())) largest = std::max(largest.value_or(enumerated[static_cast<std::size_t>(dimension)]), enumerated[static_cast<std::size_t>(dimension)]);
            }
            return largest.value_or(declared);
        }
        case platform::MLMultiArrayShapeConstraintType::range: {
            if (dimension >= static_cast<int>(shapeConstraint->sizeRangeForDimension.size())) return declared;
            const auto& range = shapeConstraint->sizeRangeForDimension[static_cast<std::size_t>(dimension)];
            // A range without an upper end (a length below 1, or an end past what any input can hold,
            // overflowing or not) gives no usable size.
            std::int64_t end = 0;
            // For example, location 1 and length 448 give end 448. The checked add stops a huge
            // location from wrapping around into a small end.
            if (range.length < 1 || __builtin_add_overflow(range.location, range.length - 1, &end) || end > INT32_MAX) return 0;
            return end;
        }
        case platform::MLMultiArrayShapeConstraintType::unspecified: return declared;
    }
    return declared;
}

// MARK: - Text

std::optional<std::uint8_t> CoherePipeline::parseByteFallback(const std::string& piece) {
    // A byte piece is exactly six characters: "<0x", two hex digits and ">". For example "<0x4A>"
    // gives 4 * 16 + 10 = 74, while "<0x4G>" or the five-character "<0x4A" give nothing.
    if (piece.size() != 6 || piece.compare(0, 3, "<0x") != 0 || piece[5] != '>') return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int high = digit(piece[3]), low = digit(piece[4]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

std::string CoherePipeline::convertTokensToText(const std::vector<std::int64_t>& tokens, const Vocabulary& vocabulary) {
    // text collects the output. pending buffers consecutive byte-fallback pieces, so a character
    // split over several tokens is decoded as one UTF-8 sequence.
    std::string text, pending;
    // flush runs before every ordinary piece and once at the end, so buffered bytes are never
    // dropped or reordered relative to the surrounding pieces.
    const auto flush = [&] {
        if (pending.empty()) return;
        std::u32string decoded;
        platform::utf8::decode(pending, false, decoded);
        for (const char32_t c : decoded) platform::utf8::append(text, c);
        pending.clear();
    };
    for (const auto id : tokens) {
        // Ids below 5 are dropped without a vocabulary lookup. Ids missing from the vocabulary,
        // empty pieces and pieces starting with "<|" are dropped as well.
        if (id < 5) continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end() || found->second.empty()) continue;
        const auto& piece = found->second;
        if (piece.compare(0, 2, "<|") == 0) continue;
        if (const auto byte = parseByteFallback(piece)) {
            pending.push_back(static_cast<char>(*byte));
            continue;
        }
        flush();
        text += piece;
    }
    flush();
    const std::string marker = "\u2581";
    // Each three-byte U+2581 marker becomes one space, and the search resumes one byte later, just
    // past that space. For example "▁Hello▁world" becomes " Hello world" and is then trimmed.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) text.replace(at, marker.size(), " ");
    const auto first = text.find_first_not_of(" \t");
    // Text made only of spaces and tabs, or no text at all, returns empty; otherwise both ends are
    // trimmed of spaces and tabs.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// MARK: - Transcription

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio, const LoadedModels& models, Language language,
                                                               std::optional<int> maxNewTokens, float repetitionPenalty, int noRepeatNgram) {
    // Held for the whole call, so a second transcription on this pipeline waits until this one
    // returns.
    std::lock_guard guard(lock_);
    // One window takes 35 s; longer audio is windowed rather than cut off after its first 35 s.
    if (audio.size() > static_cast<std::size_t>(CohereAsrConfig::maxSamples)) {
        return transcribeWindows(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    }
    return transcribeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                                                   Language language, std::optional<int> maxNewTokens,
                                                                   float repetitionPenalty, int noRepeatNgram) {
    std::lock_guard guard(lock_);
    // Same split as transcribe: audio up to maxSamples is one window, and anything longer takes
    // the windowed path.
    if (audio.size() <= static_cast<std::size_t>(CohereAsrConfig::maxSamples)) {
        return transcribeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    }
    return transcribeWindows(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
}

std::vector<std::pair<std::int64_t, std::int64_t>> CoherePipeline::longAudioWindows(std::int64_t sampleCount) {
    constexpr std::int64_t window = CohereAsrConfig::maxSamples;
    constexpr std::int64_t hop = static_cast<std::int64_t>(CohereAsrConfig::chunkHopSeconds()) * CohereAsrConfig::sampleRate;
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    // With the header's 560000-sample window and 480000-sample hop, 1000000 samples give [0,
    // 560000) and [480000, 1000000). The loop stops there because 480000 + 560000 ≥ 1000000. The
    // last window may be shorter, and at least one window is always returned, even [0, 0) for zero
    // samples.
    for (std::int64_t start = 0;; start += hop) {
        windows.emplace_back(start, std::min(sampleCount, start + window));
        if (start + window >= sampleCount) break;
    }
    return windows;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeWindows(std::span<const float> audio, const LoadedModels& models,
                                                                      Language language, std::optional<int> maxNewTokens,
                                                                      float repetitionPenalty, int noRepeatNgram) const {
    const auto started = Clock::now();
    TranscriptionResult result;
    int number = 0;
    // Windows run in order because each merge extends the stream built from all earlier windows.
    for (const auto& [start, end] : longAudioWindows(static_cast<std::int64_t>(audio.size()))) {
        const auto window = transcribeWindow(audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), models,
                                             language, maxNewTokens, repetitionPenalty, noRepeatNgram);
        const std::string durations =
            "encoder " + fixedDecimal(window.encoderSeconds, 2) + "s, decoder " + fixedDecimal(window.decoderSeconds, 2) + "s";
        // Window bounds are logged in whole seconds, truncated by integer division.
        pipelineLogger().debug("Window " + std::to_string(number) + " [" + std::to_string(start / CohereAsrConfig::sampleRate) + "s, " +
                               std::to_string(end / CohereAsrConfig::sampleRate) + "s): " + std::to_string(window.tokenIds.size()) +
                               " tokens, " + durations + (window.cappedWindows >= 1 ? ", hit cap" : ""));
        // Overlapping windows transcribe some speech twice. The merge searches the seam for
        // matching tokens within mergeWindowTokens, needing at least mergeMinMatch, so repeated
        // tokens are kept once when found.
        result.tokenIds = mergeTokenStreams(result.tokenIds, window.tokenIds, mergeWindowTokens, mergeMinMatch);
        result.encoderSeconds += window.encoderSeconds;
        result.decoderSeconds += window.decoderSeconds;
        result.cappedWindows += window.cappedWindows;
        ++number;
    }
    // Text is rebuilt from the joined ids rather than by concatenating each window's text, so byte
    // pieces and spacing across seams decode together.
    result.text = convertTokensToText(result.tokenIds, models.vocabulary);
    result.totalSeconds = cohereSecondsSince(started);
    return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeWindow(std::span<const float> audio, const LoadedModels& models,
                                                                     Language language, std::optional<int> maxNewTokens,
                                                                     float repetitionPenalty, int noRepeatNgram) const {
    const auto started = Clock::now();
    auto computed = melExtractor_.compute(audio);
    // The mel is padded or cut to melFramesPerWindow frames; featureLength counts the frames that
    // came from real audio, and zero leaves nothing to encode.
    const auto [paddedMel, featureLength] = CohereMelSpectrogram::padOrTruncate(std::move(computed.mel), computed.validFrames, melFramesPerWindow);
    if (featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");

    const auto encoderStarted = Clock::now();
    const auto [hidden, validFrames] = runEncoder(paddedMel, featureLength, *models.encoder);
    TranscriptionResult result;
    result.encoderSeconds = cohereSecondsSince(encoderStarted);

    const auto decodeStarted = Clock::now();
    // budget is how many new tokens fit. The prompt fills promptLength cache slots, but its last
    // step already yields the first token, so a 108-slot cache allows 108 - 10 + 1 = 99 tokens.
    // maxNewTokens can only lower this, and a negative result becomes 0.
    const std::int64_t budget = models.cacheLength - promptLength + 1;
    std::int64_t limit = maxNewTokens ? std::min<std::int64_t>(std::max<std::int64_t>(budget, 0), *maxNewTokens) : budget;
    limit = std::max<std::int64_t>(limit, 0);
    const auto decoded = decodeCacheExternal(hidden, validFrames, language, limit, repetitionPenalty, noRepeatNgram, *models.decoder,
                                             models.cacheLength, models.cacheDataType, usesStaticSelfMask(models.decoderVariant));
    result.decoderSeconds = cohereSecondsSince(decodeStarted);
    if (decoded.hitCap) {
        pipelineLogger().warning("Window hit the " + std::to_string(limit) + "-token decode cap without EOS (" +
                                 std::to_string(models.cacheLength) + "-slot cache); trailing speech in this window was dropped.");
    }
    result.text = convertTokensToText(decoded.tokens, models.vocabulary);
    result.tokenIds = decoded.tokens;
    result.cappedWindows = decoded.hitCap ? 1 : 0;
    result.totalSeconds = cohereSecondsSince(started);
    return result;
}

std::pair<std::shared_ptr<MLMultiArray>, std::int64_t> CoherePipeline::runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                                                                  int featureLength, const platform::MLModel& encoder) const {
    constexpr std::int64_t bands = CohereAsrConfig::numMelBins;
    // Fewer than numMelBins rows cannot fill the encoder input; extra rows are ignored.
    if (static_cast<std::int64_t>(paddedMel.size()) < bands) {
        throw CohereAsrError::invalidInput("The encoder needs " + std::to_string(bands) + " mel bands; the front end gives " +
                                           std::to_string(paddedMel.size()));
    }
    // The encoder input is a fixed [1, bands, melFramesPerWindow] float32 tensor filled row by
    // row. Each copy reads melFramesPerWindow values, so every row must hold at least that many.
    auto features = MLMultiArray::make({1, bands, melFramesPerWindow}, MLMultiArrayDataType::float32);
    float* target = features->data<float>();
    for (std::int64_t m = 0; m < bands; ++m) {
        std::copy_n(paddedMel[static_cast<std::size_t>(m)].data(), melFramesPerWindow, target + m * melFramesPerWindow);
    }
    const auto result = encoder.prediction(
        platform::MLDictionaryFeatureProvider({{"input_features", features}, {"feature_length", cohereInt32Array({1}, featureLength)}}));
    const auto value = result->featureValue("hidden_states");
    if (!value || !value->multiArrayValue()) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    auto hidden = value->multiArrayValue();
    if (hidden->shape().size() < 2) throw CohereAsrError::encodingFailed("Encoder 'hidden_states' has shape " + cohereShapeText(hidden->shape()));
    // The second dimension of hidden_states is the encoder's frame count, which bounds the
    // valid-frame count below.
    const auto sequence = hidden->shape()[1];
    return {hidden, encoderValidFrames(featureLength, sequence, melFramesPerWindow, encoderFramesPerWindow)};
}

std::int64_t CoherePipeline::encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen, std::int64_t melFrames,
                                                std::int64_t encoderFrames) {
    // Scales the real mel frames to encoder frames by the fixed ratio, rounds up, and clamps the
    // result to [1, encoderSeqLen]. For example, 1000 mel frames give ceil(1000 * 438 / 3500) =
    // ceil(125.14) = 126.
    const double scaled = std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) / static_cast<double>(melFrames));
    return std::max<std::int64_t>(1, std::min(static_cast<std::int64_t>(scaled), encoderSeqLen));
}

CoherePipeline::DecodeOutput CoherePipeline::decodeCacheExternal(const std::shared_ptr<MLMultiArray>& encoderHidden,
                                                                 std::int64_t encoderValidFrames, Language language,
                                                                 std::int64_t maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                                                                 const platform::MLModel& decoder, std::int64_t cacheLength,
                                                                 MLMultiArrayDataType cacheDType, bool useStaticSelfMask) const {
    constexpr int layers = CohereAsrConfig::numDecoderLayers;
    // Every window starts from fresh zeroed caches: one key array and one value array per decoder
    // layer, in the decoder's cache element type.
    std::vector<std::shared_ptr<MLMultiArray>> keys(layers), values(layers);
    for (int i = 0; i < layers; ++i) {
        keys[static_cast<std::size_t>(i)] = MLMultiArray::make({1, CohereAsrConfig::numDecoderHeads, cacheLength, CohereAsrConfig::headDim}, cacheDType);
        values[static_cast<std::size_t>(i)] = MLMultiArray::make({1, CohereAsrConfig::numDecoderHeads, cacheLength, CohereAsrConfig::headDim}, cacheDType);
        zeroFill(*keys[static_cast<std::size_t>(i)]);
        zeroFill(*values[static_cast<std::size_t>(i)]);
    }
    // The cross-attention mask depends only on the encoder output, so it is built once and reused
    // on every step.
    const auto crossMask = buildCrossAttentionMask(encoderHidden->shape()[1], encoderValidFrames, cacheDType);
    const auto prompt = language.promptSequence();
    // total is the number of decoder steps: promptLength - 1 steps only feed the prompt, then one
    // step per new token, capped by the cache. With 99 allowed tokens and 108 slots that is min(10
    // + 99 - 1, 108) = 108 steps.
    const std::int64_t total = std::min<std::int64_t>(promptLength + maxNewTokens - 1, cacheLength);
    DecodeOutput output;
    // A non-positive step count returns at once, marked as capped and holding no tokens.
    if (total < 1) {
        output.hitCap = true;
        return output;
    }
    std::vector<std::int64_t> history;
    // fed always holds the token for the current step; step 0 feeds the first prompt token at
    // position 0.
    std::int64_t fed = prompt[0];
    for (std::int64_t step = 0;; ++step) {
        // Each step sends one token and its position, the self and cross masks, the encoder
        // output, and every layer's caches by name.
        platform::MLFeatureDictionary inputs{{"input_id", cohereInt32Array({1, 1}, fed)},
                                             {"position_id", cohereInt32Array({1, 1}, step)},
                                             {"attention_mask", buildSelfAttentionMask(step, cacheLength, useStaticSelfMask, cacheDType)},
                                             {"encoder_hidden_states", encoderHidden},
                                             {"cross_attention_mask", crossMask}};
        for (int i = 0; i < layers; ++i) {
            inputs.emplace("k_cache_" + std::to_string(i), keys[static_cast<std::size_t>(i)]);
            inputs.emplace("v_cache_" + std::to_string(i), values[static_cast<std::size_t>(i)]);
        }
        const auto result = decoder.prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)));
        const auto logits = result->featureValue("logits");
        if (!logits || !logits->multiArrayValue()) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        auto scores = copyLogitsFloat32(*logits->multiArrayValue());
        applyRepetitionPenalty(scores, history, repetitionPenalty);
        applyNoRepeatNgram(scores, history, noRepeatNgram);
        // Greedy choice: the index of the highest adjusted score in the flattened logits is taken
        // as the token id, and ties go to the lowest index.
        const auto chosen = static_cast<std::int64_t>(std::distance(scores.begin(), std::max_element(scores.begin(), scores.end())));
        // Every fed token, prompt tokens included, joins the history that the penalty and n-gram
        // blocking read on later steps.
        history.push_back(fed);
        // Choices made while the prompt is still being fed are discarded. From step promptLength -
        // 1 on, each choice is a new token, unless it is the end token, which ends decoding
        // without being kept and without setting hitCap.
        if (step >= promptLength - 1) {
            if (chosen == CohereAsrConfig::SpecialTokens::eosToken) return output;
            output.tokens.push_back(chosen);
        }
        // The updated caches replace the inputs for the next step; a missing output for any layer
        // fails decoding.
        for (int i = 0; i < layers; ++i) {
            const auto key = result->featureValue("k_cache_" + std::to_string(i) + "_out");
            const auto value = result->featureValue("v_cache_" + std::to_string(i) + "_out");
            if (!key || !key->multiArrayValue() || !value || !value->multiArrayValue()) {
                throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(i));
            }
            keys[static_cast<std::size_t>(i)] = key->multiArrayValue();
            values[static_cast<std::size_t>(i)] = value->multiArrayValue();
        }
        // While prompt tokens remain, the next one is fed; after that the chosen token is fed
        // back.
        fed = step + 1 < promptLength ? prompt[static_cast<std::size_t>(step + 1)] : chosen;
        // Running out of steps without the end token marks the window as capped. With total 108
        // the last step is 107, and tokens were taken on steps 9 through 107, 99 in all.
        if (step + 1 == total) {
            output.hitCap = true;
            return output;
        }
    }
}

// MARK: - Masks, scores and merging

std::shared_ptr<MLMultiArray> CoherePipeline::buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid,
                                                                      MLMultiArrayDataType dtype) {
    // Holds one additive value per encoder frame: 0 for the first encoderValid frames and -10000
    // after them. encoderValid is clamped into [0, encoderSeqLen]; for example, 438 frames with
    // 126 valid mask indices 126 to 437.
    auto mask = MLMultiArray::make({1, 1, 1, encoderSeqLen}, dtype);
    zeroFill(*mask);
    for (std::int64_t j = std::clamp<std::int64_t>(encoderValid, 0, encoderSeqLen); j < encoderSeqLen; ++j) setMaskValue(*mask, j, -10000.0f);
    return mask;
}

std::shared_ptr<MLMultiArray> CoherePipeline::buildSelfAttentionMask(std::int64_t step, std::int64_t length, bool useStatic,
                                                                     MLMultiArrayDataType dtype) {
    // Without a static mask the shape grows with the step to [1, 1, 1, step + 1], all zeros, so
    // every filled slot stays visible.
    if (!useStatic) {
        auto mask = MLMultiArray::make({1, 1, 1, step + 1}, dtype);
        zeroFill(*mask);
        return mask;
    }
    auto mask = MLMultiArray::make({1, 1, 1, length}, dtype);
    zeroFill(*mask);
    // With a static mask, slots 0 through step are open and the later, still-empty slots get
    // -10000. For example, step 2 of a 5-slot cache gives [0, 0, 0, -10000, -10000].
    for (std::int64_t j = std::max<std::int64_t>(step + 1, 0); j < length; ++j) setMaskValue(*mask, j, -10000.0f);
    return mask;
}

void CoherePipeline::zeroFill(MLMultiArray& array) {
    // Contiguous storage is cleared with one memset of count times element size; otherwise each
    // element is set to zero through the array's setter.
    if (array.isContiguous()) {
        std::memset(array.dataPointer(), 0, static_cast<std::size_t>(array.count()) * static_cast<std::size_t>(platform::elementByteSize(array.dataType())));
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0.0);
}

std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray& logits) {
    // Contiguous float32 logits are copied straight from memory; any other type or layout goes
    // through floatValues().
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()) {
        return {logits.data<float>(), logits.data<float>() + logits.count()};
    }
    return logits.floatValues();
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, const std::vector<std::int64_t>& history, float penalty) {
    // A penalty of exactly 1 or an empty history leaves the scores untouched.
    if (penalty == 1.0f || history.empty()) return;
    // Each distinct earlier token is penalised once, however often it appeared, and ids outside
    // the score range are skipped.
    for (const auto id : std::set<std::int64_t>(history.begin(), history.end())) {
        if (id < 0 || id >= static_cast<std::int64_t>(scores.size())) continue;
        auto& score = scores[static_cast<std::size_t>(id)];
        // Dividing positive scores and multiplying negative ones lowers both when penalty > 1. For
        // example, with 1.2 a score of 2.4 becomes 2.0 and -1.0 becomes -1.2.
        score = score >= 0 ? score / penalty : score * penalty;
    }
}

void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, const std::vector<std::int64_t>& history, int n) {
    const auto length = static_cast<std::int64_t>(history.size());
    // n ≤ 0 turns blocking off, and a history shorter than n - 1 has no full context to match yet.
    if (n <= 0 || length < n - 1) return;
    const auto block = [&](std::int64_t id) {
        if (id >= 0 && id < static_cast<std::int64_t>(scores.size())) scores[static_cast<std::size_t>(id)] = -1e9f;
    };
    if (n == 1) {
        // For n = 1 every token already in the history is blocked.
        for (const auto id : history) block(id);
        return;
    }
    const std::int64_t context = n - 1;
    // Each earlier n-gram whose first n - 1 tokens equal the last n - 1 tokens of the history bans
    // its final token. For example, with n = 3 and history a b c a b, the tail a b matches at
    // index 0, so c gets -1e9.
    for (std::int64_t j = 0; j + n <= length; ++j) {
        if (std::equal(history.begin() + j, history.begin() + j + context, history.end() - context)) block(history[static_cast<std::size_t>(j + context)]);
    }
}

std::vector<std::int64_t> CoherePipeline::mergeTokenStreams(const std::vector<std::int64_t>& prefix, const std::vector<std::int64_t>& suffix,
                                                            int windowTokens, int minMatch) {
    return TokenStreamMerge::merge(prefix, suffix, windowTokens, minMatch);
}

}  // namespace murmel
