/*
 * Builds and ranks the scores that pick which frames stay in a streaming speaker cache.
 * logPredScores makes a frame-major score for each (frame, speaker). disableLowScores and
 * boostTopKScores edit such a vector in place, and topKIndices reads one. −∞ is the shared mark:
 * boostTopKScores skips it and topKIndices turns it into a disabled slot. DescendingList is the
 * bounded ranking behind both top-k steps.
 */
#include "Murmel/Diarizer/SpeakerCacheScoring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmel::SpeakerCacheScoring {

namespace {

// Compared exactly, so only a true −∞ counts as disabled.
constexpr float cacheNegativeInfinity = -std::numeric_limits<float>::infinity();

// A list of (value, position) kept from high to low, at most `capacity` long. A value enters a full list
// only when strictly above its smallest, and always after the values equal to it, so earlier positions
// win ties.
class DescendingList {
public:
    explicit DescendingList(std::size_t capacity) : capacity_(capacity) { entries_.reserve(capacity + 1); }
    void offer(float value, int position, bool mustEnter) {
        if (capacity_ == 0) return;
        if (entries_.size() == capacity_) {
            // Strictly greater, so an equal value never displaces the earlier offer.
            if (!mustEnter && !(value > entries_.back().first)) return;
            entries_.pop_back();
        }
        // This finds the first entry strictly below value, so the new entry lands after its
        // equals: 2 offered to [3, 2, 1] goes between the old 2 and the 1.
        const auto at = std::upper_bound(entries_.begin(), entries_.end(), value,
                                         [](float v, const std::pair<float, int>& e) { return v > e.first; });
        entries_.insert(at, {value, position});
    }
    const std::vector<std::pair<float, int>>& entries() const { return entries_; }

private:
    std::size_t capacity_;
    std::vector<std::pair<float, int>> entries_;
};

}  // namespace

std::vector<float> logPredScores(std::span<const float> preds, int frameCount, int speakers, float floor) {
    const std::size_t n = static_cast<std::size_t>(std::max(speakers, 0));
    const std::size_t frames = static_cast<std::size_t>(std::max(frameCount, 0));
    std::vector<float> scores(frames * n);
    std::vector<float> b(n);
    for (std::size_t f = 0; f < frames; ++f) {
        float sumB = 0.0f;
        for (std::size_t s = 0; s < n; ++s) {
            // Capping at 1 − floor keeps each ln(1 − p) finite.
            b[s] = std::log1p(-std::clamp(preds[f * n + s], 0.0f, 1.0f - floor));
            sumB += b[s];
        }
        for (std::size_t s = 0; s < n; ++s) {
            const float a = std::log(std::clamp(preds[f * n + s], floor, std::numeric_limits<float>::max()));
            // With floor 0.01 and probabilities 0.9 and 0.1, sumB ≈ −2.408, so the scores are ln 9
            // + ln 2 − 2.408 ≈ 0.482 and −ln 9 + ln 2 − 2.408 ≈ −3.912.
            scores[f * n + s] = a - b[s] + ln2 + sumB;
        }
    }
    return scores;
}

void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int frameCount, int speakers,
                      int minPosScores) {
    const std::size_t n = static_cast<std::size_t>(std::max(speakers, 0));
    const std::size_t frames = static_cast<std::size_t>(std::max(frameCount, 0));
    // Counting ends before any score changes, so the counts see the scores as given.
    std::vector<int> positive(n, 0);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t s = 0; s < n; ++s) {
            if (preds[f * n + s] > 0.5f && scores[f * n + s] > 0.0f) ++positive[s];
        }
    }
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t s = 0; s < n; ++s) {
            float& score = scores[f * n + s];
            if (preds[f * n + s] <= 0.5f) {
                score = cacheNegativeInfinity;
            } else if (score <= 0.0f && positive[s] >= minPosScores) {
                score = cacheNegativeInfinity;
            }
        }
    }
}

void boostTopKScores(std::vector<float>& scores, int frameCount, int speakers, int k, float scaleFactor) {
    if (frameCount <= 0 || speakers <= 0 || k <= 0) return;
    const std::size_t kept = static_cast<std::size_t>(std::min(frameCount, k));
    const float boost = scaleFactor * ln2;
    for (int s = 0; s < speakers; ++s) {
        DescendingList list(kept);
        for (int f = 0; f < frameCount; ++f) {
            const float value = scores[static_cast<std::size_t>(f * speakers + s)];
            // −∞ and NaN never rank, so disabled frames get no boost.
            if (value == cacheNegativeInfinity || std::isnan(value)) continue;
            list.offer(value, f, false);
        }
        for (const auto& [value, f] : list.entries()) scores[static_cast<std::size_t>(f * speakers + s)] += boost;
    }
}

std::pair<std::vector<int>, std::vector<bool>> topKIndices(std::span<const float> scores, int frameCount, int speakers,
                                                           int k, int silenceFrames, int maxIndex) {
    if (k < 1) return {};
    // Computed in long so that frameCount × speakers cannot overflow int.
    const long total = static_cast<long>(frameCount) * speakers;
    const std::size_t m = static_cast<std::size_t>(std::max<long>(0, std::min<long>(total, k)));
    DescendingList list(m);
    std::size_t offered = 0;
    for (int s = 0; s < speakers; ++s) {
        for (int f = 0; f < frameCount; ++f) {
            // Ranked by the speaker-major index s × frameCount + f, so the sort below orders slots
            // by speaker, then by frame.
            list.offer(scores[static_cast<std::size_t>(f * speakers + s)], s * frameCount + f, offered < m);
            ++offered;
        }
    }
    // Unfilled slots keep maxIndex, which exceeds every flat index and so sorts last.
    std::vector<int> indices(static_cast<std::size_t>(k), maxIndex);
    for (std::size_t j = 0; j < list.entries().size(); ++j) {
        const auto& [value, flat] = list.entries()[j];
        indices[j] = value == cacheNegativeInfinity ? maxIndex : flat;
    }
    std::sort(indices.begin(), indices.end());
    std::vector<bool> disabled(indices.size(), false);
    for (std::size_t j = 0; j < indices.size(); ++j) {
        if (indices[j] == maxIndex) {
            disabled[j] = true;
        } else {
            // For example, with frameCount 10 and silenceFrames 2, flat 17 is frame 7 and stays
            // enabled, while flat 19 is frame 9, a padding frame, and is disabled.
            indices[j] %= frameCount;
            disabled[j] = indices[j] >= frameCount - silenceFrames;
        }
        if (disabled[j]) indices[j] = 0;
    }
    return {indices, disabled};
}

}  // namespace murmel::SpeakerCacheScoring
