// The flow language model's key/value cache and the model steps that write into it.
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsArrayReading.hpp"
#include "Platform/HugePages.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>
#include <cstring>

namespace murmel {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Capacity in positions and width in floats per position; a joint cache keeps its value half
// kvCapacity * kvWidth floats after the start of its key half, as kvCacheStateFromSnapshot writes
// it.
constexpr std::int64_t kvCapacity = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t kvWidth = PocketTtsConstants::transformerDim;

const AppLogger& kvCacheLogger() {
    static const AppLogger logger("PocketTtsSynthesizer");
    return logger;
}

[[noreturn]] void kvCacheFail(const std::string& message) { throw PocketTTSError::processingFailed(message); }

// A zero cache of the full capacity. It is made for every chunk and mostly never written (the rows past
// the text and the frames): in a new mapping of whole huge pages the zeros cost nothing until a page is
// touched, where an ordinary array is written through (and faulted in 4 KiB at a time) before any use.
PocketTtsSynthesizer::Array kvCacheArray(bool split) {
    // Split caches hold keys or values alone as [1, capacity, heads, headDim]; a joint cache adds
    // a leading 2 for the key half and the value half.
    MLMultiArray::Shape shape = split ? MLMultiArray::Shape{1, kvCapacity, PocketTtsConstants::kvHeads, PocketTtsConstants::kvHeadDim}
                                      : MLMultiArray::Shape{2, 1, kvCapacity, PocketTtsConstants::kvHeads, PocketTtsConstants::kvHeadDim};
    MLMultiArray::Shape strides = MLMultiArray::contiguousStrides(shape);
    // With contiguous strides the first stride times the first extent is the whole element count,
    // so bytes covers the entire array.
    const auto bytes = static_cast<std::size_t>(strides.front() * shape.front()) * sizeof(float);
    void* block = platform::makeHugePageBlock(bytes);
    // Without a huge-page block the cache falls back to an ordinary float32 array of the same
    // shape.
    if (block == nullptr) return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    // Once make succeeds, its deleter releases the block together with the array; if make throws,
    // the block is released here instead, so neither path keeps it.
    try {
        return MLMultiArray::make(block, std::move(shape), MLMultiArrayDataType::float32, std::move(strides),
                                  [bytes](void* data) { platform::releaseHugePageBlock(data, bytes); });
    } catch (...) {
        platform::releaseHugePageBlock(block, bytes);
        throw;
    }
}

// Position counters are one-element float32 arrays, so a position is held as a float.
PocketTtsSynthesizer::Array kvCounter(float value) {
    auto counter = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    counter->data<float>()[0] = value;
    return counter;
}

// A contiguous copy of `source` with its shape and element type.
PocketTtsSynthesizer::Array kvCacheCopy(const PocketTtsSynthesizer::Array& source) {
    if (!source) kvCacheFail("PocketTTS KV cache state holds an empty array");
    // The copy shares no storage with source; a contiguous source is copied byte for byte as count
    // times element size, a strided one through copyValues.
    auto copy = MLMultiArray::make(source->shape(), source->dataType());
    if (source->isContiguous()) {
        std::memcpy(copy->dataPointer(), source->dataPointer(),
                    static_cast<std::size_t>(source->count()) * static_cast<std::size_t>(platform::elementByteSize(source->dataType())));
    } else {
        copy->copyValues(*source);
    }
    return copy;
}

// The cache inputs of `layers` layers; the state must hold that many arrays in every list.
void kvCacheAddInputs(platform::MLFeatureDictionary& features, const PocketTtsSynthesizer::KVCacheState& state, std::size_t layers) {
    // Split mode is taken from the state, not the keys: a state with vCaches sends k_cache/v_cache
    // pairs, one without sends joint cache inputs, each beside its position input, all named with
    // the layer index, such as k_cache0 and position0.
    const bool split = state.vCaches.has_value();
    // Lists longer than layers are allowed; their extra arrays are simply not sent.
    if (state.caches.size() < layers || state.positions.size() < layers || (split && state.vCaches->size() < layers)) {
        kvCacheFail("PocketTTS KV cache state holds " + std::to_string(std::min(state.caches.size(), state.positions.size())) +
                    " layers, the model has " + std::to_string(layers));
    }
    for (std::size_t i = 0; i < layers; ++i) {
        const std::string index = std::to_string(i);
        if (split) {
            features["k_cache" + index] = state.caches[i];
            features["v_cache" + index] = (*state.vCaches)[i];
        } else {
            features["cache" + index] = state.caches[i];
        }
        features["position" + index] = state.positions[i];
    }
}

void kvCacheExtractOutputs(const platform::MLFeatureProvider& outputs, PocketTtsSynthesizer::KVCacheState& state,
                           const PocketTtsLayerKeys& keys, const std::string& label) {
    // Yields null both for a missing feature and for a feature that holds no multi-array.
    const auto array = [&](const std::string& name) -> PocketTtsSynthesizer::Array {
        const auto value = outputs.featureValue(name);
        return value ? value->multiArrayValue() : nullptr;
    };
    // The layer count comes from the output keys; each model output replaces the state's array for
    // that layer, shared rather than copied, and a failure part-way leaves the earlier layers
    // already replaced.
    for (std::size_t i = 0; i < keys.cacheKeys.size(); ++i) {
        auto cache = array(keys.cacheKeys[i]);
        if (!cache) kvCacheFail("Missing " + label + " cache output: " + keys.cacheKeys[i]);
        if (i >= keys.positionKeys.size()) kvCacheFail("Missing " + label + " position output for layer " + std::to_string(i));
        auto position = array(keys.positionKeys[i]);
        if (!position) kvCacheFail("Missing " + label + " position output: " + keys.positionKeys[i]);
        if (i >= state.caches.size() || i >= state.positions.size()) {
            kvCacheFail("PocketTTS KV cache state holds " + std::to_string(state.caches.size()) + " layers, the model has " +
                        std::to_string(keys.cacheKeys.size()));
        }
        state.caches[i] = std::move(cache);
        state.positions[i] = std::move(position);
        if (keys.vCacheKeys) {
            // With split keys every layer must return a v-cache, but it is stored only if the
            // state has a vCaches list long enough; otherwise it is dropped.
            const std::string vName = i < keys.vCacheKeys->size() ? (*keys.vCacheKeys)[i] : std::string();
            auto vCache = vName.empty() ? nullptr : array(vName);
            if (!vCache) kvCacheFail("Missing " + label + " v-cache output: " + vName);
            if (state.vCaches && i < state.vCaches->size()) (*state.vCaches)[i] = std::move(vCache);
        }
    }
}

std::shared_ptr<platform::MLFeatureProvider> kvCachePredict(const platform::MLModel& model, platform::MLFeatureDictionary features) {
    return model.prediction(platform::MLDictionaryFeatureProvider(std::move(features)), platform::MLPredictionOptions{});
}

// A [1, 1, dim] float32 array of `dim` values of `source` starting at `offset`.
PocketTtsSynthesizer::Array kvCacheConditioningToken(const std::vector<float>& source, std::size_t offset, std::size_t dim) {
    // The row must lie wholly inside source; a short source throws rather than copying past its
    // end.
    if (offset + dim > source.size()) {
        kvCacheFail("PocketTTS conditioning holds " + std::to_string(source.size()) + " values, row at " + std::to_string(offset) +
                    " needs " + std::to_string(dim));
    }
    auto token = MLMultiArray::make({1, 1, static_cast<std::int64_t>(dim)}, MLMultiArrayDataType::float32);
    std::memcpy(token->data<float>(), source.data() + offset, dim * sizeof(float));
    return token;
}

}  // namespace

