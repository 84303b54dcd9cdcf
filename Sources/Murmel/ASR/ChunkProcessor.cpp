// Window planning of the long-audio path.
#include "Murmel/ASR/ChunkProcessor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmel {

namespace {

// One encoder frame of 1280 samples (0.08 s at 16 kHz). Window starts and search positions are
// multiples of it.
constexpr std::int64_t chunkFrameSamples = 1280;
// The model's full window of 240000 samples (15 s). Mel context and the reserve are taken out of
// it to give the chunk length.
constexpr std::int64_t chunkWindowSamples = 240000;
constexpr std::int64_t reserveSamples = 160;
constexpr int wideSearchRadiusFrames = 50;
constexpr int narrowSearchRadiusFrames = 6;
constexpr std::int64_t halfEnergyWindowSamples = 1280;
// Six frames. A new start must leave at least this much of the previous window after it, so the
// two windows overlap.
constexpr std::int64_t endMarginSamples = 7680;
constexpr float quietRatio = 0.05f;
constexpr float narrowRatio = 0.35f;
constexpr float loudRatio = 0.8f;
// 80000 samples = 5 s, the end part of a window searched for a late pause.
constexpr std::int64_t latePauseLookBackSamples = 80000;
constexpr float latePauseLevelRatio = 0.18f;
constexpr float latePauseLevelFloor = 0.004f;
constexpr std::size_t latePauseMinimumRun = 3;
// Ten blocks of 320 samples test 3200 samples (0.2 s) after a candidate start for sound.
constexpr std::int64_t warmupBlockSamples = 320;
constexpr int warmupBlocks = 10;
constexpr float warmupLevel = 0.003f;
constexpr float speechEndLevel = 0.0005f;
// Energy sums read 256 frames (327680 samples) per source read, so the audio is never loaded
// whole.
constexpr std::int64_t energyReadBlockFrames = 256;

// Division truncates, so 2500 gives 1280 and 1279 gives 0. A negative input truncates toward zero.
std::int64_t floorToFrame(std::int64_t samples) { return samples / chunkFrameSamples * chunkFrameSamples; }

// Warm-up prefixes apply only when a version is given and it belongs to the V3 family.
bool hasNoMelWarmupVersion(std::optional<AsrModelVersion> version) { return version && isV3Family(*version); }

// Accumulates in double so long blocks keep their precision. An empty block gives 0 rather than a
// division by zero.
float meanSquare(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return static_cast<float>(sum / static_cast<double>(samples.size()));
}

}  // namespace

// The decode start moves back by the larger of warm-up and context, but only when there is a
// warm-up; context alone leaves it at start. Example: start 256000, warm-up 8960, context 1280
// gives (256000 − 8960) / 1280 = 193.
ChunkProcessor::WindowFrames ChunkProcessor::WindowFrames::of(const PlannedWindow& window) {
    const std::int64_t margin = window.warmupSamples > 0 ? std::max(window.warmupSamples, window.contextSamples) : 0;
    return WindowFrames{static_cast<int>((window.start - margin) / chunkFrameSamples),
                        static_cast<int>(window.audioEnd / chunkFrameSamples)};
}

ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples,
                               double overlapSeconds, std::int64_t melContextSamples, int noMelWarmupPrefixFrames)
    : sampleSource_(std::move(sampleSource)),
      totalSamples_(totalSamples),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames) {}

// The range is clipped to [0, totalSamples). A range wholly outside the audio yields an empty
// vector and never reaches the source.
std::vector<float> ChunkProcessor::readSamples(std::int64_t offset, std::int64_t count) const {
    const std::int64_t start = std::max<std::int64_t>(0, offset);
    const std::int64_t end = std::min(totalSamples_, offset + count);
    if (end <= start) return {};
    std::vector<float> samples(static_cast<std::size_t>(end - start), 0.0f);
    sampleSource_->copySamples(samples.data(), start, end - start);
    return samples;
}

