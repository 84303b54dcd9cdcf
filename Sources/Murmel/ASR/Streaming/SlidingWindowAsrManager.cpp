/*
 * Runs sliding-window recognition on a background thread. streamAudio queues each incoming buffer
 * under mutex_, and the thread started by startStreaming takes one buffer at a time. It converts
 * the buffer with the lock released, then hands the samples to appendSamplesAndProcess, and
 * flushes what remains once input ends. The queue, transcripts, token cursor, decoder state and
 * stream continuations are guarded by mutex_, and methods ending in Locked expect it held.
 * inputChanged_ wakes the thread for new input, end of input or cancellation. taskSettled_ wakes
 * waiters when the queue drains or the thread finishes. The token stream allows one subscriber,
 * and only before any audio is accepted.
 */
#include "Murmel/ASR/Streaming/SlidingWindowAsrManager.hpp"

#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcVocabularyBoostingSession.hpp"

#include "Murmel/ASR/TokenPostProcessing.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"

#include <cstring>

namespace murmel {
namespace {

// The caller's buffer is copied so it can be reused once streamAudio returns. Capacity is at least
// one frame even for an empty buffer, and a failed allocation is reported as bufferOverflow.
std::shared_ptr<const platform::AVAudioPCMBuffer> copyOf(const platform::AVAudioPCMBuffer& buffer) {
    auto copy = platform::AVAudioPCMBuffer::make(buffer.format(), std::max<std::uint32_t>(buffer.frameLength(), 1));
    if (!copy) throw SlidingWindowAsrError::bufferOverflow();
    // Bytes are copied per audio buffer. For example, 1024 frames at 4 bytes per frame copies 4096
    // bytes into each.
    const std::size_t bytes = std::size_t{buffer.frameLength()} * buffer.bytesPerFrameInBuffer();
    for (std::size_t run = 0; run < buffer.audioBufferCount(); ++run) {
        if (bytes > 0) std::memcpy(copy->audioBufferData(run), buffer.audioBufferData(run), bytes);
    }
    copy->setFrameLength(buffer.frameLength());
    return copy;
}

// Rethrows the error to tell whether it is a CancellationError.
bool managerIsCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config) : config_(std::move(config)) {
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + shortestDecimal(config_.chunkSeconds) +
                 "s left=" + shortestDecimal(config_.leftContextSeconds) + "s right=" +
                 shortestDecimal(config_.rightContextSeconds) + "s");
}

// Input is ended and the task cancelled under the lock. The thread is then joined with the lock
// released, because the task needs mutex_ to leave its loop.
SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    Lock lock(mutex_);
    inputEnded_ = true;
    if (recognizerTask_) recognizerTask_->cancellation.cancel();
    inputChanged_.notify_all();
    std::thread thread = std::move(recognizerThread_);
    lock.unlock();
    if (thread.joinable()) thread.join();
}

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& to, ProgressHandler progressHandler) {
    logger_.info("Loading ASR models...");
    // Downloads, if needed, and loads the int8 v3 models, then uses the overload below.
    const auto models = AsrModels::downloadAndLoad(to, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                                   std::nullopt, std::move(progressHandler));
    loadModels(models);
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    // The manager is published under mutex_, but loading runs outside the lock so other callers
    // are not blocked meanwhile.
    auto asr = std::make_shared<AsrManager>(config_.asrConfig());
    {
        Lock lock(mutex_);
        asrManager_ = asr;
    }
    asr->loadModels(models);
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                                          const std::optional<VocabularyRescorer::Config>& config,
                                                          VocabularyBoostingSession::Thresholds thresholds) {
    auto session = std::make_shared<CtcVocabularyBoostingSession>(vocabulary, ctcModels, config, thresholds);
    {
        Lock lock(mutex_);
        vocabularyBoosting_ = std::move(session);
    }
    // More than 10 terms is logged as a large vocabulary.
    const std::size_t terms = vocabulary.terms.size();
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms (isLargeVocab: " +
                 (terms > 10 ? "true" : "false") + ")");
}