void PocketTtsSynthesizer::validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions) {
    // The request is compared against the room left rather than summed with the position, so it
    // cannot overflow: with capacity C, position C - 1 allows 1 more and rejects 2, and position C
    // allows only 0. A negative position, such as the -1 from an unreadable counter, always fails.
    if (currentPosition < 0 || currentPosition > kvCapacity || additionalPositions < 0 ||
        additionalPositions > kvCapacity - currentPosition) {
        kvCacheFail("PocketTTS KV cache capacity exceeded: position " + std::to_string(currentPosition) + ", requested " +
                    std::to_string(additionalPositions) + " additional position(s), capacity " + std::to_string(kvCapacity));
    }
}

std::int64_t PocketTtsSynthesizer::kvCachePosition(const KVCacheState& state) {
    if (state.positions.empty()) kvCacheFail("PocketTTS KV cache state has no position counters");
    // Each counter's first value is truncated toward zero, so 12.7 reads as 12.
    const auto read = [](const Array& counter) {
        if (!counter) kvCacheFail("PocketTTS KV cache state holds an empty position counter");
        const float value = PocketTtsArrayReading::firstValue(*counter, "PocketTTS KV cache position counter");
        // A counter outside any cache (NaN, infinite, huge) is reported as such by the capacity check.
        if (!(value > -1e15f && value < 1e15f)) return static_cast<std::int64_t>(-1);
        return static_cast<std::int64_t>(value);
    };
    // All layers must agree; the value of the first layer is the one returned.
    const std::int64_t position = read(state.positions.front());
    for (std::size_t i = 1; i < state.positions.size(); ++i) {
        if (read(state.positions[i]) != position) kvCacheFail("PocketTTS KV cache layer positions are inconsistent");
    }
    return position;
}

PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::emptyKVCacheState(int layers, bool splitKV) {
    // In split mode caches holds the key arrays and vCaches the value arrays; otherwise caches
    // holds joint arrays and vCaches stays empty. Every counter starts at 0, and zero layers give
    // empty lists.
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (int i = 0; i < layers; ++i) {
        state.caches.push_back(kvCacheArray(splitKV));
        if (splitKV) state.vCaches->push_back(kvCacheArray(true));
        state.positions.push_back(kvCounter(0));
    }
    return state;
}

PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::cloneKVCacheState(const KVCacheState& state) {
    KVCacheState copy;
    // Every array is copied, so the clone shares no array storage with state; a null array in any
    // list throws.
    for (const auto& cache : state.caches) copy.caches.push_back(kvCacheCopy(cache));
    if (state.vCaches) {
        copy.vCaches.emplace();
        for (const auto& cache : *state.vCaches) copy.vCaches->push_back(kvCacheCopy(cache));
    }
    for (const auto& position : state.positions) copy.positions.push_back(kvCacheCopy(position));
    return copy;
}

PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                                  int layers, bool splitKV) {
    if (static_cast<std::int64_t>(snapshot.layers.size()) != layers) {
        kvCacheFail("voice snapshot layer count " + std::to_string(snapshot.layers.size()) + " != model layer count " +
                    std::to_string(layers));
    }
    // Capacity is checked before sign, and either failure throws before any cache is allocated.
    const std::int64_t s = snapshot.cacheSeqLen;
    if (s > kvCapacity) {
        kvCacheFail("voice snapshot seqLen " + std::to_string(s) + " exceeds model capacity " + std::to_string(kvCapacity));
    }
    if (s < 0) kvCacheFail("voice snapshot seqLen " + std::to_string(s) + " is negative");
    // Each snapshot layer holds s rows of keys followed by s rows of values, each row kvWidth
    // floats, so s = 3 needs 6 * kvWidth floats; rows past s stay zero in the new caches.
    const std::int64_t half = s * kvWidth;
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (int i = 0; i < layers; ++i) {
        const auto& layer = snapshot.layers[static_cast<std::size_t>(i)];
        if (static_cast<std::int64_t>(layer.cache.size()) != 2 * half) {
            kvCacheFail("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(layer.cache.size()) +
                        " floats, expected " + std::to_string(2 * half));
        }
        const auto keysBegin = layer.cache.begin();
        const auto valuesBegin = layer.cache.begin() + static_cast<std::ptrdiff_t>(half);
        if (splitKV) {
            auto keys = kvCacheArray(true);
            auto values = kvCacheArray(true);
            std::copy_n(keysBegin, half, keys->data<float>());
            std::copy_n(valuesBegin, half, values->data<float>());
            state.caches.push_back(std::move(keys));
            state.vCaches->push_back(std::move(values));
        } else {
            auto joint = kvCacheArray(false);
            std::copy_n(keysBegin, half, joint->data<float>());
            // The value half of a joint cache starts kvCapacity * kvWidth floats in, after the
            // full key half, not right after the s copied key rows.
            std::copy_n(valuesBegin, half, joint->data<float>() + kvCapacity * kvWidth);
            state.caches.push_back(std::move(joint));
        }
        // The counter comes from the layer's offset, not from cacheSeqLen; the two are not
        // compared here.
        state.positions.push_back(kvCounter(static_cast<float>(layer.offset)));
    }
    return state;
}

void PocketTtsSynthesizer::runCondStep(const Array& conditioning, KVCacheState& state, const platform::MLModel& model,
                                       const PocketTtsLayerKeys& layerKeys) {
    // One conditioning token takes one cache position; kvCachePosition also fails first if the
    // layer counters disagree.
    validateKVCacheCapacity(kvCachePosition(state), 1);
    platform::MLFeatureDictionary features;
    features["conditioning"] = conditioning;
    kvCacheAddInputs(features, state, layerKeys.cacheKeys.size());
    const auto outputs = kvCachePredict(model, std::move(features));
    kvCacheExtractOutputs(*outputs, state, layerKeys, "cond_step");
}

