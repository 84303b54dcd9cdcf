/*
 * Turns decoded token lists into what callers report: a mean confidence, per-token timings in
 * seconds, lists without unknown-piece tokens, and a window's tokens with the part that repeats
 * the previous window cut off. Timings sort tokens by frame and shift each frame back by an
 * emission delay taken from the environment. End times come from durations, or from the next
 * token's start. Duplicate removal first drops a punctuation token repeated across the seam. It
 * then tries a suffix-prefix overlap, then a bounded substring match, comparing ids and, where
 * both are known, frames within a tolerance.
 */
#include "Murmel/ASR/TokenPostProcessing.hpp"

#include "Murmel/ASR/ASRConstants.hpp"
#include "Murmel/ASR/SequenceMatcher.hpp"
#include "Platform/Environment.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

namespace murmel {
namespace {

// Every "▁" replaced by one space.
std::string timingText(std::string_view piece) {
    std::string text;
    text.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size();) {
        // For example, "▁the" becomes " the", so a piece's word start survives as a leading space
        // in the timing text.
        if (piece.substr(i).starts_with(ASRConstants::sentencePieceWordBoundary)) {
            text += ' ';
            i += ASRConstants::sentencePieceWordBoundary.size();
        } else {
            text += piece[i++];
        }
    }
    return text;
}

struct TokenAtFrame {
    int id = 0;
    std::int64_t timestamp = -1;  // -1: no frame known
};

std::vector<TokenAtFrame> timed(const std::vector<int>& tokens, const std::vector<int>* timestamps) {
    // Frames are used only when there is exactly one per token; otherwise every frame is -1, which
    // the matcher below treats as matching any frame.
    const bool known = timestamps != nullptr && timestamps->size() == tokens.size();
    std::vector<TokenAtFrame> result(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) result[i] = {tokens[i], known ? (*timestamps)[i] : -1};
    return result;
}

// Returns the values at `indices`, in that order; every index must be within `values`.
template <class T>
std::vector<T> selected(const std::vector<T>& values, const std::vector<std::size_t>& indices) {
    std::vector<T> kept;
    kept.reserve(indices.size());
    for (std::size_t index : indices) kept.push_back(values[index]);
    return kept;
}

}  // namespace

float TokenPostProcessing::calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences,
                                               const AppLogger& logger) {
    // An empty transcript gets the floor confidence, whatever the per-token values are.
    if (isEmpty) return ASRConstants::minConfidence;
    if (tokenConfidences.empty() || tokenConfidences.size() != static_cast<std::size_t>(tokenCount)) {
        logger.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (float confidence : tokenConfidences) sum += confidence;
    // The mean is clamped into [minConfidence, maxConfidence]; for example, confidences 0.9 and
    // 0.7 give 0.8 when that lies inside the bounds.
    const float mean = std::min(sum / static_cast<float>(tokenCount), ASRConstants::maxConfidence);
    return mean < ASRConstants::minConfidence ? ASRConstants::minConfidence : mean;
}

std::int64_t TokenPostProcessing::emissionDelayFrames() {
    constexpr std::int64_t fallback = 1;
    const auto value = platform::Environment::get("TDT_EMISSION_DELAY_FRAMES");
    // An unset or empty variable, a parse error or trailing characters all give the fallback of 1
    // frame.
    if (!value || value->empty()) return fallback;
    std::string_view digits = *value;
    // from_chars rejects a leading '+', so one '+' is stripped first; "+-3" is refused so that it
    // cannot parse as negative. A plain "-3" is still accepted and returned.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return fallback;
    }
    std::int64_t delay = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), delay);
    if (error != std::errc() || end != digits.data() + digits.size()) return fallback;
    return delay;
}

std::vector<TokenTiming> TokenPostProcessing::createTokenTimings(const std::vector<int>& tokenIds,
                                                                 const std::vector<int>& timestamps,
                                                                 const std::vector<float>& confidences,
                                                                 const std::vector<int>& tokenDurations,
                                                                 const TokenVocabulary& vocabulary) {
    const std::size_t n = tokenIds.size();
    // Mismatched timestamps or confidences yield no timings at all. Durations may be shorter than
    // the ids, which drops the tokens past their end.
    if (n == 0 || timestamps.size() != n || confidences.size() != n) return {};
    const bool durationsUsable = !tokenDurations.empty();
    const std::size_t count = durationsUsable ? std::min(n, tokenDurations.size()) : n;

    struct Entry {
        int id;
        std::int64_t frame;
        float confidence;
        int duration;
    };
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({tokenIds[i], timestamps[i], confidences[i], durationsUsable ? tokenDurations[i] : 0});
    }
    // The stable sort keeps emission order among tokens that share a frame.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.frame < b.frame; });

    const std::int64_t delay = emissionDelayFrames();
    constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
    // Frames are shifted back by the delay and clamped at zero; for example, with a delay of 1,
    // frame 5 starts at 4 frames and frame 0 stays at 0.
    auto secondsAt = [&](std::int64_t frame) { return frameSeconds * static_cast<double>(std::max<std::int64_t>(frame - delay, 0)); };

    std::vector<TokenTiming> timings;
    timings.reserve(count);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& entry = entries[k];
        const double start = secondsAt(entry.frame);
        double end = 0;
        // A positive duration sets the length, at least one frame. Otherwise the next token's
        // start is used, but at least one frame later. The last token gets one frame.
        if (durationsUsable && entry.duration > 0) {
            end = start + std::max(frameSeconds * entry.duration, frameSeconds);
        } else if (k + 1 < entries.size()) {
            end = std::max(secondsAt(entries[k + 1].frame), start + frameSeconds);
        } else {
            end = start + frameSeconds;
        }
        // Keeps every end at least 1 ms after its start.
        end = std::max(end, start + 0.001);
        auto piece = vocabulary.find(entry.id);
        // Ids missing from the vocabulary are shown as "token_<id>".
        std::string text = piece != vocabulary.end() ? timingText(piece->second) : "token_" + std::to_string(entry.id);
        timings.push_back(TokenTiming{std::move(text), entry.id, start, end, entry.confidence});
    }
    return timings;
}