// Example with mel context of 1280 and 2 s overlap: 240000 − 1280 − 160 = 238560 floors to 238080.
// The overlap is 32000, so the stride is 206080. Warm-up is non-zero only without mel context for
// a V3-family model.
ChunkProcessor::Layout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                   std::optional<AsrModelVersion> modelVersion) const {
    const std::int64_t mel = melChunkContext ? melContextSamples_ : 0;
    const std::int64_t chunk = floorToFrame(std::max(chunkWindowSamples - mel - reserveSamples, chunkFrameSamples));
    const std::int64_t stride = floorToFrame(std::max(chunk - overlapSamples(chunk), chunkFrameSamples));
    const std::int64_t warmup =
        !melChunkContext && hasNoMelWarmupVersion(modelVersion) ? noMelWarmupPrefixFrames_ * chunkFrameSamples : 0;
    return Layout{chunk, stride, mel, warmup};
}

std::int64_t ChunkProcessor::overlapSamples(std::int64_t chunkSamples) const {
    // 16000 samples per second. Capping the overlap at half the chunk keeps the stride at least
    // half a chunk.
    const auto wanted = static_cast<std::int64_t>(overlapSeconds_ * 16000.0);
    return floorToFrame(std::min(chunkSamples / 2, wanted));
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const {
    std::vector<ChunkStartDecision> starts;
    // A non-positive stride would never advance, so a single start at 0 is returned. With no audio
    // and a positive stride the list is empty.
    if (strideSamples <= 0) return {{0, false, false}};
    for (std::int64_t start = 0; start < totalSamples_; start += strideSamples) starts.push_back({start, false, false});
    return starts;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples,
                                                                                          std::int64_t strideSamples,
                                                                                          bool canUseWarmupPrefix,
                                                                                          bool preferLatePause) const {
    // The first window always starts at 0. Frame energies are computed only for the late-pause
    // mode, which is the only user of them.
    std::vector<ChunkStartDecision> starts{{0, false, false}};
    const std::vector<float> energies = preferLatePause ? frameEnergySums() : std::vector<float>{};
    std::int64_t target = strideSamples;
    std::int64_t previous = 0;
    while (target < totalSamples_) {
        if (preferLatePause) {
            // A late pause inside the previous window wins over the grid search. The next target
            // is then measured from the cut rather than from the old target.
            if (const auto cut = latestPauseCut(previous, chunkSamples, energies)) {
                starts.push_back({*cut, false, true});
                previous = *cut;
                target = *cut + strideSamples;
                continue;
            }
        }
        const int targetFrame = static_cast<int>(target / chunkFrameSamples);
        // The latest start that still leaves the end margin inside the window that starts at
        // previous.
        const std::int64_t latestCovered = previous + chunkSamples - endMarginSamples;
        // The grid fallback: the target frame, at least one frame after previous, and never past
        // latestCovered.
        const std::int64_t fallback =
            std::min(std::max(targetFrame * chunkFrameSamples, previous + chunkFrameSamples), latestCovered);
        const auto wide = bestBoundaryCandidate(targetFrame, wideSearchRadiusFrames, previous, latestCovered,
                                                halfEnergyWindowSamples);
        // With no candidate the score is the float maximum and the median is 0, so this case is
        // never quiet. Otherwise quiet means at most 5 % of the median.
        const bool quiet = wide.medianScore > 0 ? wide.score <= quietRatio * wide.medianScore : wide.score <= 0;
        std::int64_t chosen = fallback;
        bool warmup = false;
        bool pauseCut = false;
        if (quiet) {
            chosen = wide.start;
            pauseCut = true;
            // A pause start that wants a warm-up is dropped again when it lies before the fallback
            // and both the fallback point and the new window's covered end are loud (above 0.8 ×
            // median). The plain grid start is used instead, without warm-up.
            if (canUseWarmupPrefix) {
                warmup = shouldUseWarmupPrefix(wide.start);
                const std::int64_t coveredEnd = wide.start + chunkSamples - endMarginSamples;
                if (wide.medianScore > 0 && warmup && wide.start < fallback && coveredEnd < totalSamples_) {
                    const float loud = loudRatio * wide.medianScore;
                    if (boundaryEnergyScore(fallback, halfEnergyWindowSamples) > loud &&
                        boundaryEnergyScore(coveredEnd, halfEnergyWindowSamples) > loud) {
                        chosen = fallback;
                        warmup = false;
                        pauseCut = false;
                    }
                }
            }
        } else {
            // The narrow ±6-frame search is accepted at or below 0.35 × median. With a zero median
            // only a score of 0 passes.
            const auto narrow = bestBoundaryCandidate(targetFrame, narrowSearchRadiusFrames, previous, latestCovered,
                                                      halfEnergyWindowSamples);
            const float limit = narrow.medianScore > 0 ? narrowRatio * narrow.medianScore : 0.0f;
            chosen = narrow.score <= limit ? narrow.start : fallback;
        }
        // Starts strictly increase. When the chosen point is not past previous, the start advances
        // one stride (capped at the audio's end) and loses its pause mark.
        if (chosen > previous) {
            previous = chosen;
        } else {
            previous = std::min(totalSamples_, previous + strideSamples);
            pauseCut = false;
        }
        starts.push_back({previous, warmup, pauseCut});
        // The target keeps to the stride grid from its own last value, not from the chosen start.
        target += strideSamples;
    }
    return starts;
}

std::vector<float> ChunkProcessor::frameEnergySums() const {
    if (totalSamples_ <= 0) return {};
    // Ceiling division: 3000 samples give 3 frames, the last holding 440 samples.
    const std::int64_t frames = (totalSamples_ + chunkFrameSamples - 1) / chunkFrameSamples;
    std::vector<float> sums;
    sums.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t first = 0; first < frames; first += energyReadBlockFrames) {
        const std::int64_t offset = first * chunkFrameSamples;
        const auto block = readSamples(offset, energyReadBlockFrames * chunkFrameSamples);
        for (std::size_t begin = 0; begin < block.size(); begin += chunkFrameSamples) {
            const std::size_t end = std::min(block.size(), begin + static_cast<std::size_t>(chunkFrameSamples));
            double sum = 0;
            for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(block[i]) * block[i];
            sums.push_back(static_cast<float>(sum));
        }
    }
    return sums;
}

