#pragma once
// A live recogniser over the batch TDT models: audio buffers are queued, converted to 16 kHz mono by
// the recognition task (a thread of the manager) and decoded in overlapping windows (each window a
// centre of new audio with left and right context), carrying one decoder state from window to window.
// The running transcript is kept as confirmed text, which no longer changes, and volatile text, which
// later windows may extend or take back. One text update per decoded window goes to the current
// consumer; token-level updates with a checked lineage go to at most one subscriber.
//
// One mutex guards the state; it is released while a window decodes (and while the vocabulary rescorer
// runs), so streamAudio, the transcript reads, reset() and cancel() may run meanwhile. A window whose
// decode returns after a reset() belongs to the old stream and is discarded. Own the manager through a
// shared_ptr: the update streams' termination handlers reach it through a weak reference.
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/ASR/AsrModels.hpp"
#include "Murmel/ASR/Streaming/SlidingWindowAsrConfig.hpp"
#include "Murmel/ASR/Streaming/SlidingWindowAsrError.hpp"
#include "Murmel/ASR/Streaming/SlidingWindowTokenCursor.hpp"
#include "Murmel/ASR/Streaming/SlidingWindowTranscriptionUpdate.hpp"
#include "Murmel/Shared/UpdateStream.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/AudioSource.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
class AVAudioPCMBuffer;
}

namespace murmel {

class SlidingWindowAsrManager : public std::enable_shared_from_this<SlidingWindowAsrManager> {
public:
    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
    // Cancels the recognition task and waits for it. A subclass that overrides decodeWindow must call
    // cancel() in its own destructor.
    virtual ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    // Downloads (when missing) and loads model version v3, int8, into `to` (absent: the default
    // folder), then loadModels(models). Throws the loader's errors.
    void loadModels(const std::optional<std::filesystem::path>& to, ProgressHandler progressHandler = {});
    // Creates a batch recogniser with config().asrConfig() and gives it the set.
    void loadModels(const AsrModels& models);
    // Builds a vocabulary boosting session over the CTC models (`config` absent: the rescorer's preset)
    // and attaches it; windows that reach rescoring afterwards use it. Throws the session's errors
    // (CtcTokenizer::Error when a term needs the CTC tokenizer and it cannot be loaded), and then keeps
    // the earlier session.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt,
                                     VocabularyBoostingSession::Thresholds thresholds = {});
    // Attaches a ready-made session (nullptr detaches); windows that reach rescoring afterwards use it.
    void setVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session);
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting() const;

    // Validates the configuration (SlidingWindowAsrError invalidConfiguration), needs loaded models
    // (ASRError notInitialized), creates the decoder state, begins a job and starts the recognition task.
    // A task still consuming the input from an earlier call is cancelled and awaited first.
    void startStreaming(AudioSource source = AudioSource::microphone);
    // Queues a copy of the buffer for the recognition task; dropped once the input has ended.
    void streamAudio(const platform::AVAudioPCMBuffer& buffer);
    // The stream of text updates; a newer read replaces the consumer (the older stream gets no more).
    UpdateStream<SlidingWindowTranscriptionUpdate> transcriptionUpdates();
    // The token updates of the job; ends at once with multipleSubscribers after any earlier subscriber,
    // or with unavailableJob after the first audio buffer or once the token stream was closed.
    UpdateStream<SlidingWindowTokenUpdate> tokenUpdates();
    // Ends the input, waits until the task has decoded every buffer and the remainder, and returns the
    // final text. Throws the last window's modelProcessingFailed when every window failed, or
    // invalidLineage when the closing token update is rejected.
    std::string finish();
    // Clears transcripts, audio, counters, tokens and decoder state; the stream restarts at position 0
    // with the audio queued after this call. Ends the job's token stream with a cancellation error.
    void reset();
    // Stops the task without decoding what is left; ends both update streams.
    void cancel();
    // cancel(), then releases the batch recogniser.
    void cleanup();
    // Waits until the recognition task has taken and processed every buffer queued so far (returns at
    // once without a running task): the counterpart of processing the buffered audio.
    void waitForQueuedAudio();

    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    const SlidingWindowAsrConfig& config() const { return config_; }
    std::int64_t processedChunks() const;
    std::int64_t failedWindowCount() const;

    // Transcript assembly helpers (pure).
    static std::string appendingVolatile(const std::string& a, const std::string& b);
    static std::vector<std::int64_t> applyGlobalFrameOffset(std::vector<std::int64_t> frames, std::int64_t windowStartSample);
    // The window text's first fragment glued onto `previous`; returns (previous, rest).
    static std::pair<std::string, std::string> joiningMidWordStart(const std::string& previous, const std::string& windowText,
                                                                   const std::string& rawWindowText,
                                                                   const std::string& previousRawWord);
    static std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                                       const std::vector<RescoringResult>& replacements);
    // Withdraws re-decoded text from the end of volatile, else confirmed text; candidates in order.
    // Returns whether one applied.
    static bool withdraw(std::string& volatileText, std::string& confirmedText, const std::vector<std::string>& candidates);

