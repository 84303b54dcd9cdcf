// Speech segmentation: per-window probabilities to padded speech segments, with short pauses bridged,
// short bursts dropped and over-long speech split at the most suitable pause.
#include "Murmel/VAD/VadManager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmel {

namespace {

// Truncates toward zero with no snapping to whole numbers; 0.75 s gives 12000 samples and 0.5 s
// gives 8000.
std::int64_t toSamples(double seconds) { return static_cast<std::int64_t>(seconds * VadManager::sampleRate); }

// A pause inside speech is recorded only when a speech window follows it, so a pause still running
// when the length limit is reached is never a split candidate.
struct CandidateSilence {
    std::int64_t start = 0;     // sample where the pause began
    std::int64_t duration = 0;  // samples
    float minProbability = 0;   // lowest probability seen during the pause
};

// The longest of `candidates` that `accept` takes, the earliest of equally long ones.
template <class Accept>
const CandidateSilence* longest(const std::vector<CandidateSilence>& candidates, Accept accept) {
    // Returns a pointer into candidates, which stays valid only until that vector changes.
    const CandidateSilence* best = nullptr;
    for (const auto& candidate : candidates) {
        if (accept(candidate) && (!best || candidate.duration > best->duration)) best = &candidate;
    }
    return best;
}

}  // namespace

