#pragma once
// The multilingual live recogniser over the prompt-conditioned, cache-aware Nemotron streaming transducer:
// 16 kHz samples are cut into fixed chunks; each chunk's mel frames (the previous chunk's last frames in
// front) go through the encoder with the carried caches and the language's prompt id, and the greedy
// transducer continues from the previous chunk's state through whichever decoder arrangement the model
// folder holds (separate decoder and joint, three fused variants, or speculative blank decoding over
// windows of frames with a batched joint). The encoder of the next chunk runs on a helper thread while
// the current chunk decodes. Language tags emitted by the model give the detected language; a custom
// vocabulary biases the token choice; loud spans that decoded to nothing are decoded once more from a
// fresh state and their words merged in.
//
// Calls are serialised: one mutex for the operations that decode or change models and settings, held
// across their model calls, and a short-held one for what appendAudio, the readers and the callback
// setter touch. A chunk is atomic: when any part of it fails, the streaming state, the token history
// and the counters of the stream are put back as the chunk found them, so a retry decodes it once.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "Murmel/ASR/Streaming/Multilingual/NemotronMultilingualStreamingConfig.hpp"
#include "Murmel/ASR/Streaming/Multilingual/NemotronMultilingualTokenizer.hpp"
#include "Murmel/ASR/Streaming/Multilingual/NemotronVocabularyBias.hpp"
#include "Murmel/ASR/Streaming/Multilingual/SharedNemotronMultilingualModels.hpp"
#include "Murmel/ASR/Streaming/NemotronStreamingConfig.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/Shared/TokenTiming.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"
#include "Platform/ML/MLPredictionOptions.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace murmel {

class StreamingNemotronMultilingualAsrManager {
public:
    using PartialCallback = std::function<void(const std::string&)>;

    // The process-wide switches, each read once from the environment at first use.
    struct Settings {
        float vadRmsThreshold = 0;        // MURMEL_VAD_RMS_THRESHOLD: 0 < v < 1, else 0 (energy gate off)
        std::int64_t vadHangoverChunks = 2;  // MURMEL_VAD_HANGOVER_CHUNKS: an integer ≥ 1, else 2
        float rescueRmsThreshold = 0.0025f;  // MURMEL_RESCUE_RMS_THRESHOLD: any float; ≤ 0 turns the rescue off
        bool blankRescueEnabled = true;   // MURMEL_DISABLE_BLANK_RESCUE absent, "0", "false" or "no"
        bool biasLogEnabled = false;      // MURMEL_BIAS_LOG present, not "", "0" or "false" (any case)

        // The values the environment gives now.
        static Settings fromEnvironment();
        // The rescue runs: enabled and its threshold above 0.
        bool rescueActive() const { return blankRescueEnabled && rescueRmsThreshold > 0; }
    };
    // fromEnvironment() at the first call; fixed for the life of the process.
    static const Settings& processSettings();
    static float vadRmsThreshold() { return processSettings().vadRmsThreshold; }
    static std::int64_t vadHangoverChunks() { return processSettings().vadHangoverChunks; }
    static float rescueRmsThreshold() { return processSettings().rescueRmsThreshold; }
    static bool blankRescueEnabled() { return processSettings().blankRescueEnabled; }

