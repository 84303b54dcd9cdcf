// Window-by-window decoding for the sliding-window recogniser: each window is decoded against the
// tokens accepted from earlier ones. The last, possibly cut, word of those tokens is decoded again with
// the new window's right context from a fresh decoder state, and the seam is reconciled so each word
// is kept once.
#include "Murmel/ASR/ASRConstants.hpp"
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/ASR/TokenPostProcessing.hpp"
#include "Murmel/Shared/ASRError.hpp"

#include <algorithm>

namespace murmel {
namespace {

// Slack, in frames, past a reference frame at which a current token still counts as no later. For
// example, L + 5 still counts as within.
constexpr int seamJitterFrames = 5;
// Largest frame difference at which two tokens or words are taken to be the same one.
constexpr int seamFrameTolerance = 10;
// Largest overlap, in tokens, passed to removeDuplicateTokenSequence.
constexpr int duplicateMaxOverlap = 12;
// The tighter frame tolerance is used when a re-decode plan ran. The looser one below is used
// otherwise.
constexpr int duplicateToleranceAfterRedecode = 10;
constexpr int duplicateToleranceOtherwise = 25;

template <typename T>
void dropFront(std::vector<T>& list, std::size_t count) {
    // Clamps the count, so dropping more than the list holds just empties it.
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size())));
}

// Shifts window-local frames to stream frames.
std::vector<int> offsetBy(const std::vector<int>& frames, int offset) {
    std::vector<int> result(frames);
    for (int& frame : result) frame += offset;
    return result;
}

}  // namespace

