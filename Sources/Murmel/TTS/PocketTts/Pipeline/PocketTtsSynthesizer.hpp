#pragma once
// The stateless steps of PocketTts generation, shared by the streaming generator and the sessions: the
// flow language model's key/value cache and its model steps, flow decoding with seeded noise, the text
// embedding lookup, the frame budget, and the Mimi decoder's streaming step. Every operation is a
// static function; the caller owns the cache, the Mimi state and the generator it passes, and runs
// the steps on one of them one after another.
#include "Murmel/TTS/PocketTts/PocketTtsConstants.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsConstantsBundle.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsLanguage.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsVoiceData.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsAudioFrame.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsFrameStream.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsLayerKeys.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsMimiKeys.hpp"
#include "Murmel/TTS/Shared/SeededRNG.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform {
class MLModel;
}

namespace murmel {

class PocketTtsModelStore;
class PocketTtsSession;

class PocketTtsSynthesizer {
public:
    using Array = std::shared_ptr<platform::MLMultiArray>;

    using AudioFrame = PocketTtsAudioFrame;

    // A whole text's audio: the WAV file (16-bit PCM at 24000 Hz, peak-normalised), the joined samples
    // before that normalisation, the frames the stream delivered, and no end step.
    struct SynthesisResult {
        std::vector<std::uint8_t> audio;
        std::vector<float> samples;
        std::int64_t frameCount = 0;
        std::optional<std::int64_t> eosStep;
    };

    // The model store that the entry points below read, bound for the calling thread by the engine's
    // manager around each call. Generation threads never read it.
    class Context {
    public:
        // The store bound on this thread, or null.
        static std::shared_ptr<PocketTtsModelStore> modelStore();
        // Binds `store` on this thread while it lives, then restores what was bound before.
        class Binding {
        public:
            explicit Binding(std::shared_ptr<PocketTtsModelStore> store);
            ~Binding();
            Binding(const Binding&) = delete;
            Binding& operator=(const Binding&) = delete;

        private:
            std::shared_ptr<PocketTtsModelStore> previous_;
        };
    };

    // Runs `operation` with `store` bound as the context's model store and returns its result.
    template <class Operation>
    static decltype(auto) withModelStore(std::shared_ptr<PocketTtsModelStore> store, Operation&& operation) {
        Context::Binding binding(std::move(store));
        return std::forward<Operation>(operation)();
    }

    // ---- Synthesis entry points. Each reads the bound model store first and throws
    // PocketTTSError.processingFailed("PocketTtsSynthesizer requires a model store context.") without one.
    // `temperature` absent: the language's default (0.3 english, 0.7 the others); `seed` absent: 64 bits
    // from the system's random source; `maxTokensPerChunk` is the requested token budget of a chunk.