void SlidingWindowAsrManager::setVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session) {
    // A null session clears boosting; only a session with terms is logged.
    const std::size_t terms = session ? session->termCount() : 0;
    {
        Lock lock(mutex_);
        vocabularyBoosting_ = std::move(session);
    }
    if (terms > 0) {
        logger_.info("Vocabulary boosting configured with " + std::to_string(terms) +
                     " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
    }
}

std::shared_ptr<VocabularyBoostingSession> SlidingWindowAsrManager::vocabularyBoosting() const {
    Lock lock(mutex_);
    return vocabularyBoosting_;
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    // Validation runs before the lock is taken. The check below refuses to start when no models
    // were loaded.
    config_.validate();
    Lock lock(mutex_);
    if (!asrManager_) throw ASRError::notInitialized();
    logger_.info("Starting sliding-window ASR engine for source: " + std::string(toString(source)) + "...");
    // A restart fails the current token subscriber with unavailableJob and closes the
    // subscription.
    if (hasStartedStreaming_) {
        failTokenStreamLocked(std::make_exception_ptr(
            SlidingWindowTokenStreamError(SlidingWindowTokenStreamError::Code::unavailableJob)));
    }
    // One consumer of the input at a time: an earlier task still running is stopped first.
    stopTask(lock);
    hasStartedStreaming_ = true;
    audioSource_ = source;
    // Each stream starts from a fresh decoder state sized to the model's layer count.
    decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
    // The buffer holds at most the last window's left context and centre, the next centre and its right
    // context, and one arriving buffer (a second of audio is room for the usual ones): sized once, it is
    // not grown and copied again and again while the stream's first windows fill it.
    sampleBuffer_.reserve(static_cast<std::size_t>(config_.leftContextSamples() + 2 * config_.chunkSamples() +
                                                   config_.rightContextSamples() + 16000));
    // The window buffer is made ready here, with its pages, so that the stream's first window (whose
    // update a listener waits for) does not wait on faulting them in.
    windowBuffer_.assign(static_cast<std::size_t>(config_.windowSamples()), 0.0f);
    // Resets the token cursor, counters and accumulated tokens for the new stream.
    beginStreamingJobLocked();
    // Each thread gets its own TaskControl, so a stopped task's done and cancel flags cannot be
    // confused with the new one's.
    auto control = std::make_shared<TaskControl>();
    recognizerTask_ = control;
    recognizerThread_ = std::thread([this, control] { recognitionTask(control); });
    logger_.info("Sliding-window ASR engine started successfully");
}

// Cancels the task and waits for its done flag. The thread is then joined with the lock released,
// and the lock is retaken so the caller continues holding it.
void SlidingWindowAsrManager::stopTask(Lock& lock) {
    if (!recognizerTask_) return;
    auto control = recognizerTask_;
    control->cancellation.cancel();
    inputChanged_.notify_all();
    taskSettled_.wait(lock, [&] { return control->done; });
    std::thread thread = std::move(recognizerThread_);
    lock.unlock();
    if (thread.joinable()) thread.join();
    lock.lock();
}

void SlidingWindowAsrManager::beginStreamingJobLocked() {
    tokenCursor_ = SlidingWindowTokenCursor();
    publishedStableTokenCount_ = 0;
    failedWindowCount_ = 0;
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowRenderedLastWord_.reset();
    lastWindowError_.reset();
}

void SlidingWindowAsrManager::streamAudio(const platform::AVAudioPCMBuffer& buffer) {
    QueuedAudio queued;
    // Extraction or copying happens before the lock is taken, so the recognition thread is not
    // held up by it.
    if (audioConverter_.isTargetFormat(buffer.format())) {
        queued.samples = AudioConverter::extractFloatArray(buffer);
    } else {
        queued.buffer = copyOf(buffer);
    }
    Lock lock(mutex_);
    // Set even when input has ended, so any later tokenUpdates call is refused.
    hasAcceptedAudio_ = true;
    // Buffers that arrive after finish, cancel or destruction are dropped.
    if (inputEnded_) return;
    input_.push_back(std::move(queued));
    inputChanged_.notify_one();  // the one recognition task
}

UpdateStream<SlidingWindowTranscriptionUpdate> SlidingWindowAsrManager::transcriptionUpdates() {
    // The stream's end handler holds only a weak pointer, so it neither keeps the manager alive
    // nor touches one that is gone. Each call replaces the previous consumer.
    std::weak_ptr<SlidingWindowAsrManager> weak = weak_from_this();
    auto [stream, continuation] = UpdateStream<SlidingWindowTranscriptionUpdate>::make([weak] {
        if (auto manager = weak.lock()) manager->clearUpdateConsumer();
    });
    Lock lock(mutex_);
    updateContinuation_ = continuation;
    return std::move(stream);
}

void SlidingWindowAsrManager::clearUpdateConsumer() {
    Lock lock(mutex_);
    // Whichever consumer is current by now; one whose stream ended is of no use.
    if (updateContinuation_ && updateContinuation_->isEnded()) updateContinuation_.reset();
}

UpdateStream<SlidingWindowTokenUpdate> SlidingWindowAsrManager::tokenUpdates() {
    Lock lock(mutex_);
    using Code = SlidingWindowTokenStreamError::Code;
    // A refused subscriber still gets a stream, which fails at once: multipleSubscribers when one
    // exists, unavailableJob otherwise.
    if (tokenSubscriberID_ || tokenSubscriptionClosed_ || hasAcceptedAudio_) {
        auto [stream, continuation] = UpdateStream<SlidingWindowTokenUpdate>::make();
        continuation.fail(std::make_exception_ptr(
            SlidingWindowTokenStreamError(tokenSubscriberID_ ? Code::multipleSubscribers : Code::unavailableJob)));
        return std::move(stream);
    }
    // The id lets a stale stream's end handler clear only its own subscription, never a newer one.
    const JobID id = JobID::random();
    std::weak_ptr<SlidingWindowAsrManager> weak = weak_from_this();
    auto [stream, continuation] = UpdateStream<SlidingWindowTokenUpdate>::make([weak, id] {
        if (auto manager = weak.lock()) manager->clearTokenSubscriber(id);
    });
    tokenSubscriberID_ = id;
    tokenContinuation_ = continuation;
    return std::move(stream);
}

void SlidingWindowAsrManager::clearTokenSubscriber(JobID id) {
    Lock lock(mutex_);
    if (tokenSubscriberID_ && *tokenSubscriberID_ == id) {
        tokenContinuation_.reset();
        tokenSubscriptionClosed_ = true;
    }
}

void SlidingWindowAsrManager::failTokenStreamLocked(std::exception_ptr error) {
    // The subscription is marked closed even when there is no subscriber, so later tokenUpdates
    // calls are refused.
    tokenSubscriptionClosed_ = true;
    if (tokenContinuation_) tokenContinuation_->fail(std::move(error));
    tokenContinuation_.reset();
}

void SlidingWindowAsrManager::publishTokenUpdateLocked(const std::vector<TokenTiming>& tokens, std::int64_t previous,
                                                       std::int64_t retained, std::int64_t stable, SampleRange window,
                                                       SampleRange center, bool isConfirmed) {
    if (!tokenContinuation_) return;
    SlidingWindowTokenUpdate update;
    try {
        // This is a non-final update. A cursor error fails the token stream and is rethrown to the
        // window pipeline that called it.
        update = tokenCursor_.next(tokens, previous, retained, stable, window, center, false, isConfirmed);
    } catch (const SlidingWindowTokenStreamError&) {
        failTokenStreamLocked(std::current_exception());
        throw;
    }
    tokenContinuation_->yield(std::move(update));
}

template <class Step>
void SlidingWindowAsrManager::runGuarded(Step&& step) {
    // Window failures are handled inside the pipeline; anything else that escapes (an allocation
    // failure) must not end the process from the recognition thread.
    try {
        step();
    } catch (const std::exception& error) {
        logger_.error(std::string("Recognition task error: ") + error.what());
    } catch (...) {
        logger_.error("Recognition task error");
    }
}

// Each loop takes one queued buffer. Cancellation ends the loop at once, and an empty queue after
// end of input flushes the remaining audio and then ends it.
void SlidingWindowAsrManager::recognitionTask(std::shared_ptr<TaskControl> control) {
    logger_.info("Recognition task started, waiting for audio...");
    Lock lock(mutex_);
    for (;;) {
        inputChanged_.wait(lock, [&] { return !input_.empty() || inputEnded_ || control->cancellation.isCancelled(); });
        // Cancellation is checked before the queue, so queued audio is abandoned once the task is
        // cancelled.
        if (control->cancellation.isCancelled()) break;
        if (input_.empty()) {
            runGuarded([&] { flushRemaining(lock, *control); });
            if (!control->cancellation.isCancelled()) logger_.info("Recognition task completed");
            break;
        }
        auto queued = std::move(input_.front());
        input_.pop_front();
        // taskBusy_ keeps waitForQueuedAudio waiting while the buffer just taken is processed,
        // even though the queue already looks empty.
        taskBusy_ = true;
        // Conversion runs unlocked so that streamAudio can keep queueing meanwhile.
        lock.unlock();
        std::vector<float> samples;
        std::exception_ptr conversionFailure;
        try {
            samples = queued.buffer ? audioConverter_.resampleBuffer(*queued.buffer) : std::move(queued.samples);
        } catch (...) {
            conversionFailure = std::current_exception();
        }
        lock.lock();
        if (!conversionFailure) {
            runGuarded([&] { appendSamplesAndProcess(lock, samples, *control); });
        } else if (managerIsCancellation(conversionFailure) || control->cancellation.isCancelled()) {
            failTokenStreamLocked(std::make_exception_ptr(platform::CancellationError()));
            taskBusy_ = false;
            break;
        } else {
            // Any other conversion failure fails the token stream, is logged and goes through
            // recovery. The loop then continues with the next buffer.
            failTokenStreamLocked(conversionFailure);
            const auto wrapped = SlidingWindowAsrError::audioBufferProcessingFailed(conversionFailure);
            logger_.error(std::string("Audio buffer processing error: ") + wrapped.what());
            attemptErrorRecoveryLocked(std::make_exception_ptr(wrapped));
        }
        taskBusy_ = false;
        // Only a drained queue is what a waiter waits for; a backlog wakes nobody on every buffer.
        if (input_.empty()) taskSettled_.notify_all();
    }
    taskBusy_ = false;
    // done is set under the lock before waking waiters, so stopTask, finish and cancel see it as
    // soon as they wake.
    control->done = true;
    taskSettled_.notify_all();
}

void SlidingWindowAsrManager::waitForQueuedAudio() {
    Lock lock(mutex_);
    taskSettled_.wait(lock, [&] {
        // Also returns when there is no task or it has finished, so a caller never waits on a
        // thread that will not drain the queue.
        return !recognizerTask_ || recognizerTask_->done || (input_.empty() && !taskBusy_);
    });
}

void SlidingWindowAsrManager::waitForTaskLocked(Lock& lock) {
    if (!recognizerTask_) return;
    auto control = recognizerTask_;
    taskSettled_.wait(lock, [&] { return control->done; });
}

// Ends input and waits for the task, which flushes the remaining audio, before building the final
// text.
std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    Lock lock(mutex_);
    inputEnded_ = true;
    inputChanged_.notify_all();
    waitForTaskLocked(lock);

    // When no window succeeded, the last window error is thrown and sent to the token subscriber
    // instead of returning an empty transcript.
    if (processedChunks_ == 0 && lastWindowError_) {
        logger_.error("All " + std::to_string(failedWindowCount_) +
                      " window(s) failed to process; throwing last error instead of returning an empty transcript");
        const auto error = std::make_exception_ptr(*lastWindowError_);
        failTokenStreamLocked(error);
        std::rethrow_exception(error);
    }
    if (failedWindowCount_ > 0) {
        logger_.warning(std::to_string(failedWindowCount_) + " window(s) failed during streaming; transcript may be missing segments");
    }
    std::string text;
    // Without boosting, the text is rebuilt from every accumulated token. With boosting, or when
    // no tokens were accumulated, it is the confirmed transcript plus the volatile one.
    if (!vocabularyBoosting_ && !accumulatedTokens_.empty() && asrManager_) {
        text = asrManager_->convertTokensToText(accumulatedTokens_);
    } else {
        text = appendingVolatile(confirmedTranscript_, volatileTranscript_);
    }
    if (tokenContinuation_) {
        SlidingWindowTokenUpdate closing;
        try {
            // The closing update carries no new tokens, sets all three counts to the cursor's
            // count, keeps its last window and centre, and is marked final.
            closing = tokenCursor_.next({}, tokenCursor_.count(), tokenCursor_.count(), tokenCursor_.count(),
                                        tokenCursor_.window(), tokenCursor_.center(), true, false);
        } catch (const SlidingWindowTokenStreamError&) {
            failTokenStreamLocked(std::current_exception());
            throw;
        }
        tokenContinuation_->yield(std::move(closing));
        tokenContinuation_->finish();
        tokenContinuation_.reset();
    }
    tokenSubscriptionClosed_ = true;
    logger_.info("Final transcription: " + std::to_string(text.size()) + " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    Lock lock(mutex_);
    // Clears the transcripts, counters, sample buffer and decoder state, and ends any token stream
    // with CancellationError. The recognition thread is left running.
    ++generation_;
    failTokenStreamLocked(std::make_exception_ptr(platform::CancellationError()));
    volatileTranscript_.clear();
    confirmedTranscript_.clear();
    processedChunks_ = 0;
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    sampleBuffer_.clear();
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
    if (asrManager_) decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowRenderedLastWord_.reset();
    logger_.info("SlidingWindowAsrManager reset for source: " + std::string(toString(audioSource_)));
}

// Drops queued audio, cancels the task and finishes the update stream, then waits for the task's
// done flag. The thread itself is joined by a later startStreaming or by the destructor.
void SlidingWindowAsrManager::cancel() {
    Lock lock(mutex_);
    failTokenStreamLocked(std::make_exception_ptr(platform::CancellationError()));
    inputEnded_ = true;
    input_.clear();
    if (recognizerTask_) recognizerTask_->cancellation.cancel();
    if (updateContinuation_) updateContinuation_->finish();
    inputChanged_.notify_all();
    taskSettled_.notify_all();  // the queue a waiter watches was just emptied
    waitForTaskLocked(lock);
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    std::shared_ptr<AsrManager> asr;
    {
        Lock lock(mutex_);
        // The manager is taken out under the lock and cleaned up outside it.
        asr = std::move(asrManager_);
    }
    if (asr) asr->cleanup();
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    Lock lock(mutex_);
    return volatileTranscript_;
}
std::string SlidingWindowAsrManager::confirmedTranscript() const {
    Lock lock(mutex_);
    return confirmedTranscript_;
}
AudioSource SlidingWindowAsrManager::source() const {
    Lock lock(mutex_);
    return audioSource_;
}
std::int64_t SlidingWindowAsrManager::processedChunks() const {
    Lock lock(mutex_);
    return processedChunks_;
}
std::int64_t SlidingWindowAsrManager::failedWindowCount() const {
    Lock lock(mutex_);
    return failedWindowCount_;
}

// Among the error cases, only modelProcessingFailed resets the decoder state. Errors of any other
// type also reset it, after being logged with their description.
void SlidingWindowAsrManager::attemptErrorRecoveryLocked(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SlidingWindowAsrError& e) {
        logger_.warning("Attempting error recovery for: " + e.caseDescription());
        using Code = SlidingWindowAsrError::Code;
        switch (e.code()) {
        case Code::streamAlreadyExists: logger_.error("Stream already exists - cannot recover automatically"); break;
        case Code::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
        case Code::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
        case Code::modelProcessingFailed:
            logger_.info("Recovering from model processing error - resetting decoder state");
            resetDecoderForRecoveryLocked();
            break;
        case Code::invalidConfiguration: logger_.error("Configuration error cannot be recovered automatically"); break;
        case Code::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
        case Code::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
        }
    } catch (...) {
        logger_.warning("Attempting error recovery for: " + SlidingWindowAsrError::describe(error));
        resetDecoderForRecoveryLocked();
    }
}

void SlidingWindowAsrManager::resetDecoderForRecoveryLocked() {
    // Without loaded models there is no layer count to size a new state, so nothing is reset.
    if (!asrManager_) return;
    decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
    logger_.info("Successfully reset decoder state during error recovery");
}

}  // namespace murmel