void PocketTtsSynthesizer::runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                                          const platform::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    // Zero or negative counts do nothing, without even reading the position.
    if (tokenCount < 1) return;
    // Room for all tokens is checked once, before the first window runs.
    validateKVCacheCapacity(kvCachePosition(state), tokenCount);
    constexpr std::int64_t window = PocketTtsConstants::condPrefillMaxTokens;
    for (std::int64_t row = 0; row < tokenCount; row += window) {
        // Every window is sent at full size with valid_len giving how many rows count; if window
        // were 32, 70 tokens would run as 32, 32 and 6 rows, the last with 26 zero rows.
        const std::int64_t rows = std::min(window, tokenCount - row);
        auto conditioning = MLMultiArray::make({1, window, kvWidth}, MLMultiArrayDataType::float32);
        // Never more values than the list still holds; rows it lacks stay zero.
        const auto start = static_cast<std::size_t>(std::min<std::int64_t>(row * kvWidth, static_cast<std::int64_t>(flatConditioning.size())));
        const auto available = std::min(static_cast<std::size_t>(rows * kvWidth), flatConditioning.size() - start);
        std::copy_n(flatConditioning.begin() + static_cast<std::ptrdiff_t>(start), available, conditioning->data<float>());
        platform::MLFeatureDictionary features;
        features["conditioning"] = conditioning;
        features["valid_len"] = kvCounter(static_cast<float>(rows));
        kvCacheAddInputs(features, state, layerKeys.cacheKeys.size());
        const auto outputs = kvCachePredict(model, std::move(features));
        // Each window's outputs replace the state before the next window sends it as input.
        kvCacheExtractOutputs(*outputs, state, layerKeys, "cond_prefill");
    }
}

void PocketTtsSynthesizer::prefillKVCacheVoice(KVCacheState& state, const PocketTtsVoiceData& voiceData,
                                               const std::optional<std::vector<float>>& bosBeforeVoice,
                                               const platform::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                               const platform::MLModel* prefillModel, const PocketTtsLayerKeys* prefillLayerKeys,
                                               bool useFastPrefill) {
    const std::int64_t prompt = voiceData.promptLength;
    // A voice with no prompt frames prefills nothing, not even bos_before_voice, and needs no
    // constant.
    if (prompt < 1) return;
    if (!bosBeforeVoice) {
        kvCacheFail("PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
                    "constants_bin/bos_before_voice.bin");
    }
    if (static_cast<std::int64_t>(bosBeforeVoice->size()) != kvWidth) {
        kvCacheFail("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) + " floats, expected " + std::to_string(kvWidth));
    }
    // A prompt shorter than its declared frames would send rows of whatever lies beyond it.
    if (prompt > static_cast<std::int64_t>(voiceData.audioPrompt.size()) / kvWidth) {
        kvCacheFail("PocketTTS voice prompt holds " + std::to_string(voiceData.audioPrompt.size()) + " floats, expected " +
                    std::to_string(prompt) + " frames of " + std::to_string(kvWidth));
    }
    // The fast path needs the flag and both prefill pointers; it sends bos_before_voice and the
    // first prompt frames as prompt + 1 rows through the prefill model, the same positions the
    // step path below fills.
    if (useFastPrefill && prefillModel && prefillLayerKeys) {
        std::vector<float> flat;
        flat.reserve(static_cast<std::size_t>((prompt + 1) * kvWidth));
        flat.insert(flat.end(), bosBeforeVoice->begin(), bosBeforeVoice->end());
        flat.insert(flat.end(), voiceData.audioPrompt.begin(), voiceData.audioPrompt.begin() + prompt * kvWidth);
        runCondPrefill(flat, prompt + 1, state, *prefillModel, *prefillLayerKeys);
        return;
    }
    // Step path: bos_before_voice first, then each prompt frame in order, one cond step per row,
    // all through the main model.
    runCondStep(kvCacheConditioningToken(*bosBeforeVoice, 0, kvWidth), state, model, layerKeys);
    for (std::int64_t frame = 0; frame < prompt; ++frame) {
        runCondStep(kvCacheConditioningToken(voiceData.audioPrompt, static_cast<std::size_t>(frame * kvWidth), kvWidth), state, model,
                    layerKeys);
    }
}

void PocketTtsSynthesizer::prefillKVCacheText(KVCacheState& state, const std::vector<std::vector<float>>& textEmbeddings,
                                              const platform::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                              const platform::MLModel* prefillModel, const PocketTtsLayerKeys* prefillLayerKeys,
                                              bool useFastPrefill) {
    // Every row is checked before any model call, so a bad row throws with the state still
    // unchanged.
    for (std::size_t i = 0; i < textEmbeddings.size(); ++i) {
        if (static_cast<std::int64_t>(textEmbeddings[i].size()) != kvWidth) {
            kvCacheFail("PocketTTS text embedding row " + std::to_string(i) + " has " + std::to_string(textEmbeddings[i].size()) +
                        " floats, expected " + std::to_string(kvWidth));
        }
    }
    // An empty list skips the fast path, and the loop below then runs zero times, leaving the
    // state as it was.
    if (useFastPrefill && prefillModel && prefillLayerKeys && !textEmbeddings.empty()) {
        std::vector<float> flat;
        flat.reserve(textEmbeddings.size() * static_cast<std::size_t>(kvWidth));
        for (const auto& row : textEmbeddings) flat.insert(flat.end(), row.begin(), row.end());
        runCondPrefill(flat, static_cast<std::int64_t>(textEmbeddings.size()), state, *prefillModel, *prefillLayerKeys);
        return;
    }
    for (const auto& row : textEmbeddings) runCondStep(kvCacheConditioningToken(row, 0, kvWidth), state, model, layerKeys);
}

PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::prefillKVCache(const PocketTtsVoiceData& voiceData,
                                                                        const std::vector<std::vector<float>>& textEmbeddings,
                                                                        const std::optional<std::vector<float>>& bosBeforeVoice,
                                                                        const platform::MLModel& model,
                                                                        const PocketTtsLayerKeys& layerKeys,
                                                                        const platform::MLModel* prefillModel,
                                                                        const PocketTtsLayerKeys* prefillLayerKeys, bool useFastPrefill) {
    // Layer count and split mode both come from layerKeys, so the state built below matches the
    // inputs kvCacheAddInputs sends.
    const int layers = static_cast<int>(layerKeys.cacheKeys.size());
    const bool split = layerKeys.vCacheKeys.has_value();
    KVCacheState state;
    // A snapshot replaces the voice prefill, so bosBeforeVoice is not needed on that path; text
    // embeddings are appended in both cases.
    if (voiceData.cacheSnapshot) {
        state = kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split);
    } else {
        state = emptyKVCacheState(layers, split);
        prefillKVCacheVoice(state, voiceData, bosBeforeVoice, model, layerKeys, prefillModel, prefillLayerKeys, useFastPrefill);
    }
    prefillKVCacheText(state, textEmbeddings, model, layerKeys, prefillModel, prefillLayerKeys, useFastPrefill);
    // With no layers there are no counters and kvCachePosition would throw, so 0 is logged
    // instead.
    const std::int64_t position = state.positions.empty() ? 0 : kvCachePosition(state);
    kvCacheLogger().info("KV cache prefilled to position " + std::to_string(position));
    return state;
}