std::optional<std::int64_t> ChunkProcessor::latestPauseCut(std::int64_t previousStart, std::int64_t chunkSamples,
                                                           const std::vector<float>& frameEnergySums) const {
    // The window's end, clipped to the audio. upper keeps the last frame of the window out of the
    // search.
    const std::int64_t end = std::min(totalSamples_, previousStart + chunkSamples);
    const std::int64_t upper = end - chunkFrameSamples;
    // Searches the final 5 s of the window, but never before one frame after its start.
    const std::int64_t searchStart =
        std::max(previousStart + chunkFrameSamples, previousStart + chunkSamples - latePauseLookBackSamples);
    if (searchStart >= upper) return std::nullopt;
    struct Candidate {
        std::int64_t position;
        float energy;
    };
    std::vector<Candidate> candidates;
    float peak = 0;
    const auto count = static_cast<std::int64_t>(frameEnergySums.size());
    // Boundary k is scored by the mean square of frames k − 1 and k (their sums over 2560
    // samples). The peak covers the whole window after its start, while candidates come only from
    // the look-back span. Candidates are consecutive boundaries.
    for (std::int64_t k = (previousStart + chunkFrameSamples) / chunkFrameSamples; k * chunkFrameSamples <= upper && k < count; ++k) {
        if (k < 1) continue;
        const float energy = (frameEnergySums[k - 1] + frameEnergySums[k]) / static_cast<float>(2 * chunkFrameSamples);
        peak = std::max(peak, energy);
        if (k * chunkFrameSamples >= searchStart) candidates.push_back({k * chunkFrameSamples, energy});
    }
    // Gives up on all-silent audio or when fewer than 3 boundaries could be checked.
    if (!(peak > 0) || candidates.size() < latePauseMinimumRun) return std::nullopt;
    // The level is 0.18 × the peak RMS, at least 0.004, and is squared to compare with mean
    // squares. Example: peak 0.01 gives RMS 0.1, level 0.018 and threshold 0.000324.
    const float level = std::max(latePauseLevelRatio * std::sqrt(peak), latePauseLevelFloor);
    const float threshold = level * level;
    std::size_t index = candidates.size();
    // Walks back from the latest candidate over loud boundaries, then measures the quiet run
    // ending there. Example: a run at indices 10…13 returns candidate 11's position. Runs shorter
    // than 3 are skipped and the walk continues before them.
    while (index > 0) {
        if (candidates[index - 1].energy > threshold) {
            --index;
            continue;
        }
        const std::size_t last = index - 1;
        std::size_t first = last;
        while (first > 0 && candidates[first - 1].energy <= threshold) --first;
        if (last - first + 1 >= latePauseMinimumRun) return candidates[(first + last) / 2].position;
        index = first;
    }
    return std::nullopt;
}