    // The text's frames, joined, optionally de-essed (rumble filter and a 3 dB shelf above 6 kHz) and
    // encoded as WAV. Errors of the stream are thrown and no partial result is returned; when
    // `cancellation` is set the generation stops after the frame in progress and platform::CancellationError
    // is thrown.
    static SynthesisResult synthesize(std::string_view text, const PocketTtsVoiceData& voiceData, std::optional<float> temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                      PocketTtsLanguage language, const platform::CancellationToken& cancellation = {});
    // The same with a voice of the store, by name (the store's errors pass through); a voice fetched
    // first is fetched with `cancellation`.
    static SynthesisResult synthesize(std::string_view text, const std::string& voice, std::optional<float> temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                      PocketTtsLanguage language, const platform::CancellationToken& cancellation = {});
    // The text's frames as they are made, chunk after chunk (utteranceIndex absent). Set-up errors (the
    // budget, missing models or keys as PocketTTSError.modelNotFound, the Mimi state) are thrown here;
    // generation errors end the stream after the frames already made. On the aneState placement the whole
    // text goes to a state session, which chunks it itself.
    static PocketTtsFrameStream synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                    std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                                    std::int64_t maxTokensPerChunk, PocketTtsLanguage language);
    // The same with a voice of the store, by name (the store's errors pass through). `cancellation` stops
    // the set-up, the voice's fetch included, with platform::CancellationError; the stream itself stops
    // through its own cancel().
    static PocketTtsFrameStream synthesizeStreaming(std::string_view text, const std::string& voice, std::optional<float> temperature,
                                                    std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                                    PocketTtsLanguage language, const platform::CancellationToken& cancellation = {});
    // A started incremental session for text that arrives over time; the voice is conditioned once here
    // (or taken from its snapshot) and copied for every chunk. Chunks hold up to 512 tokens.
    static std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, std::optional<float> temperature,
                                                         std::optional<std::uint64_t> seed, PocketTtsLanguage language);
    // A started session on the state models of the aneState placement; the voice is prepared on the
    // session's state engine by its first chunk. Missing pieces are PocketTTSError.modelNotFound.
    static std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, std::optional<float> temperature,
                                                              std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                              std::int64_t maxTokensPerChunk);
    // 64 bits from the system's random source.
    static std::uint64_t randomSeed();
    // PocketTTSError::invalidArgument naming "temperature" unless it is a finite number >= 0: the flow
    // noise is scaled by its square root, so a negative or NaN one makes every sample NaN. Every entry
    // point checks the temperature it resolves before anything is loaded or run.
    static void validateTemperature(float temperature);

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

    // One piece of a text that the flow LM speaks in one pass. `text` is cleaned but not yet normalised;
    // `isMidSentence` is set when the piece continues a sentence that had to be cut.
    struct TextChunk {
        std::string text;
        bool isMidSentence = false;
        bool operator==(const TextChunk&) const = default;
    };

    // The text fed to the model for a chunk, and the frames generated after the end of speech (1 or 3).
    struct NormalizedText {
        std::string text;
        std::int64_t framesAfterEos = 1;
        bool operator==(const NormalizedText&) const = default;
    };

    // A clause with its blanks trimmed; `spaced` when whitespace separated it from the text before.
    struct ClausePart {
        std::string text;
        bool spaced = false;
        bool operator==(const ClausePart&) const = default;
    };

    // The number of tokens of a non-empty text (the chunker never asks about an empty one).
    using TokenCounter = std::function<std::size_t(std::string_view)>;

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

    // ---- Text normalisation and chunking. Characters are user-perceived characters (grapheme
    // clusters); a blank is U+0020. None of these fail except effectiveMaxTokensPerChunk.

    // The 35 English words (lowercase) whose full stop does not end a sentence ("dr", "mr", ..., "rep").
    static const std::unordered_set<std::string>& abbreviations();
    // The 37 used for french24L ("m", "mme", ..., "nos").
    static const std::unordered_set<std::string>& frenchAbbreviations();
    // Counts with `tokenizer.encode` (its ids, the U+2581 pieces of blanks included).
    static TokenCounter tokenCounter(const SentencePieceTokenizer& tokenizer);

    // The text cut into chunks in text order (never empty: blank text gives one empty chunk). A chunk's
    // normalised text stays within `maxTokens` and, with a `voiceCachePosition`, its tokens plus its
    // estimated frames fit the `cacheLen`-position cache behind the voice; short whole sentences are
    // joined up to min(preferredMaxTokens, maxTokens) raw tokens. A single word is always taken whole,
    // whatever it costs, so no text is ever dropped.
    static std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                        std::int64_t maxTokens, std::optional<std::int64_t> preferredMaxTokens,
                                                        std::optional<std::int64_t> voiceCachePosition,
                                                        PocketTtsLanguage language, std::int64_t cacheLen);
    static std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const TokenCounter& countTokens,
                                                        std::int64_t maxTokens, std::optional<std::int64_t> preferredMaxTokens,
                                                        std::optional<std::int64_t> voiceCachePosition,
                                                        PocketTtsLanguage language, std::int64_t cacheLen);
    // Trimmed, typographic quotes made plain (and for french24L guillemets and no-break spaces), every
    // run of whitespace one blank.
    static std::string cleanText(std::string_view text, PocketTtsLanguage language);
    // The cleaned text; unless mid-sentence: trailing , ; : — – - removed, a capital first letter and a
    // final full stop, and for at most four words eight leading blanks with framesAfterEos 3.
    static NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);
    // Sentences ending at . ! ? (a run of them ends at its last mark), except a full stop after an
    // abbreviation or a single capital, or before a number; each trimmed, blank ones dropped.
    static std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
    // The sentence cut after , ; : — (not a comma between numbers), after spaced dashes and ellipses, and
    // around bracketed clauses that stand apart.
    static std::vector<ClausePart> clauseParts(std::string_view sentence);
    // The sentence's clauses packed greedily into pieces that fit; a clause too long alone is cut at words.
    static std::vector<std::string> splitOversizedSentence(std::string_view sentence, const TokenCounter& countTokens,
                                                           std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                                           PocketTtsLanguage language, std::int64_t cacheLen);
    // The clause cut into the fewest runs of words that fit, with their token counts balanced.
    static std::vector<std::string> splitAtWordBoundaries(std::string_view clause, const TokenCounter& countTokens,
                                                          std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                                          PocketTtsLanguage language, std::int64_t cacheLen);
    // max(1, ceil((whitespace-separated words x 0.5 + 2) x 12.5)): the frames a text is expected to take.
    static std::int64_t estimateRequiredCacheFrames(std::string_view text);
    // min(requested, cacheLen - voiceCachePosition - 1). Throws PocketTTSError.processingFailed when
    // requested < 1, the position is negative, or no position is left after the voice.
    static std::int64_t effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition, std::int64_t cacheLen);
    // The cache position after the voice: its snapshot's largest layer offset (cacheSeqLen without
    // layers), else promptLength + 1 for a prompt, else 0.
    static std::int64_t voiceCachePosition(const PocketTtsVoiceData& voiceData);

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