PocketTtsSynthesizer::FlowLMStepResult PocketTtsSynthesizer::runFlowLMStep(const Array& sequence, const Array& bosEmb,
                                                                          KVCacheState& state, const platform::MLModel& model,
                                                                          const PocketTtsLayerKeys& layerKeys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    if (!layerKeys.transformerOut || !layerKeys.eosLogit) kvCacheFail("flowlm_step layer keys missing transformer/eos outputs");
    platform::MLFeatureDictionary features;
    features["sequence"] = sequence;
    // bos_emb is an input only for joint-cache models; split-cache models are not given it.
    if (!layerKeys.vCacheKeys) features["bos_emb"] = bosEmb;
    kvCacheAddInputs(features, state, layerKeys.cacheKeys.size());
    const auto outputs = kvCachePredict(model, std::move(features));
    // Both outputs are read before kvCacheExtractOutputs, so a missing transformer or EOS output
    // throws with the state unchanged.
    const auto hidden = outputs->featureValue(*layerKeys.transformerOut);
    if (!hidden || !hidden->multiArrayValue()) kvCacheFail("Missing flowlm_step transformer output");
    const auto eos = outputs->featureValue(*layerKeys.eosLogit);
    if (!eos || !eos->multiArrayValue()) kvCacheFail("Missing flowlm_step EOS logit");
    FlowLMStepResult result;
    result.transformerOut = hidden->multiArrayValue();
    // Only the first value of the EOS array is kept as the logit, while the transformer output
    // array is kept as the model returned it.
    result.eosLogit = PocketTtsArrayReading::firstValue(*eos->multiArrayValue(), "flowlm_step EOS logit");
    kvCacheExtractOutputs(*outputs, state, layerKeys, "flowlm_step");
    return result;
}

}  // namespace murmel