ChunkProcessor::BoundaryCandidate ChunkProcessor::bestBoundaryCandidate(int targetFrame, int searchRadiusFrames,
                                                                        std::int64_t previousStart,
                                                                        std::int64_t latestCoveredStart,
                                                                        std::int64_t halfEnergyWindowSamples) const {
    const std::int64_t fallback =
        std::min(std::max(targetFrame * chunkFrameSamples, previousStart + chunkFrameSamples), latestCoveredStart);
    // Frame 0 is never a candidate. The last frame is the one whose start lies inside the audio.
    const std::int64_t firstFrame = std::max<std::int64_t>(targetFrame - searchRadiusFrames, 1);
    const std::int64_t lastFrame = std::min<std::int64_t>(targetFrame + searchRadiusFrames, (totalSamples_ - 1) / chunkFrameSamples);
    std::vector<float> scores;
    BoundaryCandidate best{fallback, std::numeric_limits<float>::max(), 0};
    bool found = false;
    for (std::int64_t frame = firstFrame; frame <= lastFrame; ++frame) {
        const std::int64_t p = frame * chunkFrameSamples;
        // Only boundaries after previousStart and no later than latestCoveredStart are scored, so
        // the median covers just these.
        if (p <= previousStart || p > latestCoveredStart) continue;
        const float score = boundaryEnergyScore(p, halfEnergyWindowSamples);
        scores.push_back(score);
        if (!found || score < best.score) {
            best.start = p;
            best.score = score;
            found = true;
        }
    }
    // Without any candidate the caller gets the fallback with the float maximum as score and a
    // median of 0.
    if (!found) return BoundaryCandidate{fallback, std::numeric_limits<float>::max(), 0};
    std::sort(scores.begin(), scores.end());
    // For an even count this is the upper of the two middle scores.
    best.medianScore = scores[scores.size() / 2];
    return best;
}

// Returns true at the first block with RMS ≥ 0.003, and also when the reads run past the audio's
// end. It returns false only when all ten blocks are quiet.
bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t position) const {
    std::int64_t offset = position;
    for (int block = 0; block < warmupBlocks; ++block) {
        const auto samples = readSamples(offset, warmupBlockSamples);
        if (samples.empty()) return true;
        if (std::sqrt(meanSquare(samples)) >= warmupLevel) return true;
        offset += warmupBlockSamples;
    }
    return false;
}

float ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const {
    const std::int64_t start = std::max<std::int64_t>(centeredAt - halfWindowSamples, 0);
    const std::int64_t end = std::min(centeredAt + halfWindowSamples, totalSamples_);
    if (end <= start) return 0;
    return meanSquare(readSamples(start, end - start));
}

// Steps back one frame at a time from the audio's end, so the earliest frame may be short. Empty
// audio skips the loop and returns totalSamples, which is 0.
std::int64_t ChunkProcessor::speechEndSamples() const {
    std::int64_t end = totalSamples_;
    while (end >= 1) {
        const std::int64_t start = std::max<std::int64_t>(end - chunkFrameSamples, 0);
        if (std::sqrt(meanSquare(readSamples(start, end - start))) >= speechEndLevel) return end;
        end = start;
    }
    return totalSamples_;
}

