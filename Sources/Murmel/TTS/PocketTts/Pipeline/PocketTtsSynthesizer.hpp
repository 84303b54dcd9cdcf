#pragma once
// The stateless steps of PocketTts generation, shared by the streaming generator and the sessions: the
// flow language model's key/value cache and its model steps, flow decoding with seeded noise, the text
// embedding lookup, the frame budget, and the Mimi decoder's streaming step. Every operation is a
// static function; the caller owns the cache, the Mimi state and the generator it passes, and runs
// the steps on one of them one after another.
#include "Murmel/TTS/PocketTts/PocketTtsConstants.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsConstantsBundle.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsVoiceData.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsLayerKeys.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsMimiKeys.hpp"
#include "Murmel/TTS/SeededRNG.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class MLModel;
}

namespace murmel {

class PocketTtsSynthesizer {
public:
    using Array = std::shared_ptr<platform::MLMultiArray>;

    // The flow LM's attention cache between predictions. Joint layout (discovered keys): one
    // [2, 1, 512, 16, 64] array per layer, keys then values; split layout (Neural Engine keys): keys in
    // `caches` and values in `vCaches`, [1, 512, 16, 64] each. `positions` hold each layer's filled
    // positions as a [1] float. Copying the value shares the arrays; cloneKVCacheState copies them.
    struct KVCacheState {
        std::vector<Array> caches;
        std::optional<std::vector<Array>> vCaches;
        std::vector<Array> positions;
    };

    // The Mimi decoder's streaming memory: one array per state input, replaced after every step by the
    // array the decoder returned for it.
    struct MimiState {
        std::map<std::string, Array> tensors;
    };

    struct FlowLMStepResult {
        Array transformerOut;
        float eosLogit = 0;
    };

    // ---- Key/value cache and flow-LM model steps. Every failure is PocketTTSError.processingFailed;
    // model and allocation errors pass through. A failed step leaves the cache partly updated.

    // Passes when 0 <= currentPosition <= 512, additionalPositions >= 0 and their sum <= 512.
    static void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);
    // The common value of the layers' position counters.
    static std::int64_t kvCachePosition(const KVCacheState& state);
    // Zero caches (float32) and counters at 0 for `layers` layers.
    static KVCacheState emptyKVCacheState(int layers, bool splitKV);
    // New arrays of the same shapes, element types and contents.
    static KVCacheState cloneKVCacheState(const KVCacheState& state);
    // A 512-position cache holding a stored snapshot; each counter is its layer's offset.
    static KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV);

    // One "cond_step" prediction appending the [1, 1, 1024] conditioning row.
    static void runCondStep(const Array& conditioning, KVCacheState& state, const platform::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys);
    // `tokenCount` rows of 1024 floats, end to end in `flatConditioning`, appended through "cond_prefill"
    // predictions of up to 256 rows.
    static void runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                               const platform::MLModel& model, const PocketTtsLayerKeys& layerKeys);
    // Appends the "bos_before_voice" row and the voice's prompt rows (nothing for a voice without them).
    // `model`/`layerKeys` are the "cond_step" model; the batched path needs `useFastPrefill` and both
    // `prefillModel` and `prefillLayerKeys`.
    static void prefillKVCacheVoice(KVCacheState& state, const PocketTtsVoiceData& voiceData,
                                    const std::optional<std::vector<float>>& bosBeforeVoice, const platform::MLModel& model,
                                    const PocketTtsLayerKeys& layerKeys, const platform::MLModel* prefillModel,
                                    const PocketTtsLayerKeys* prefillLayerKeys, bool useFastPrefill);
    // Appends one row per text token (rows of 1024 floats).
    static void prefillKVCacheText(KVCacheState& state, const std::vector<std::vector<float>>& textEmbeddings,
                                   const platform::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                   const platform::MLModel* prefillModel, const PocketTtsLayerKeys* prefillLayerKeys,
                                   bool useFastPrefill);
    // The cache of one utterance: the voice (its snapshot, or its prompt run through the model), then the text.
    static KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                                       const std::optional<std::vector<float>>& bosBeforeVoice, const platform::MLModel& model,
                                       const PocketTtsLayerKeys& layerKeys, const platform::MLModel* prefillModel,
                                       const PocketTtsLayerKeys* prefillLayerKeys, bool useFastPrefill);
    // One "flowlm_step" prediction on the [1, 1, 32] sequence ("bos_emb" [32] fed to joint-layout models
    // only); the cache advances in place.
    static FlowLMStepResult runFlowLMStep(const Array& sequence, const Array& bosEmb, KVCacheState& state,
                                          const platform::MLModel& model, const PocketTtsLayerKeys& layerKeys);

    // ---- Flow decoding and the small numeric steps.

    // 32 seeded noise values (SeededRNG::fillGaussian) and one flow-decoder prediction on
    // "transformer_out" [1, 1024] and "latent_init" [1, 32]; returns the 32 values of "latent_final"
    // (or of the only output). Throws PocketTTSError.processingFailed when the output is missing, not
    // floating point or shorter than 32 values.
    static std::vector<float> flowDecode(const platform::MLMultiArray& transformerOut, float temperature,
                                         const platform::MLModel& model, SeededRNG& rng);
    // The first `dim` values of `array` in a new float32 [1, dim] array.
    static Array reshapeToFlat(const platform::MLMultiArray& array, int dim);
    // One 1024-value row of the embedding table per id; an id outside the table is clamped with a warning.
    static std::vector<std::vector<float>> embedTokens(const std::vector<std::int64_t>& ids, const PocketTtsConstantsBundle& constants);
    // [1, 1, 32] float32 of the first 32 values; fewer than 32 values is an error.
    static Array createSequenceFromLatent(const std::vector<float>& latent);
    // [1, 1, 32] float32 of quiet NaNs (0x7FC00000).
    static Array createNaNSequence();
    // [32] float32 of the 32 values; fewer than 32 values is an error.
    static Array createBosEmbedding(const std::vector<float>& embedding);
    // (words split at U+0020 + 2) * 12.5, truncated.
    static std::int64_t estimateMaxFrames(std::string_view text);
    // Throws the exhausted-cache error when the frame limit was the cache's remaining room and the end
    // of speech (plus its tail) did not fit in it.
    static void validateGenerationCompleted(std::int64_t generatedFrameLimit, std::int64_t cachePosition,
                                            std::optional<std::int64_t> eosStep, std::int64_t framesAfterEos,
                                            std::int64_t cacheLen);

    // ---- Mimi decoder.

    // One decoder call: "latent" [1, 32] plus every state input; returns the 1920 samples of
    // `mimiKeys.audioOutput` and keeps each paired output as its input's next value.
    static std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state, const platform::MLModel& model,
                                             const PocketTtsMimiKeys& mimiKeys);
    // Zero float32 arrays of every state shape, filled from "constants_bin/mimi_init_state/<name>.bin"
    // under `root` where that file exists. A file of the wrong size is PocketTTSError.corruptedModel.
    static MimiState loadMimiInitialState(const std::filesystem::path& root, const PocketTtsMimiKeys& mimiKeys);
};

}  // namespace murmel