    struct TextWithTimings {
        std::string text;
        std::vector<TokenTiming> timings;
    };
    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
        bool operator==(const DecodeStats&) const = default;
    };
    struct EncoderRun {
        std::shared_ptr<platform::MLMultiArray> encoded, encoderProj, cacheChannel, cacheTime, cacheLen, newMelCache;
    };
    // An open blank span, as partial publication sees it.
    struct OpenSpan {
        std::int64_t startFrame = 0, lastSpeechFrame = 0, preRollFrames = 0;
        bool overflowed = false;
    };
    using Predictor = std::function<std::shared_ptr<platform::MLFeatureProvider>(
        const platform::MLModel&, const platform::MLFeatureProvider&)>;

    // Loads nothing. Without a configuration: all compute units, low-precision GPU accumulation allowed.
    explicit StreamingNemotronMultilingualAsrManager(std::optional<platform::MLModelConfiguration> configuration = std::nullopt);
    virtual ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    // ---- loading
    // Reads "metadata.json" (required), the encoder, every decoder arrangement the folder holds, the
    // batched joint and "tokenizer.json", then resets the stream, prepares output buffers, warms the
    // models up and applies the language set earlier. Every model, option and buffer of an earlier load
    // is dropped first, so a folder never decodes with another folder's models. Throws
    // ASRError::processingFailed for a missing metadata file or model, or an unusable geometry, and the
    // readers' and loaders' errors; the manager is then not loaded.
    void loadModels(const std::filesystem::path& from);
    // Adopts models loaded once for several managers; builds only this stream's state. No warm-up.
    void loadFromShared(const SharedNemotronMultilingualModels& shared);
    // Loads a variant folder's models once, for several managers. Without a configuration: CPU and
    // Neural Engine, low-precision GPU accumulation allowed. Throws as loadModels, and when the folder has
    // no decode path or a batched joint without the bare decoder and joint.
    static SharedNemotronMultilingualModels preloadShared(const std::filesystem::path& from,
                                                          std::optional<platform::MLModelConfiguration> configuration = std::nullopt);

    // ---- variants
    // "latin" for codes starting (case-insensitively) with en, es, fr, it, pt or de; else "multilingual".
    static std::string languageDirectory(const std::string& languageCode);
    // The variant folder root/"nemotron-multilingual"/group/<chunkMs>ms, downloaded (compiled models only)
    // unless a completed download is there; an interrupted earlier download is completed, and a cached
    // tokenizer with a duplicate blank entry is fetched again. Throws the hub's and file system's errors,
    // also when the tokenizer repair fails.
    static std::filesystem::path downloadVariant(const std::string& languageCode, std::int64_t chunkMs,
                                                 const std::optional<std::filesystem::path>& to = std::nullopt,
                                                 ProgressHandler progressHandler = {});
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        const std::string& languageCode, std::int64_t chunkMs, const std::optional<std::filesystem::path>& to = std::nullopt,
        std::optional<platform::MLModelConfiguration> configuration = std::nullopt, ProgressHandler progressHandler = {});
    // True when the tokenizer maps a numeric key other than the configuration's blank id to "<blank>".
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath);
    // The marker a completed variant download leaves in the variant folder.
    static constexpr const char* completionMarker = ".murmel-variant-complete";

    // ---- settings
    void setPartialCallback(PartialCallback callback);
    // Prompt id and language code from the code (nothing: "auto", the default prompt); seeds the forced
    // prefix when it is on. Never fails: a seeding failure is logged.
    void setLanguage(const std::optional<std::string>& languageCode);
    void setForcedPrefix(bool on);
    bool forcedPrefixEnabled() const;
    void setPromptId(std::int32_t id);
    std::int32_t promptId() const;
    std::optional<std::string> currentLanguageCode() const;
    // Stores the terms and rebuilds the bias (an empty list removes it).
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
    bool hasVocabularyBias() const;

    // ---- audio
    // Converts to 16 kHz mono and buffers; decodes nothing. Throws the conversion error (nothing kept).
    void appendAudio(const platform::AVAudioPCMBuffer& buffer);
    std::string process(const platform::AVAudioPCMBuffer& buffer);
    // Throws ASRError::notInitialized (keeping nothing) before a load; otherwise buffers the samples and
    // decodes every whole chunk pending, the following whole chunk as look-ahead. A failed chunk stays
    // pending. Returns "".
    std::string process(std::span<const float> samples);
    // Decodes every whole chunk pending, then the zero-padded tail, and returns the text since the last
    // finish; the stream goes on. Throws ASRError::notInitialized before a load (tokenizer included).
    std::string finish();
    TextWithTimings finishWithTokenTimings();
    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings() const;
    std::optional<std::string> detectedLanguage() const;
    DecodeStats lastDecodeStats() const;
    // Clears the utterance and the streaming state; keeps models and settings. Never fails.
    void reset();
    // reset(), then releases the models, tokenizer and streaming arrays. Never fails.
    void cleanup();

    // First character upper-cased and a final "." (or "。" for zh and ja) unless one of . ! ? 。 ！ ？ …
    // ends it; blank text comes back unchanged.
    static std::string tidyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);

    // ---- readers
    NemotronMultilingualStreamingConfig config() const;
    platform::MLModelConfiguration mlConfiguration() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool on);
    std::int64_t jointNoEncProjBatchedK() const;
    std::uint64_t prepNanos() const { return prepNanos_; }
    std::uint64_t encNanos() const { return encNanos_; }
    std::uint64_t decNanos() const { return decNanos_; }
    std::int64_t chunkCount() const { return chunkCount_; }
    std::int64_t vadSkipCount() const { return vadSkipCount_; }
    std::int64_t specWindowsTotal() const { return specWindowsTotal_; }
    std::int64_t specWindowsAllBlank() const { return specWindowsAllBlank_; }
    std::int64_t specWindowsHitNonBlank() const { return specWindowsHitNonBlank_; }
    std::int64_t detectedBlankSpanCount() const { return detectedBlankSpanCount_; }
    std::int64_t blankRescueCount() const { return blankRescueCount_; }
    std::int64_t processedChunks() const { return processedChunks_; }
    std::int64_t absoluteFrameBase() const { return absoluteFrameBase_; }

    // ---- array operations of the chunk pipeline (static; they touch no recogniser)
    // The encoder's mel input [1, N, M]: the cache's frames from position 0, the chunk's first
    // min(M − P, T) frames from position P, zeros elsewhere. Throws ASRError::processingFailed when the
    // cache or chunk has another band count or M < P.
    static std::shared_ptr<platform::MLMultiArray> prependMelCachePure(const std::shared_ptr<platform::MLMultiArray>& melCache,
                                                                       const platform::MLMultiArray& chunkMel,
                                                                       std::int64_t totalMelFrames, std::int64_t melFeatures,
                                                                       std::int64_t preEncodeCache);
    // The chunk mel's last min(T, P) frames, [1, N, c].
    static std::shared_ptr<platform::MLMultiArray> extractMelCachePure(const platform::MLMultiArray& chunkMel,
                                                                       std::int64_t melFeatures, std::int64_t preEncodeCache);
    // Mel and stateless encoder of one chunk with the given caches and prompt; nothing when the energy
    // gate (`vadRmsThreshold` > 0) holds the chunk back or a required output is missing. Never changes
    // its arguments.
    static std::optional<EncoderRun> runPrepAndEncoderPure(std::span<const float> samples,
                                                           const std::shared_ptr<platform::MLMultiArray>& melCacheForPrepend,
                                                           const std::shared_ptr<platform::MLMultiArray>& cacheChannel,
                                                           const std::shared_ptr<platform::MLMultiArray>& cacheTime,
                                                           const std::shared_ptr<platform::MLMultiArray>& cacheLen,
                                                           std::int32_t promptId, std::int64_t totalMelFrames,
                                                           std::int64_t melFeatures, std::int64_t preEncodeCache,
                                                           const NemotronMelExtractor& melExtractor,
                                                           const platform::MLModel& encoder, float vadRmsThreshold,
                                                           const Predictor& predict);
    // Frame t of "encoded" [1, D, T] as [1, D, 1], and into a buffer of at least D floats. Both throw
    // ASRError::processingFailed for a frame outside the array or a buffer too small.
    static std::shared_ptr<platform::MLMultiArray> extractEncoderStep(const platform::MLMultiArray& encoded, std::int64_t timeIndex);
    static void fillEncoderStep(platform::MLMultiArray& into, const platform::MLMultiArray& encoded, std::int64_t timeIndex);
    // Row t of "encoder_proj" [1, T, J] as [1, 1, J], and into a buffer of at least J floats.
    static std::shared_ptr<platform::MLMultiArray> extractEncoderProjStep(const platform::MLMultiArray& encoderProj, std::int64_t timeIndex);
    static void fillEncoderProjStep(platform::MLMultiArray& into, const platform::MLMultiArray& encoderProj, std::int64_t timeIndex);
    // The position of the largest element (the first among equals); any element type.
    static std::int64_t findMaxIndex(const platform::MLMultiArray& values);
    // Element [0, i, 0] of a decoder output [1, H, U] as [1, H, 1].
    static std::shared_ptr<platform::MLMultiArray> sliceDecoderOutput(const platform::MLMultiArray& decoderOut);
    // Output backings for every fixed-shape multi-array output that is not fed back as state; nothing
    // when there is none.
    static std::optional<platform::MLPredictionOptions> makePredictionOptions(const platform::MLModel* model);
    // A configuration with only the compute units the variable names (CPU, CPU_ONLY, CPU_AND_GPU,
    // CPU_AND_NE, ALL, any case); `base` when it is unset or unknown (logged).
    static platform::MLModelConfiguration computeUnitOverride(const std::string& name,
                                                              const platform::MLModelConfiguration& base,
                                                              const AppLogger& logger);

    // ---- blank-span rescue helpers (static)
    static bool containsLexicalContent(const std::string& text);
    static std::vector<std::int64_t> partialPublicationTokenIds(const std::vector<std::int64_t>& liveIds,
                                                                const std::vector<TokenTiming>& liveTimings,
                                                                const std::set<std::int64_t>& langTagTokenIds,
                                                                const std::optional<OpenSpan>& openSpan,
                                                                std::int64_t nextSpanStartFrame);
    static std::pair<std::vector<std::int64_t>, std::vector<TokenTiming>> mergeRescuedTokens(
        const std::vector<std::int64_t>& liveIds, const std::vector<TokenTiming>& liveTimings,
        const std::vector<std::int64_t>& rescuedIds, const std::vector<TokenTiming>& rescuedTimings,
        const std::set<std::int64_t>& langTagTokenIds, double spanStartSec);

