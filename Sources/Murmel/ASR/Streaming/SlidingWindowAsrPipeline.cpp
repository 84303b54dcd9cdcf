// The window pipeline of the sliding-window recogniser: buffering, window scheduling, decoding a window
// against the tokens already emitted, confirmation, rescoring and publishing.
#include "Murmel/ASR/Streaming/SlidingWindowAsrManager.hpp"

#include "Murmel/ASR/TokenPostProcessing.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace murmel {
namespace {

// Tells a cancellation apart from other failures by rethrowing the stored exception and matching
// its type, so that a cancelled window is not counted as a failed one.
bool pipelineIsCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The error that ends the token stream when a window cannot be decoded or published consistently:
// no decoder state, no batch recogniser, or token timings that do not line up with the decoded
// tokens.
std::exception_ptr invalidNativeUpdate() {
    return std::make_exception_ptr(SlidingWindowTokenStreamError(SlidingWindowTokenStreamError::Code::invalidNativeUpdate));
}

}  // namespace

AsrManager::ChunkResult SlidingWindowAsrManager::decodeWindow(AsrManager& asr, const std::vector<float>& samples,
                                                              TdtDecoderState& decoderState,
                                                              const std::vector<int>& previousTokens,
                                                              const std::vector<int>& previousTokenTimestamps,
                                                              int globalFrameOffset, bool isLastChunk,
                                                              std::optional<Language> language, int stableTokenFloor,
                                                              const platform::CancellationToken& cancellation) {
    // Passes every argument through unchanged to the batch recogniser, so an override sees exactly
    // what the pipeline would have decoded.
    return asr.transcribeChunk(samples, decoderState, previousTokens, previousTokenTimestamps, globalFrameOffset,
                               isLastChunk, language, stableTokenFloor, cancellation);
}

// Both bounds are clamped to the samples still buffered, and `to` is never below `from`. Example:
// bufferStartIndex_ 16000, 48000 samples buffered, range [8000, 70000) gives offsets 0 to 48000,
// which are samples 16000 to 64000.
const std::vector<float>& SlidingWindowAsrManager::cutLocked(std::int64_t start, std::int64_t end) {
    const auto size = static_cast<std::int64_t>(sampleBuffer_.size());
    const std::int64_t from = std::clamp<std::int64_t>(start - bufferStartIndex_, 0, size);
    const std::int64_t to = std::clamp<std::int64_t>(end - bufferStartIndex_, from, size);
    windowBuffer_.assign(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
    return windowBuffer_;
}

// Keeps the left context plus one extra chunk before the next centre, because flushRemaining can
// pull the last window's start back by up to a chunk. Example: centre 64000, left 16000, chunk
// 16000 gives keepFrom 32000. Nothing is trimmed unless the buffer holds at least d samples.
void SlidingWindowAsrManager::trimLocked() {
    const std::int64_t keepFrom =
        std::max<std::int64_t>(0, nextWindowCenterStart_ - config_.leftContextSamples() - config_.chunkSamples());
    const std::int64_t d = keepFrom - bufferStartIndex_;
    if (d > 0 && static_cast<std::int64_t>(sampleBuffer_.size()) >= d) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + d);
        bufferStartIndex_ += d;
    }
}

// Counts every sample of the stream, trimmed ones included, at 16 kHz; for example, 160000 samples
// give 10.0 s.
double SlidingWindowAsrManager::receivedSecondsLocked() const {
    return static_cast<double>(bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size())) / 16000.0;
}

void SlidingWindowAsrManager::appendSamplesAndProcess(Lock& lock, const std::vector<float>& samples,
                                                      const TaskControl& control) {
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    const std::int64_t chunk = config_.chunkSamples();
    const std::int64_t left = config_.leftContextSamples();
    const std::int64_t right = config_.rightContextSamples();
    // A configuration that never advances is refused by startStreaming; never loop on one here.
    if (chunk < 1) return;
    // Decodes as many full windows as the buffer allows, each needing its right context. Example:
    // chunk 16000, left 8000, right 4000. Centre 0 needs 20000 samples and gives window [0,
    // 20000). Centre 16000 then needs 36000 and gives [8000, 36000).
    while (!control.cancellation.isCancelled()) {
        const std::int64_t received = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
        if (received < nextWindowCenterStart_ + chunk + right) break;
        const std::int64_t start = std::max<std::int64_t>(0, nextWindowCenterStart_ - left);
        const std::int64_t end = nextWindowCenterStart_ + chunk + right;
        // The reference is the task's own window buffer, which stays valid while processWindow
        // releases the lock, because only this task rewrites it.
        const auto& window = cutLocked(start, end);
        const auto generation = generation_;
        processWindow(lock, window, start, false, control);
        // A reset during the window restarted the stream: its position is the new stream's.
        if (generation != generation_) continue;
        nextWindowCenterStart_ += chunk;
        trimLocked();
    }
}

