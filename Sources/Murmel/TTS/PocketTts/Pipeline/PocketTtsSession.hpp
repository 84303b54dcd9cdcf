#pragma once
// An incremental PocketTts session: text arrives piece by piece (enqueue), one generation thread speaks
// the pieces in order and hands out every frame as soon as it is decoded (frames). Each piece is trimmed,
// chunked to fit the 512-position cache behind the voice, and every chunk starts from the voice-only
// cache; the noise generator and the Mimi decoder's state run on across chunks and pieces, so the audio
// is one continuous stream. Two model paths: the explicit cache passed in and out of every model call,
// or the state engine of the aneState placement (one stateful model keeps the cache, restored from the
// voice's half-precision snapshot per chunk).
//
// Make it with std::make_shared (start() needs a shared owner), call start(), then enqueue() while
// reading frames(), and end with finish() (speak what is queued, then end) or cancel() (stop now).
// Stopping to read frames (cancel on the stream) cancels the session too. Destroying the session
// cancels it and waits for its thread; destroyed on that thread (by a reader there), it leaves the
// thread to end on its own after the step in progress.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/UpdateStream.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsGenerationThread.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsStateEngine.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <any>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace murmel {

class PocketTtsSession : public std::enable_shared_from_this<PocketTtsSession> {
public:
    using Model = std::shared_ptr<const platform::MLModel>;
    using AudioFrame = PocketTtsSynthesizer::AudioFrame;

    // The explicit-cache path. `voiceKVSnapshot` is the cache after the voice (copied for every chunk,
    // never changed); its first position counter gives the voice's cache position. A missing model or
    // key set is reported by the first chunk ("PocketTTS session misconfigured: IO models missing").
    // Throws the budget errors of effectiveMaxTokensPerChunk, and PocketTTSError.processingFailed when
    // the snapshot has no usable position or the constants no tokenizer.
    PocketTtsSession(PocketTtsSynthesizer::KVCacheState voiceKVSnapshot, PocketTtsSynthesizer::MimiState mimiState,
                     std::shared_ptr<const PocketTtsConstantsBundle> constants, Model condModel, Model condPrefillModel, bool useCondPrefill,
                     Model stepModel, Model flowModel, Model mimiModel, std::optional<PocketTtsLayerKeys> condLayerKeys,
                     std::optional<PocketTtsLayerKeys> condPrefillLayerKeys, std::optional<PocketTtsLayerKeys> flowlmLayerKeys,
                     PocketTtsMimiKeys mimiKeys, PocketTtsSynthesizer::Array bosEmb, float temperature, std::uint64_t seed,
                     PocketTtsLanguage language, std::int64_t maxTokensPerChunk);
    // The state-engine path. The voice is prepared on the session's engine by the first chunk: from its
    // cache snapshot, or by prefilling "bos_before_voice" and its prompt rows. `transformerLayers` is the
    // stateful model's layer count (absent: the pack's). Throws as the other initialiser.
    PocketTtsSession(PocketTtsStateModels stateModels, PocketTtsVoiceData voiceData, PocketTtsSynthesizer::MimiState mimiState,
                     std::shared_ptr<const PocketTtsConstantsBundle> constants, Model mimiModel, PocketTtsMimiKeys mimiKeys,
                     PocketTtsSynthesizer::Array bosEmb, float temperature, std::uint64_t seed, PocketTtsLanguage language,
                     std::int64_t maxTokensPerChunk, std::optional<int> transformerLayers = std::nullopt);
    ~PocketTtsSession();
    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;

    // Starts the generation thread, which waits for text; a second call leaves the running one as it is.
    void start();
    // The frames (utteranceIndex set): they end normally after finish() or cancel(), or with the first
    // chunk's error (later text is then ignored). One reader at a time.
    UpdateStream<AudioFrame>& frames() noexcept { return generation_->frames_.stream; }
    // Queues a text; text queued after finish(), cancel() or a failure is dropped.
    void enqueue(std::string text);
    // Ends the input: the queued text is still spoken, then the frames end.
    void finish();
    // Stops at the loop's next check (before a text, before a chunk's frames, after every frame), ends
    // the input and returns once the generation thread has ended; a model call in progress completes
    // first. The frames end without an error.
    void cancel();