protected:
    // Decodes one window with the batch recogniser; the seam where tests observe or shape a window's
    // result. Runs without the manager's lock held.
    virtual AsrManager::ChunkResult decodeWindow(AsrManager& asr, const std::vector<float>& samples,
                                                 TdtDecoderState& decoderState, const std::vector<int>& previousTokens,
                                                 const std::vector<int>& previousTokenTimestamps, int globalFrameOffset,
                                                 bool isLastChunk, std::optional<Language> language, int stableTokenFloor,
                                                 const platform::CancellationToken& cancellation);

private:
    struct TaskControl {
        platform::CancellationToken cancellation;
        bool done = false;
    };
    using Lock = std::unique_lock<std::mutex>;

    void recognitionTask(std::shared_ptr<TaskControl> control);
    template <class Step>
    void runGuarded(Step&& step);
    void appendSamplesAndProcess(Lock& lock, const std::vector<float>& samples, const TaskControl& control);
    void flushRemaining(Lock& lock, const TaskControl& control);
    void processWindow(Lock& lock, const std::vector<float>& samples, std::int64_t windowStartSample, bool isLastChunk,
                       const TaskControl& control);
    void handleWindowFailureLocked(std::exception_ptr failure, const TaskControl& control);
    // The buffered samples of [start, end), in the recognition task's window buffer, which its next call
    // overwrites.
    const std::vector<float>& cutLocked(std::int64_t start, std::int64_t end);
    void trimLocked();
    void stopTask(Lock& lock);
    void waitForTaskLocked(Lock& lock);

    void failTokenStreamLocked(std::exception_ptr error);
    void publishTokenUpdateLocked(const std::vector<TokenTiming>& tokens, std::int64_t previous, std::int64_t retained,
                                  std::int64_t stable, SampleRange window, SampleRange center, bool isConfirmed);
    void clearTokenSubscriber(JobID id);
    void clearUpdateConsumer();
    void beginStreamingJobLocked();
    void attemptErrorRecoveryLocked(const std::exception_ptr& error);
    void resetDecoderForRecoveryLocked();
    void updateTranscriptionStateLocked(float confidence, const std::string& text, bool shouldConfirm);
    std::string joinMidWordWindowLocked(const std::string& windowText, const std::string& rawWindowText,
                                        const std::string& previousRawWord);
    double receivedSecondsLocked() const;

    AppLogger logger_{"SlidingWindowASR"};
    AudioConverter audioConverter_{16000.0, false};
    const SlidingWindowAsrConfig config_;

    mutable std::mutex mutex_;
    // Two conditions, so that the recognition task's progress through a backlog of buffers does not wake
    // a caller waiting for the end (finish) at every buffer, nor a buffer handed over wake that caller.
    std::condition_variable inputChanged_;  // input queued or ended, task cancelled: the task's wait
    std::condition_variable taskSettled_;   // input drained with the task idle, or the task done
    // A queued buffer. Audio already in the recognisers' format (16 kHz mono float) is queued as its
    // samples, which is the one copy the task would have made of it; anything else is kept for the task
    // to convert.
    struct QueuedAudio {
        std::shared_ptr<const platform::AVAudioPCMBuffer> buffer;
        std::vector<float> samples;
    };
    std::deque<QueuedAudio> input_;
    bool inputEnded_ = false;
    bool taskBusy_ = false;

    std::optional<UpdateStream<SlidingWindowTranscriptionUpdate>::Continuation> updateContinuation_;
    std::optional<UpdateStream<SlidingWindowTokenUpdate>::Continuation> tokenContinuation_;
    std::optional<JobID> tokenSubscriberID_;
    SlidingWindowTokenCursor tokenCursor_;
    std::int64_t publishedStableTokenCount_ = 0;
    bool tokenSubscriptionClosed_ = false;
    bool hasAcceptedAudio_ = false;
    bool hasStartedStreaming_ = false;
    std::shared_ptr<AsrManager> asrManager_;
    std::thread recognizerThread_;
    std::shared_ptr<TaskControl> recognizerTask_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    std::vector<int> accumulatedTokens_;
    std::vector<int> accumulatedTokenTimestamps_;
    std::optional<std::string> lastWindowRenderedLastWord_;
    std::vector<float> sampleBuffer_;
    // The window being decoded: a copy, as it outlives the lock. Only the recognition task uses it.
    std::vector<float> windowBuffer_;
    std::int64_t bufferStartIndex_ = 0;
    std::int64_t nextWindowCenterStart_ = 0;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    std::int64_t processedChunks_ = 0;
    std::int64_t failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting_;
    // Moves on at every reset(): a window decoded across it belongs to the old stream.
    std::uint64_t generation_ = 0;
};

}  // namespace murmel