protected:
    // Every model prediction of the recogniser runs here (a seam for tests); the prefetch thread calls it
    // too, so an override must be thread-safe.
    virtual std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model,
                                                                 const platform::MLFeatureProvider& input,
                                                                 const platform::MLPredictionOptions& options,
                                                                 platform::MLState* state);
    // Replaces the process-wide switches for this manager (tests choose the gate and the rescue).
    void useSettings(const Settings& settings);

private:
    using Lock = std::unique_lock<std::mutex>;
    using Array = std::shared_ptr<platform::MLMultiArray>;
    using Model = std::shared_ptr<platform::MLModel>;

    // What a chunk carries to the next one; a failed chunk puts it back.
    struct StreamState {
        Array cacheChannel, cacheTime, cacheLen, melCache, hState, cState;
        std::shared_ptr<platform::MLState> encoderState;
        std::int32_t lastToken = 0;
        Array prefetchedMel, prefetchedEncoded, prefetchedEncoderProj, prefetchedCacheChannel, prefetchedCacheTime,
            prefetchedCacheLen;
    };
    struct RescueState {
        std::int64_t frameCursor = 0;
        bool spanOpen = false;
        std::int64_t spanStartFrame = 0, spanLastSpeechFrame = 0, spanSpeechWindows = 0, spanPreRollFrames = 0,
                     silentWindowRun = 0;
        std::vector<float> spanAudio;
        bool spanOverflowed = false;
        std::vector<float> preRollTail;
    };
    // Everything a failed chunk restores.
    struct Snapshot {
        StreamState stream;
        RescueState rescue;
        std::int64_t absoluteFrameBase = 0, processedChunks = 0, vadConsecutiveLowChunks = 0;
        std::vector<std::int64_t> ids;
        std::vector<TokenTiming> timings;
        std::optional<std::string> firstDetectedLanguage;
        std::optional<NemotronVocabularyBias::MatchState> biasState;
        std::int64_t detectedBlankSpanCount = 0, blankRescueCount = 0;
    };
    struct DecoderState {
        Array h, c;
        std::int32_t token = 0;
    };
    struct ChunkModels;
    enum class StepPath { projected, argmax, fused, separate };
    struct StepResult {
        std::int64_t token = 0;
        Array h, c;
    };