AsrManager::ChunkResult AsrManager::transcribeChunk(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                                    const std::vector<int>& previousTokens,
                                                    const std::optional<std::vector<int>>& previousTokenTimestamps,
                                                    int globalFrameOffset, bool isLastChunk,
                                                    std::optional<Language> language, int stableTokenFloor,
                                                    const platform::CancellationToken& cancellation) {
    // Rejecting longer windows means paddedWindow's buffer is always exactly maxModelSamples long.
    if (samples.size() > static_cast<std::size_t>(ASRConstants::maxModelSamples)) {
        throw ASRError::processingFailed("A window holds at most " + std::to_string(ASRConstants::maxModelSamples) +
                                         " samples, got " + std::to_string(samples.size()));
    }
    // Only a stream's first window is aligned to whole encoder frames; later windows keep their length.
    int originalLength = 0;
    // padded is the thread's reused buffer. It is read in full by the inference below, before any
    // other window is prepared on this thread.
    const std::vector<float>& padded = paddedWindow(samples, previousTokens.empty(), originalLength);

    // A last chunk with no previous tokens still sets redecode, but redecodePlan yields no plan
    // for it.
    const bool redecode = isLastChunk || !previousTokens.empty();
    std::vector<std::string> previousPieces;
    std::optional<int> redecodeStart;
    std::optional<int> lastWordStartFrame;
    // Piece and frame work happens only when the timestamps pair one-to-one with the tokens. That
    // is also what makes the dereferences below valid.
    if (redecode && previousTokenTimestamps && previousTokenTimestamps->size() == previousTokens.size()) {
        previousPieces = piecesOf(previousTokens);
        redecodeStart = redecodeWordStart(previousPieces, stableTokenFloor);
        // The token at the re-decode start supplies its stream frame. This frame anchors where the
        // re-decode begins.
        if (redecodeStart) lastWordStartFrame = (*previousTokenTimestamps)[static_cast<std::size_t>(*redecodeStart)];
    }
    const auto plan = redecodePlan(redecode, previousTokens, previousTokenTimestamps, globalFrameOffset, lastWordStartFrame);
    // The re-decode starts at the window's first frame, so the state of the previous window must not leak in.
    if (plan) decoderState = TdtDecoderState::make(decoderLayerCount());

    // The global offset is passed as 0 and no frame count is given, so timestamps come back
    // window-local and the decoder's frames come from the declared length.
    const auto inference = executeMLInferenceWithTimings(
        padded, originalLength, std::nullopt, decoderState, 0, isLastChunk, 0, language,
        plan ? std::optional(plan->emitTokensAfterFrame) : std::nullopt,
        plan ? std::optional(plan->initialTimeIndex) : std::nullopt, cancellation);
    const TdtHypothesis& hypothesis = inference.hypothesis;

    ChunkResult result;
    result.tokens = hypothesis.tokenIds;
    result.timestamps = hypothesis.timestamps;
    result.confidences = hypothesis.confidences;
    result.encoderSequenceLength = inference.encoderSequenceLength;
    // streamFrames must stay index-aligned with result.timestamps. dropCurrent recomputes it after
    // every drop.
    auto streamFrames = offsetBy(result.timestamps, globalFrameOffset);
    const auto dropCurrent = [&](int count) {
        const auto n = static_cast<std::size_t>(count);
        dropFront(result.tokens, n);
        dropFront(result.timestamps, n);
        dropFront(result.confidences, n);
        streamFrames = offsetBy(result.timestamps, globalFrameOffset);
    };

    std::vector<int> base = previousTokens;
    std::optional<std::vector<int>> baseTimestamps = previousTokenTimestamps;
    if (plan && redecodeStart) {
        const int start = *redecodeStart;
        // wordStart ignores the stable floor while start honours it. Any current head that
        // re-emits previous tokens [wordStart, start) is dropped first.
        const int wordStart = trailingWordStartIndex(previousPieces).value_or(start);
        const int reemitted = reemittedStableWordHead(previousTokens, *previousTokenTimestamps, wordStart, start,
                                                      result.tokens, streamFrames, seamFrameTolerance);
        if (reemitted > 0) dropCurrent(reemitted);

        // The pieces are taken after the head drop, so their indices match result.tokens.
        const auto currentPieces = piecesOf(result.tokens);
        const auto suppressedPieces = piecesOf(hypothesis.contextTokenIds);
        const auto suppressedFrames = offsetBy(hypothesis.contextTimestamps, globalFrameOffset);
        const SeamDrops drops = reconcileFinalWindowSeam(previousTokens, *previousTokenTimestamps, start, result.tokens,
                                                         streamFrames, currentPieces, previousPieces, suppressedPieces,
                                                         suppressedFrames, seamJitterFrames, seamFrameTolerance);
        if (drops.droppedCurrent > 0) dropCurrent(drops.droppedCurrent);

        // Deduplication compares only against the previous tokens before start. Tokens from start
        // on are covered by droppedPreviousTokens and the seam result.
        base.resize(static_cast<std::size_t>(start));
        baseTimestamps->resize(static_cast<std::size_t>(start));
        result.droppedPreviousTokens = drops.droppedPrevious;
        if (drops.droppedPrevious > 0 || drops.droppedCurrent > 0) {
            logger_.debug("Window seam: dropped " + std::to_string(drops.droppedPrevious) +
                          " trailing previous token(s), " + std::to_string(drops.droppedCurrent) +
                          " leading current token(s)");
        }
    }

    // Removes a leading run of current tokens that repeats the end of base. The timestamps and
    // confidences are trimmed by the same count.
    if (!base.empty() && !result.tokens.empty()) {
        const TokenIdSet punctuation = punctuationTokenIds();
        const auto deduplicated = TokenPostProcessing::removeDuplicateTokenSequence(
            base, result.tokens, duplicateMaxOverlap, baseTimestamps ? &*baseTimestamps : nullptr,
            baseTimestamps ? &streamFrames : nullptr,
            plan ? duplicateToleranceAfterRedecode : duplicateToleranceOtherwise, &punctuation,
            config_.tdtConfig.boundarySearchFrames, logger_);
        result.tokens = deduplicated.deduped;
        dropFront(result.timestamps, static_cast<std::size_t>(deduplicated.removedCount));
        dropFront(result.confidences, static_cast<std::size_t>(deduplicated.removedCount));
    }
    return result;
}

std::vector<std::string> AsrManager::piecesOf(const std::vector<int>& tokenIds) const {
    // The vocabulary is read under mutex_.
    std::lock_guard lock(mutex_);
    return pieces(*vocabulary_, tokenIds);
}

std::string AsrManager::trailingWordText(const std::vector<int>& tokenIds) const {
    return trailingWordText(tokenIds, tokenIds.size());
}

std::string AsrManager::trailingWordText(const std::vector<int>& tokenIds, std::size_t count) const {
    count = std::min(count, tokenIds.size());
    std::lock_guard lock(mutex_);
    // Starts at the last marked token among the first count tokens, ignoring index 0. If there is
    // none, it starts at 0.
    const auto start = static_cast<std::size_t>(trailingWordStartIndex(*vocabulary_, tokenIds, count).value_or(0));
    return textOf(*vocabulary_, std::vector<int>(tokenIds.begin() + static_cast<std::ptrdiff_t>(start),
                                                 tokenIds.begin() + static_cast<std::ptrdiff_t>(count)));
}

// Every token before the last marked one (index 0 ignored) counts as stable, because the trailing
// word may still change. The count is 0 when there is no such token.
int AsrManager::stableStreamingTokenCount(const std::vector<int>& tokenIds) const {
    std::lock_guard lock(mutex_);
    return trailingWordStartIndex(*vocabulary_, tokenIds, tokenIds.size()).value_or(0);
}

}  // namespace murmel