// Runs after the input has ended and decodes the tail without waiting for right context, in
// windows of at most one chunk of centre.
void SlidingWindowAsrManager::flushRemaining(Lock& lock, const TaskControl& control) {
    const std::int64_t chunk = config_.chunkSamples();
    const std::int64_t left = config_.leftContextSamples();
    if (chunk < 1) return;
    while (!control.cancellation.isCancelled()) {
        const std::int64_t received = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
        if (nextWindowCenterStart_ >= received) break;
        const std::int64_t centreLength = std::min(chunk, received - nextWindowCenterStart_);
        const std::int64_t centreEnd = nextWindowCenterStart_ + centreLength;
        const bool reachesEnd = centreEnd >= received;
        std::int64_t start = std::max<std::int64_t>(0, nextWindowCenterStart_ - left);
        // The last window is widened backwards so that it still spans up to chunk plus left
        // samples. Example: chunk 16000, left 8000, 50000 received, centre at 48000. The centre is
        // 2000 long and start becomes min(40000, 26000) = 26000, giving a 24000-sample window
        // flagged as the last chunk.
        if (reachesEnd) start = std::min(start, std::max<std::int64_t>(0, centreEnd - chunk - left));
        const auto& window = cutLocked(start, centreEnd);
        const auto generation = generation_;
        processWindow(lock, window, start, reachesEnd, control);
        if (generation != generation_) continue;
        nextWindowCenterStart_ += centreLength;
        trimLocked();
    }
}