std::vector<VadManager::SampleRange> VadManager::detectSpeechSampleRanges(std::span<const float> probabilities,
                                                                          std::int64_t audioLengthSamples,
                                                                          float threshold,
                                                                          const VadSegmentationConfig& config) {
    config.validate();
    std::vector<SampleRange> ranges;
    if (probabilities.empty()) return ranges;

    const std::int64_t length = audioLengthSamples;
    const std::int64_t minSpeech = toSamples(config.minSpeechDuration);
    const std::int64_t minSilence = toSamples(config.minSilenceDuration);
    const std::int64_t padding = toSamples(config.speechPadding);
    const std::int64_t splitCandidateMinimum = toSamples(config.minSilenceAtMaxSpeech);
    // The limit leaves room for one model window and the padding on both sides: 14 s with 1600
    // samples of padding gives 224000 - 4096 - 3200 = 216704 samples. Unused when the maximum is
    // infinite.
    const bool bounded = !std::isinf(config.maxSpeechDuration);
    const std::int64_t maxSpeech =
        bounded ? std::max<std::int64_t>(0, toSamples(config.maxSpeechDuration) - chunkSize - 2 * padding) : 0;
    const float negativeThreshold = config.effectiveNegativeThreshold(threshold);

    bool triggered = false;
    std::int64_t start = 0;
    std::optional<std::int64_t> tentativeEnd;
    float pauseMinimum = 0;
    std::vector<CandidateSilence> candidates;

    auto keep = [&](std::int64_t from, std::int64_t to) {
        if (to > from && to - from >= minSpeech) ranges.push_back({from, std::min(to, length)});
    };
    auto leaveSpeech = [&] {
        triggered = false;
        tentativeEnd.reset();
        candidates.clear();
    };
    // Step of a quiet window (below the negative threshold) inside speech.
    auto silence = [&](std::int64_t cur, float p) {
        if (!tentativeEnd) {
            tentativeEnd = cur;
            pauseMinimum = p;
        } else {
            pauseMinimum = std::min(pauseMinimum, p);
        }
        // The pause is measured from the start of its first quiet window, and the speech ends
        // there. With 12000 samples of minimum silence and the first quiet window at index 10
        // (sample 40960), the window at index 13 (sample 53248, 12288 later) closes the range
        // [start, 40960).
        if (cur - *tentativeEnd >= minSilence) {
            keep(start, *tentativeEnd);
            leaveSpeech();
        }
    };

    for (std::size_t index = 0; index < probabilities.size(); ++index) {
        const float p = probabilities[index];
        const std::int64_t cur = static_cast<std::int64_t>(index) * chunkSize;
        const bool speech = p >= threshold;               // NaN: not speech
        const bool belowNegative = p < negativeThreshold;  // NaN: not below

        if (speech) {
            // A pause longer than minSilenceAtMaxSpeech that this speech window ends becomes a
            // split candidate; its duration runs from its first quiet window to this window's
            // start.
            if (triggered && tentativeEnd && cur - *tentativeEnd > splitCandidateMinimum) {
                candidates.push_back({*tentativeEnd, cur - *tentativeEnd, pauseMinimum});
            }
            // The first speech window only opens the range; the length check below starts with the
            // next window.
            if (!triggered) {
                triggered = true;
                start = cur;
                tentativeEnd.reset();
                continue;
            }
            tentativeEnd.reset();
        } else if (!triggered) {
            continue;
        }

        // Checked for every later window while in speech, quiet or not. The range ends at the
        // chosen pause's first quiet window; a candidate whose lowest probability is at or below
        // silenceThresholdForSplit wins first, the longest such one.
        if (bounded && cur - start > maxSpeech) {
            const CandidateSilence* chosen = longest(candidates, [&](const CandidateSilence& candidate) {
                return candidate.minProbability <= config.silenceThresholdForSplit;
            });
            if (!chosen && !candidates.empty()) {
                chosen = config.useMaxPossibleSilenceAtMaxSpeech
                             ? longest(candidates, [](const CandidateSilence&) { return true; })
                             : &candidates.back();
            }
            if (chosen) {
                // Copied because candidates.clear() below invalidates the pointer.
                const CandidateSilence pause = *chosen;
                if (pause.start > start && pause.start - start >= minSpeech) {
                    ranges.push_back({start, std::min(pause.start, length)});
                }
                candidates.clear();
                // Speech resumes where the chosen pause ended. That end equals cur only when the
                // candidate was recorded by this very window, and then the range closes without
                // reopening.
                const std::int64_t next = pause.start + pause.duration;
                if (next < cur) {
                    start = next;
                    triggered = true;
                    // A quiet current window becomes the first window of a new pause in the
                    // reopened range; silence then ends that range at once only when minSilence is
                    // 0.
                    if (!belowNegative) {
                        tentativeEnd.reset();
                    } else {
                        tentativeEnd = cur;
                        pauseMinimum = p;
                        silence(cur, p);
                    }
                } else {
                    triggered = false;
                    tentativeEnd.reset();
                }
            } else {
                // No candidate at all: the range is cut at this window's start, and this window
                // opens nothing, even when it is speech.
                keep(start, cur);
                leaveSpeech();
            }
            continue;
        }

        // A window between the negative threshold and the speech threshold skips this step, so it
        // neither starts nor ends a pause; an open pause keeps its first quiet window as its mark.
        if (belowNegative) silence(cur, p);
    }
    if (triggered && start < length && length - start >= minSpeech) ranges.push_back({start, length});

    // Padding: a gap narrower than two paddings is shared half and half.
    if (!ranges.empty()) {
        ranges.front().start = std::max<std::int64_t>(0, ranges.front().start - padding);
        for (std::size_t index = 0; index + 1 < ranges.size(); ++index) {
            auto& current = ranges[index];
            auto& next = ranges[index + 1];
            const std::int64_t gap = next.start - current.end;
            // With 1600 samples of padding, a gap of 2000 gives 1000 to each side and closes; a
            // gap of 5000 gives 1600 to each side and leaves 1800.
            const std::int64_t widen = gap < 2 * padding ? gap / 2 : padding;
            current.end = std::min(current.end + widen, length);
            next.start = std::max<std::int64_t>(0, next.start - widen);
        }
        ranges.back().end = std::min(ranges.back().end + padding, length);
    }
    // Clamped into [0, length] once more, since positions come from window indexes and can lie
    // past a shorter audioLengthSamples; ranges left empty are dropped.
    std::vector<SampleRange> clamped;
    for (auto range : ranges) {
        range.start = std::clamp<std::int64_t>(range.start, 0, std::max<std::int64_t>(length, 0));
        range.end = std::max(std::min(range.end, length), range.start);
        if (range.start < range.end) clamped.push_back(range);
    }
    return clamped;
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples,
                                                  const VadSegmentationConfig& config) const {
    // Checked before the model runs, so an invalid configuration costs no model call.
    config.validate();
    const auto results = processAudioSamples(samples);
    return segmentSpeech(results, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    config.validate();
    std::vector<VadSegment> segments;
    if (results.empty() || totalSamples <= 0) return segments;
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& result : results) probabilities.push_back(result.probability);
    // With a negative threshold of 0.5 and an offset of 0.15 the speech threshold is 0.65; without
    // a negative threshold it is the manager's defaultThreshold.
    const float threshold = config.speechThreshold(config_.defaultThreshold);
    for (const auto& range : detectSpeechSampleRanges(probabilities, totalSamples, threshold, config)) {
        const std::int64_t start = std::clamp<std::int64_t>(range.start, 0, totalSamples);
        const std::int64_t end = std::max(std::min(range.end, totalSamples), start);
        segments.push_back({static_cast<double>(start) / sampleRate, static_cast<double>(end) / sampleRate});
    }
    return segments;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) const {
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> pieces;
    for (const auto& segment : segmentSpeech(samples, config)) {
        // Times go back to samples through samplePosition, which snaps products within rounding
        // error of a whole number, so a boundary of 2.56 s returns to sample 40960 rather than one
        // below it.
        const std::int64_t start = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, count);
        const std::int64_t end = std::max(std::min(segment.endSample(sampleRate), count), start);
        pieces.emplace_back(samples.begin() + start, samples.begin() + end);
    }
    return pieces;
}

}  // namespace murmel