TokenPostProcessing::TokenLists TokenPostProcessing::droppingUnknownTokens(std::vector<int> tokenIds,
                                                                           std::vector<int> timestamps,
                                                                           std::vector<float> confidences,
                                                                           std::vector<int> tokenDurations,
                                                                           const TokenVocabulary& vocabulary) {
    std::unordered_set<int> unknown;
    // Several ids may map to the unknown piece; all of them are dropped.
    for (const auto& [id, piece] : vocabulary) {
        if (piece == ASRConstants::sentencePieceUnknownToken) unknown.insert(id);
    }
    const bool anyUnknown = std::any_of(tokenIds.begin(), tokenIds.end(), [&](int id) { return unknown.contains(id); });
    // When no token is unknown, the lists come back unchanged, even if their lengths differ.
    if (!anyUnknown) return {std::move(tokenIds), std::move(timestamps), std::move(confidences), std::move(tokenDurations)};

    std::vector<std::size_t> keep;
    for (std::size_t i = 0; i < tokenIds.size(); ++i) {
        if (!unknown.contains(tokenIds[i])) keep.push_back(i);
    }
    const std::size_t n = tokenIds.size();
    TokenLists lists;
    lists.tokenIds = selected(tokenIds, keep);
    // A parallel list whose length differs from the ids is passed through whole, not filtered.
    lists.timestamps = timestamps.size() == n ? selected(timestamps, keep) : std::move(timestamps);
    lists.confidences = confidences.size() == n ? selected(confidences, keep) : std::move(confidences);
    lists.tokenDurations = tokenDurations.size() == n ? selected(tokenDurations, keep) : std::move(tokenDurations);
    return lists;
}

TokenPostProcessing::DeduplicatedTokens TokenPostProcessing::removeDuplicateTokenSequence(
    const std::vector<int>& previous, const std::vector<int>& current, int maxOverlap,
    const std::vector<int>* previousTimestamps, const std::vector<int>* currentTimestamps, int frameTolerance,
    const TokenIdSet* punctuationTokens, int boundarySearchFrames, const AppLogger& logger) {
    const TokenIdSet& punctuation = punctuationTokens ? *punctuationTokens : TdtDecoderV3::defaultPunctuationTokenIds();

    std::vector<int> remaining = current;
    std::vector<int> remainingTimestamps = currentTimestamps ? *currentTimestamps : std::vector<int>{};
    int removed = 0;
    // If both windows carry the same punctuation id at the seam, the later copy and its timestamp
    // are dropped and counted as one removed token.
    if (!previous.empty() && !remaining.empty() && previous.back() == remaining.front() &&
        punctuation.contains(remaining.front())) {
        remaining.erase(remaining.begin());
        if (!remainingTimestamps.empty()) remainingTimestamps.erase(remainingTimestamps.begin());
        removed = 1;
    }

    const auto previousTimed = timed(previous, previousTimestamps);
    const auto currentTimed = timed(remaining, currentTimestamps ? &remainingTimestamps : nullptr);
    // Ids must be equal, and frames are compared only when both are known; with a tolerance of 2,
    // frames 10 and 12 match but 10 and 13 do not.
    auto matches = [frameTolerance](const TokenAtFrame& a, const TokenAtFrame& b) {
        if (a.id != b.id) return false;
        return a.timestamp < 0 || b.timestamp < 0 || std::llabs(a.timestamp - b.timestamp) <= frameTolerance;
    };

    if (auto overlap = SequenceMatcher::findSuffixPrefixMatch(previousTimed, currentTimed, maxOverlap, matches)) {
        const auto k = static_cast<int>(overlap->length);
        logger.debug("Found exact suffix-prefix overlap of length " + std::to_string(k));
        // The first k remaining tokens duplicate the end of the previous window. The removed count
        // includes the seam punctuation.
        return {std::vector<int>(remaining.begin() + k, remaining.end()), removed + k};
    }

    // Only the last 15 tokens of the older window are searched.
    constexpr std::int64_t searchedPreviousTokens = 15;
    // The match may start past the front of the current tokens, and everything up to its end is
    // dropped; for example, start 2 and length 3 removes the first 5 remaining tokens.
    if (auto match = SequenceMatcher::findBoundedSubstringMatch(previousTimed, currentTimed, searchedPreviousTokens,
                                                                boundarySearchFrames, matches)) {
        const auto k = static_cast<int>(match->length);
        const auto start = static_cast<int>(match->rightStartIndex);
        logger.debug("Found duplicate sequence length=" + std::to_string(k) + " at currStart=" + std::to_string(start) +
                     " (boundarySearch=" + std::to_string(boundarySearchFrames) + ")");
        return {std::vector<int>(remaining.begin() + start + k, remaining.end()), removed + start + k};
    }
    // With no match, only the seam punctuation, if any, has been removed. Timestamps are not
    // returned.
    return {std::move(remaining), removed};
}

}  // namespace murmel