void SlidingWindowAsrManager::processWindow(Lock& lock, const std::vector<float>& samples,
                                            std::int64_t windowStartSample, bool isLastChunk,
                                            const TaskControl& control) {
    const auto started = std::chrono::steady_clock::now();
    const auto previousCount = static_cast<std::int64_t>(accumulatedTokens_.size());
    // These early returns do not count the window and do not advance the decoder state; only the
    // token stream is failed.
    if (!decoderState_) {
        failTokenStreamLocked(invalidNativeUpdate());
        logger_.error("Decoder state not initialized");
        return;
    }
    if (!asrManager_) {
        failTokenStreamLocked(invalidNativeUpdate());
        return;
    }
    // The stable-token floor applies only while a token subscriber exists; without one the decoder
    // is given 0.
    const int stableFloor = tokenContinuation_ ? static_cast<int>(publishedStableTokenCount_) : 0;
    const auto generation = generation_;
    // The local copies of the recogniser, decoder state and token history let the decode run
    // unlocked. A failed decode leaves decoderState_ untouched, and reset() or cleanup() can
    // change the fields meanwhile without affecting this window.
    auto asr = asrManager_;
    std::optional<TdtDecoderState> copied;
    try {
        copied = TdtDecoderState::from(*decoderState_);
    } catch (...) {
        handleWindowFailureLocked(std::current_exception(), control);
        return;
    }
    TdtDecoderState state = std::move(*copied);
    const auto previousTokens = accumulatedTokens_;
    const auto previousTimestamps = accumulatedTokenTimestamps_;
    // Integer division by 1280 turns the window's start sample into the frame offset; for example,
    // 32000 gives 25.
    const int frameOffset = static_cast<int>(windowStartSample / 1280);

    AsrManager::ChunkResult result;
    std::exception_ptr failure;
    lock.unlock();
    try {
        result = decodeWindow(*asr, samples, state, previousTokens, previousTimestamps, frameOffset, isLastChunk,
                              config_.language, stableFloor, control.cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    // Decoded across a reset(): the window, its state and its tokens belong to a stream that is gone.
    if (generation != generation_) return;
    // The decoder state is committed only after a successful decode in the same generation.
    if (failure) {
        handleWindowFailureLocked(failure, control);
        return;
    }
    // cleanup() may have released the recogniser while this window was decoding.
    if (!asrManager_) {
        failTokenStreamLocked(invalidNativeUpdate());
        return;
    }
    decoderState_ = std::move(state);

    // Withdraw the tokens the window decodes again. A request for all of them withdraws all of them:
    // keeping them would put the re-decoded text in the transcript twice.
    const auto count = static_cast<std::int64_t>(accumulatedTokens_.size());
    const std::int64_t dropped = result.droppedPreviousTokens;
    // A dropped count larger than the accumulated tokens withdraws nothing. Timestamps are cut by
    // the same count, clamped at zero.
    if (dropped > 0 && dropped <= count) {
        const std::vector<int> tail(accumulatedTokens_.end() - dropped, accumulatedTokens_.end());
        accumulatedTokens_.resize(static_cast<std::size_t>(count - dropped));
        const auto timestamps = static_cast<std::int64_t>(accumulatedTokenTimestamps_.size());
        accumulatedTokenTimestamps_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, timestamps - dropped)));
        const std::string text = asr->convertTokensToText(tail);
        if (!text.empty()) {
            std::vector<std::string> candidates{text};
            // The previous window's rescored last word is tried after the raw text, because the
            // transcript may hold the rescored form rather than the decoded one. The result of
            // withdraw is not used.
            if (lastWindowRenderedLastWord_) candidates.push_back(*lastWindowRenderedLastWord_);
            withdraw(volatileTranscript_, confirmedTranscript_, candidates);
        }
    }

    // The decoder's timestamps are relative to the window; adding frameOffset places them in the
    // stream. The relative ones are still used for rescoring, which sees only this window's
    // samples.
    std::vector<int> absolute = result.timestamps;
    for (auto& frame : absolute) frame += frameOffset;
    const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const ASRResult windowResult = asr->processTranscriptionResult(
        result.tokens, absolute, result.confidences, {}, result.encoderSequenceLength, static_cast<int>(samples.size()),
        processingTime);

    const auto retained = static_cast<std::int64_t>(accumulatedTokens_.size());
    accumulatedTokens_.insert(accumulatedTokens_.end(), result.tokens.begin(), result.tokens.end());
    const std::size_t stamped = std::min(absolute.size(), result.tokens.size());
    accumulatedTokenTimestamps_.insert(accumulatedTokenTimestamps_.end(), absolute.begin(),
                                       absolute.begin() + static_cast<std::ptrdiff_t>(stamped));
    // Padding with -1 keeps the timestamp list exactly as long as the token list when the decoder
    // returns fewer timestamps than tokens.
    accumulatedTokenTimestamps_.resize(accumulatedTokens_.size(), -1);

    processedChunks_ += 1;
    {
        const std::string seconds = fixedDecimal(processingTime, 3);
        logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + windowResult.text + "', time: " + seconds + "s)");
    }

    // Confirmation needs both enough audio received in the stream and enough confidence in this
    // window. Either one alone keeps the text volatile.
    const bool confirmed = receivedSecondsLocked() >= config_.minContextForConfirmation &&
                           static_cast<double>(windowResult.confidence) >= config_.confirmationThreshold;

    std::string windowText = windowResult.text;
    ASRResult carried = windowResult;
    std::vector<RescoringResult> applied;
    // A snapshot of the session, so that setVocabularyBoosting during the rescore does not change
    // this window. The lock is released while rescoring, and a reset() during it discards the
    // window.
    if (auto rescorer = vocabularyBoosting_) {
        const ASRResult relative = asr->processTranscriptionResult(result.tokens, result.timestamps, result.confidences, {},
                                                                   result.encoderSequenceLength,
                                                                   static_cast<int>(samples.size()), processingTime);
        const auto timings = relative.tokenTimings.value_or(std::vector<TokenTiming>{});
        lock.unlock();
        std::optional<VocabularyBoostingSession::RescoreOutput> output;
        try {
            output = rescorer->rescore(windowResult.text, timings, samples);
        } catch (...) {
            // Rescoring is an improvement, never a reason to lose the window: keep the recognised text.
        }
        lock.lock();
        if (generation != generation_) return;
        std::vector<std::string> detected;
        if (output) {
            windowText = output->text;
            for (const auto& replacement : output->replacements) {
                // Only replacements marked shouldReplace count as applied. Detected terms are
                // reported whether or not they were applied.
                if (replacement.shouldReplace) applied.push_back(replacement);
            }
            detected = output->detectedTerms;
        }
        std::vector<std::string> appliedTerms;
        for (const auto& replacement : applied) {
            if (replacement.replacementWord) appliedTerms.push_back(*replacement.replacementWord);
        }
        carried = windowResult.withRescoring(windowText, detected,
                                             appliedTerms.empty() ? std::nullopt : std::optional(appliedTerms),
                                             applied.empty() ? std::nullopt : std::optional(applied));
    }

    std::string transcriptText = windowText;
    // Checks only the first token with a known, non-empty, non-<unk> piece. If that piece lacks
    // the word-start marker or a leading space, the window began inside the last retained word.
    // Example: retained "recog" and a first piece "nition" are glued together.
    if (retained > 0) {
        const auto sharedVocabulary = asr->sharedVocabulary();
        const TokenVocabulary& vocabulary = *sharedVocabulary;
        for (const int token : result.tokens) {
            const auto found = vocabulary.find(token);
            if (found == vocabulary.end() || found->second.empty() || found->second == "<unk>") continue;
            const std::string& piece = found->second;
            if (!piece.starts_with("\u2581") && !piece.starts_with(" ")) {
                transcriptText = joinMidWordWindowLocked(windowText, windowResult.text,
                                                         asr->trailingWordText(accumulatedTokens_,
                                                                               static_cast<std::size_t>(retained)));
            }
            break;
        }
    }
    updateTranscriptionStateLocked(carried.confidence, transcriptText, confirmed);
    // Remembered as a withdrawal candidate for the next window.
    lastWindowRenderedLastWord_ = renderedLastWord(windowResult.text, windowText, applied);

    SlidingWindowTranscriptionUpdate update;
    update.text = windowText;
    update.isConfirmed = confirmed;
    update.confidence = windowResult.confidence;
    update.timestamp = std::chrono::system_clock::now();
    update.tokenIds.assign(result.tokens.begin(), result.tokens.end());
    update.tokenTimings = windowResult.tokenTimings.value_or(std::vector<TokenTiming>{});
    update.ctcDetectedTerms = carried.ctcDetectedTerms;
    update.ctcAppliedTerms = carried.ctcAppliedTerms;
    update.ctcReplacements = carried.ctcReplacements;

    // Without a token subscriber, only the text update is sent.
    if (!tokenContinuation_) {
        if (updateContinuation_) updateContinuation_->yield(std::move(update));
        return;
    }
    try {
        const auto timed = TokenPostProcessing::createTokenTimings(result.tokens, absolute, result.confidences, {},
                                                                   *asr->sharedVocabulary());
        // Every timing must match its decoded token one to one. A mismatch is treated like a
        // failed window, and in that case the window's text update is not sent.
        bool matches = timed.size() == result.tokens.size();
        for (std::size_t i = 0; matches && i < timed.size(); ++i) matches = timed[i].tokenId == result.tokens[i];
        if (!matches) std::rethrow_exception(invalidNativeUpdate());
        // The stable count never decreases: it is at least the count already published.
        const std::int64_t stable =
            std::max<std::int64_t>(publishedStableTokenCount_, asr->stableStreamingTokenCount(accumulatedTokens_));
        const SampleRange window{windowStartSample, windowStartSample + static_cast<std::int64_t>(samples.size())};
        // nextWindowCenterStart_ still marks this window's centre here, because the callers
        // advance it only after processWindow returns.
        const SampleRange center{nextWindowCenterStart_,
                                 std::min(nextWindowCenterStart_ + config_.chunkSamples(), window.upperBound)};
        publishTokenUpdateLocked(timed, previousCount, retained, stable, window, center, confirmed);
        publishedStableTokenCount_ = stable;
        if (updateContinuation_) updateContinuation_->yield(std::move(update));
    } catch (...) {
        handleWindowFailureLocked(std::current_exception(), control);
    }
}

void SlidingWindowAsrManager::handleWindowFailureLocked(std::exception_ptr failure, const TaskControl& control) {
    // A cancellation ends the token stream with a plain cancellation error. It is neither counted
    // nor recovered from.
    if (pipelineIsCancellation(failure) || control.cancellation.isCancelled()) {
        failTokenStreamLocked(std::make_exception_ptr(platform::CancellationError()));
        return;
    }
    failTokenStreamLocked(failure);
    failedWindowCount_ += 1;
    // The wrapped error is kept as lastWindowError_ and also passed on to recovery.
    const auto wrapped = SlidingWindowAsrError::modelProcessingFailed(failure);
    lastWindowError_ = wrapped;
    logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) + "): " + wrapped.what());
    attemptErrorRecoveryLocked(std::make_exception_ptr(wrapped));
}

}  // namespace murmel