// For a window that reaches the audio's end and is not the first, unused room in the chunk becomes
// extra warm-up, bounded by the audio before the start. Example: chunk 238080, start 400000, total
// 500000, speech end 480000, no default warm-up. Remaining is 80000, room floors 158080 to 157440,
// and the start floors to 399360, so the warm-up is 157440.
std::int64_t ChunkProcessor::lastChunkWarmupSamples(std::int64_t chunkStart, std::int64_t defaultWarmupSamples,
                                                    std::int64_t chunkSamples, std::int64_t totalSamples,
                                                    std::int64_t speechEndSamples) {
    std::int64_t warmup = defaultWarmupSamples;
    const std::int64_t span = std::max(chunkSamples - warmup, chunkFrameSamples);
    const std::int64_t remaining = std::min(totalSamples, speechEndSamples) - chunkStart;
    if (chunkStart + span >= totalSamples && chunkStart > 0 && remaining > 0) {
        const std::int64_t room = floorToFrame(chunkSamples - remaining);
        if (room >= chunkFrameSamples) warmup = std::max(warmup, std::min(room, floorToFrame(chunkStart)));
    }
    return warmup;
}

std::vector<ChunkProcessor::PlannedWindow> ChunkProcessor::planWindows(
    const std::vector<ChunkStartDecision>& chunkStarts, std::int64_t chunkSamples, std::int64_t strideSamples,
    std::int64_t warmupPrefixSamples, std::int64_t melContextSamples, std::int64_t totalSamples,
    std::int64_t speechEnd, bool endAligned, bool pauseCutWindows) {
    std::vector<PlannedWindow> windows;
    // No windows for empty audio or a non-positive stride. An empty start list begins at 0.
    if (totalSamples <= 0 || strideSamples <= 0) return windows;
    ChunkStartDecision current = chunkStarts.empty() ? ChunkStartDecision{} : chunkStarts.front();
    if (current.start >= totalSamples) return windows;
    for (std::size_t i = 0;; ++i) {
        const std::int64_t s = current.start;
        // The first window never has a warm-up, and a warm-up never reaches before sample 0.
        std::int64_t warmup = current.useWarmupPrefix && i > 0 ? std::min(s, warmupPrefixSamples) : 0;
        if (endAligned) warmup = lastChunkWarmupSamples(s, warmup, chunkSamples, totalSamples, speechEnd);
        // The window's own span shrinks by the warm-up so warm-up plus span stay within
        // chunkSamples. It keeps at least one frame.
        std::int64_t chunkEnd = s + std::max(chunkSamples - warmup, chunkFrameSamples);
        // With end alignment a window that covers the speech end is the last one: after it lies only
        // silence, and a window not marked last would withhold a token in its final frame.
        const bool isLast = chunkEnd >= totalSamples || (endAligned && chunkEnd >= speechEnd);
        if (isLast) chunkEnd = totalSamples;
        if (s >= chunkEnd) break;
        // An end-aligned last window reads only up to the speech end; the silence after it is not
        // decoded.
        std::int64_t audioEnd = endAligned && isLast && chunkEnd >= speechEnd ? speechEnd : chunkEnd;
        const bool hasNext = i + 1 < chunkStarts.size();
        // When the next start is a pause cut, this window's audio stops there, so the two windows
        // do not overlap across the pause.
        if (pauseCutWindows && !isLast && hasNext && chunkStarts[i + 1].pauseCut) {
            audioEnd = std::min(audioEnd, chunkStarts[i + 1].start);
        }
        if (s >= audioEnd) break;
        // Mel context goes only to later windows without a warm-up; the first window has no audio
        // before it.
        const std::int64_t context = i > 0 && warmup <= 0 ? melContextSamples : 0;
        windows.push_back(PlannedWindow{static_cast<int>(i), s, warmup, context, chunkEnd, audioEnd, isLast});
        if (isLast) break;
        if (hasNext) {
            current = chunkStarts[i + 1];
        } else {
            // Once the given starts run out, windows continue on the stride grid.
            current = ChunkStartDecision{s + strideSamples, false, false};
        }
        // Planning ends once the next start lies at or past the audio's end.
        if (current.start >= totalSamples) break;
    }
    return windows;
}

}  // namespace murmel