public:
    struct StepMessages;

private:

    // loading (StreamingNemotronMultilingualLoading.cpp)
    void clearModelsLocked();
    void adoptModelsLocked(const SharedNemotronMultilingualModels& models, bool warmUp);
    void warmupModels();
    void resetStates();
    void rebuildVocabularyBias();
    void loadLogitsStepDecoderForVocabulary();
    void applyForcedPrefixIfNeeded();
    void applyStoredLanguageLocked();
    bool hasDecodePath() const;

    // chunk pipeline (StreamingNemotronMultilingualChunkPipeline.cpp)
    void processChunk(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples);
    void decodeFrames(const ChunkModels& models, const platform::MLMultiArray& encoded, const Array& encoderProj,
                      std::int64_t numEncoderFrames, DecoderState& state, std::vector<std::int64_t>& newTokens);
    void runSpeculativeBlankDecodeV2(const ChunkModels& models, const platform::MLMultiArray& encoded,
                                     const platform::MLMultiArray& encoderProj, std::int64_t numEncoderFrames,
                                     DecoderState& state, std::vector<std::int64_t>& newTokens);
    StepResult runDecoderStep(const ChunkModels& models, StepPath path, const DecoderState& state, const Array& step,
                              const Array& projected, bool freshTokenArrays, const StepMessages& messages);
    Array encoderStep(const platform::MLMultiArray& encoded, std::int64_t frame);
    Array projectedStep(const platform::MLMultiArray& encoderProj, std::int64_t frame);
    void drainFrame(const ChunkModels& models, const platform::MLMultiArray& encoded, const platform::MLMultiArray& encoderProj,
                    std::int64_t frame, DecoderState& state, std::vector<std::int64_t>& newTokens);
    void emitToken(std::int64_t token, std::int64_t frameInChunk, DecoderState& state, const Array& h, const Array& c,
                   std::vector<std::int64_t>& newTokens);
    void appendTokenTiming(std::int64_t token, std::int64_t frameInChunk);
    static std::optional<std::string> tokenizerPiece(std::int64_t id, const NemotronMultilingualTokenizer& tokenizer);
    std::int64_t selectToken(const platform::MLMultiArray& logits);
    void traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const;

    // intake, rescue and publication (StreamingNemotronMultilingualRescue.cpp and the main file)
    void processChunkTracked(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples);
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);
    void closeSpanAndMaybeRescue();
    void rescueDecode(std::vector<float> span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    void resetStatesForRescue();
    void resetRescueState();
    void publishPartialTranscript(bool isFinal);
    Snapshot takeSnapshot() const;
    void restoreSnapshot(Snapshot snapshot);
    void runChunkLoop(bool finishing);
    bool readyForProcessing() const;

    AppLogger logger_{"NemotronMultilingualStreaming"};
    AudioConverter audioConverter_{16000.0, false};
    Settings settings_;

    mutable std::mutex operationMutex_;
    // Operation state: written and read with operationMutex_ held.
    std::optional<NemotronMelExtractor> melExtractor_, prefetchMelExtractor_;
    Model encoder_, decoder_, joint_, decoderJoint_, decoderJointArgmax_, decoderJointNoEncProj_, jointNoEncProjBatched_;
    std::optional<platform::MLPredictionOptions> encoderPredictionOptions_, decoderPredictionOptions_,
        jointPredictionOptions_, decoderJointPredictionOptions_, decoderJointArgmaxPredictionOptions_,
        decoderJointNoEncProjPredictionOptions_, jointNoEncProjBatchedPredictionOptions_;
    bool encoderIsStateful_ = false;
    Array encoderStepBuf_, encoderProjStepBuf_, encProjBatchReusable_, tokenInputBuf_, tokenLenBuf_;
    std::optional<std::filesystem::path> modelDirectory_;
    StreamState stream_;
    RescueState rescue_;
    bool inBlankRescue_ = false;
    std::int64_t partialPublicationSuppressionDepth_ = 0;
    std::optional<std::string> lastDeliveredPartialText_;
    std::int64_t vadConsecutiveLowChunks_ = 0;
    std::vector<CustomVocabularyTerm> vocabularyTerms_;
    std::unique_ptr<NemotronVocabularyBias> vocabularyBias_;

    // Shared state: written with both mutexes held (appendAudio, the callback setter: stateMutex_ only),
    // read with either.
    mutable std::mutex stateMutex_;
    NemotronMultilingualStreamingConfig config_;
    platform::MLModelConfiguration mlConfiguration_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    std::vector<float> audioBuffer_;
    std::size_t audioBufferOffset_ = 0;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<std::string> firstDetectedLanguage_;
    DecodeStats lastFinish_;
    PartialCallback partialCallback_;
    std::int32_t currentPromptId_ = 0;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    bool appendTerminalPunctuation_ = false;
    std::int64_t jointNoEncProjBatchedK_ = 8;

    std::atomic<std::uint64_t> prepNanos_{0}, encNanos_{0}, decNanos_{0};
    std::atomic<std::int64_t> chunkCount_{0}, vadSkipCount_{0}, specWindowsTotal_{0}, specWindowsAllBlank_{0},
        specWindowsHitNonBlank_{0}, detectedBlankSpanCount_{0}, blankRescueCount_{0}, processedChunks_{0},
        absoluteFrameBase_{0};
};

}  // namespace murmel