    // The cache positions the voice takes and the effective token budget of a chunk.
    std::int64_t voiceCachePosition() const noexcept { return generation_->voiceCachePosition_; }
    std::int64_t maxTokensPerChunk() const noexcept { return generation_->maxTokensPerChunk_; }

private:
    void initializeCommon(std::uint64_t seed, std::int64_t requestedMaxTokens);

    // Runs the stop of cancel() when the frames' reader goes away; holds the session weakly.
    struct TerminationSlot {
        std::mutex mutex;
        std::weak_ptr<PocketTtsSession> session;
    };

    template <class T>
    struct Channel {
        UpdateStream<T> stream;
        typename UpdateStream<T>::Continuation continuation;
    };
    static Channel<AudioFrame> makeFrameChannel(const std::shared_ptr<TerminationSlot>& slot);
    static Channel<std::string> makeTextChannel();

    // Everything the generation thread touches, which it holds by shared ownership: the last reference to
    // the session may be let go on that thread, and the thread then runs on to its next cancellation check
    // on this, not on the destroyed session.
    struct Generation {
        explicit Generation(Channel<AudioFrame> frames) : frames_(std::move(frames)) {}

        void generateLoop();
        void generateChunk(const std::string& text, bool isMidSentence, std::int64_t chunkIndex, std::int64_t chunkCount,
                           std::int64_t utteranceIndex);
        void generateChunkStateful(const std::string& text, bool isMidSentence, std::int64_t chunkIndex, std::int64_t chunkCount,
                                   std::int64_t utteranceIndex);
        PocketTtsStateEngine& stateEngine();
        const PocketTtsStateEngine::Fp16Snapshot& stateVoiceFp16Snapshot(PocketTtsStateEngine& engine);
        void emit(std::vector<float> samples, std::int64_t frameIndex, std::int64_t chunkIndex, std::int64_t chunkCount,
                  std::int64_t utteranceIndex);

        AppLogger logger_{"PocketTtsSession"};
        Channel<AudioFrame> frames_;
        Channel<std::string> text_ = makeTextChannel();
        platform::CancellationToken cancellation_;

        Model condModel_, condPrefillModel_;
        bool useCondPrefill_ = false;
        Model stepModel_, flowModel_, mimiModel_;
        std::optional<PocketTtsLayerKeys> condLayerKeys_, condPrefillLayerKeys_, flowlmLayerKeys_;
        PocketTtsMimiKeys mimiKeys_;
        std::optional<PocketTtsSynthesizer::KVCacheState> voiceKVSnapshot_;
        std::shared_ptr<const PocketTtsConstantsBundle> constants_;  // shared with the store, never changed
        PocketTtsSynthesizer::Array bosEmb_;
        float temperature_ = 0;
        PocketTtsLanguage language_ = PocketTtsLanguage::english;
        std::int64_t maxTokensPerChunk_ = 0;
        std::int64_t voiceCachePosition_ = 0;
        PocketTtsSynthesizer::MimiState mimiState_;
        SeededRNG rng_{0};
        std::optional<PocketTtsStateModels> stateModels_;
        std::optional<PocketTtsVoiceData> stateVoiceData_;
        int stateLayers_ = 0;
        std::unique_ptr<PocketTtsStateEngine> stateEngineRef_;
        std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshotRef_;
    };

    std::shared_ptr<TerminationSlot> termination_ = std::make_shared<TerminationSlot>();
    std::shared_ptr<Generation> generation_;
    // Last, so it is destroyed first: it waits for the thread, or detaches it when destroyed on it.
    PocketTtsGenerationThread generationTask_;
};

}  // namespace murmel
