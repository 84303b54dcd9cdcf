/*
 * Turns per-window local-speaker activations and their cluster labels into final speaker segments
 * on one global frame grid. buildSegments folds every window's frames onto the grid and estimates
 * how many speakers are active in each grid frame. It picks that many clusters by summed votes,
 * optionally reassigns runs of frames through the zero-vote re-embedder, then sweeps the grid
 * opening and closing one run per cluster. The runs pass through mergeSegments and then sanitize,
 * and each Span keeps double-precision times beside its segment's float times for that arithmetic.
 * buildSpeakerDatabase separately averages segment embeddings per speaker id.
 */
#include "Murmel/Diarizer/Offline/OfflineReconstruction.hpp"

#include "Murmel/Diarizer/Offline/ZeroVoteReembedder.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace murmel {

namespace {

// Open run of one cluster during the grid sweep: start and end in seconds, the sum of that
// cluster's per-frame average votes, and how many frames were added, so the segment score is
// scoreSum / frameCount.
struct Accumulator {
    double start = 0;
    double end = 0;
    double scoreSum = 0;
    std::int64_t frameCount = 0;
};

using ReconstructionSpan = OfflineReconstruction::Span;

// Quality scores stay in [0, 1]; e.g. 1.3 becomes 1.0 and −0.2 becomes 0.
float clampUnit(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

// Segment order: start, end (as the segments hold them), then speaker; stable.
void sortSegments(std::vector<ReconstructionSpan>& spans) {
    // Compares the segments' float times, not the spans' doubles, so spans whose doubles differ
    // but round to the same float tie and fall through to the speaker id.
    std::stable_sort(spans.begin(), spans.end(), [](const ReconstructionSpan& x, const ReconstructionSpan& y) {
        const auto& a = x.segment;
        const auto& b = y.segment;
        if (a.startTimeSeconds != b.startTimeSeconds) return a.startTimeSeconds < b.startTimeSeconds;
        if (a.endTimeSeconds != b.endTimeSeconds) return a.endTimeSeconds < b.endTimeSeconds;
        return a.speakerId < b.speakerId;
    });
}

// The segment gets float times and a clamped quality, while the span keeps the unrounded start and
// end for the later gap and duration arithmetic.
ReconstructionSpan makeSpan(const std::string& speakerId, const std::vector<float>& embedding, double start, double end,
                            double quality) {
    return {TimedSpeakerSegment(speakerId, embedding, static_cast<float>(start), static_cast<float>(end), clampUnit(quality)),
            start, end};
}

// Closes one cluster's run at endTime into a segment named S plus the cluster number counted from
// one, so cluster 0 becomes S1.
void appendSegment(int cluster, const Accumulator& accumulator, double endTime,
                   const std::vector<std::vector<double>>& centroids, std::vector<ReconstructionSpan>& output) {
    // An empty or reversed run, or one with a NaN bound, yields no segment.
    if (!(accumulator.start < endTime)) return;
    // The score is the mean of the per-frame averages; e.g. averages 0.6, 0.8 and 1.0 over three
    // frames give 0.8.
    const double score = accumulator.frameCount > 0 ? accumulator.scoreSum / static_cast<double>(accumulator.frameCount) : 0;
    std::vector<float> embedding;
    // A cluster with a centroid takes it as its embedding; otherwise a zero vector of the first
    // centroid's length is used, and with no centroids at all the embedding stays empty.
    if (cluster >= 0 && static_cast<std::size_t>(cluster) < centroids.size()) {
        const auto& centroid = centroids[static_cast<std::size_t>(cluster)];
        embedding.assign(centroid.begin(), centroid.end());
    } else if (!centroids.empty()) {
        embedding.assign(centroids.front().size(), 0.0f);
    }
    output.push_back(makeSpan("S" + std::to_string(cluster + 1), embedding, accumulator.start, endTime, score));
}

// Seconds with two decimals for the zero-vote log lines.
std::string reconstructionSecondsText(double value) {
    return fixedDecimal(value, 2);
}

}  // namespace

// Reads speakerWeights[window][frame][local speaker] and hardClusters[window][local speaker],
// where a negative label means no cluster; centroids give both the cluster count and each
// segment's embedding, and spanEmbedder is used only by the zero-vote step.
std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(const SegmentationOutput& segmentation,
                                                                      const std::vector<std::vector<int>>& hardClusters,
                                                                      const std::vector<std::vector<double>>& centroids,
                                                                      const SpanEmbedder& spanEmbedder) const {
    const double frameDuration = segmentation.frameDuration;
    if (segmentation.numChunks < 1 || segmentation.numFrames < 1 || !(frameDuration > 0) || !std::isfinite(frameDuration)) {
        return {};
    }
    // At least one cluster column is kept even without centroids, so the grid arrays are never
    // zero-width; cluster 0 then yields segments with empty embeddings.
    const std::size_t C = std::max<std::size_t>(centroids.size(), 1);
    // Same-speaker gaps up to the larger of the two configured gaps are closed by mergeSegments.
    const double mergeGap = std::max(config_.postProcessing.minGapDurationSeconds, config_.segmentation.minDurationOff);
    const auto numChunks = static_cast<std::size_t>(segmentation.numChunks);
    // A window starts at its recorded offset when that is present and finite, otherwise at its
    // index times the configured window duration.
    const auto windowStart = [&](std::size_t i) {
        if (i < segmentation.chunkOffsets.size() && std::isfinite(segmentation.chunkOffsets[i])) {
            return segmentation.chunkOffsets[i];
        }
        return static_cast<double>(i) * config_.segmentation.windowDurationSeconds;
    };
    // The grid reaches the latest window end; e.g. offsets 0, 5 and 10 s with 100 frames of 0.5 s
    // give 60 s, so F = ceil(60 / 0.5) = 120 grid frames.
    double totalLength = 0;
    for (std::size_t i = 0; i < numChunks; ++i) {
        totalLength = std::max(totalLength, windowStart(i) + frameDuration * static_cast<double>(segmentation.numFrames));
    }
    const double frameCountValue = std::ceil(totalLength / frameDuration);
    // A grid too large to hold is no recording this pipeline produced; refuse it rather than allocate.
    if (!(frameCountValue < 1e9)) return {};
    const std::size_t F = std::max<std::size_t>(static_cast<std::size_t>(frameCountValue), 1);

    std::vector<std::vector<double>> activationSums(F, std::vector<double>(C, 0.0));
    std::vector<std::vector<double>> activationCounts(F, std::vector<double>(C, 0.0));
    std::vector<double> weightSum(F, 0.0), observations(F, 0.0);
    std::vector<double> votes(C);
    // Windows beyond speakerWeights are skipped; a window without cluster labels gets −2 for every
    // local speaker, so its frames still count toward the speaker count but vote for no cluster.
    for (std::size_t i = 0; i < numChunks && i < segmentation.speakerWeights.size(); ++i) {
        const auto& frames = segmentation.speakerWeights[i];
        if (frames.empty()) continue;
        std::vector<int> clusters;
        if (i < hardClusters.size()) {
            clusters = hardClusters[i];
        } else {
            clusters.assign(static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0)), -2);
        }
        const double start = windowStart(i);
        for (std::size_t f = 0; f < frames.size(); ++f) {
            // Each window frame lands on the nearest grid frame by absolute time; e.g. a window at
            // 5 s with 0.5 s frames puts its frame 3 at round(6.5 / 0.5) = 13, and anything past
            // the grid is clamped to the last frame.
            double position = std::round((start + frameDuration * static_cast<double>(f)) / frameDuration);
            position = std::clamp(position, 0.0, static_cast<double>(F - 1));
            const auto g = static_cast<std::size_t>(position);
            std::fill(votes.begin(), votes.end(), 0.0);
            const auto& activations = frames[f];
            double frameSum = 0;
            // The sum of all local activations, non-finite ones read as 0, estimates how many
            // speakers this window hears at this frame.
            for (float raw : activations) frameSum += std::isfinite(raw) ? raw : 0.0;
            const std::size_t speakers = std::min(clusters.size(), activations.size());
            // Local speakers sharing a cluster don't add up: the cluster's vote is the largest of
            // their activations, and votes of 0 or less are never counted below.
            for (std::size_t s = 0; s < speakers; ++s) {
                const int cluster = clusters[s];
                if (cluster < 0 || static_cast<std::size_t>(cluster) >= C) continue;
                const double activation = std::isfinite(activations[s]) ? activations[s] : 0.0;
                auto& vote = votes[static_cast<std::size_t>(cluster)];
                if (activation > vote) vote = activation;
            }
            // Every window frame counts as one observation of its grid frame, whether or not it
            // voted for any cluster.
            weightSum[g] += frameSum;
            observations[g] += 1;
            for (std::size_t c = 0; c < C; ++c) {
                if (votes[c] > 0) {
                    activationSums[g][c] += votes[c];
                    activationCounts[g][c] += 1;
                }
            }
        }
    }

    // The mean positive vote per cluster and grid frame, later the per-frame segment score; a
    // cluster never voted for stays at 0.
    std::vector<std::vector<double>> averages(F, std::vector<double>(C, 0.0));
    for (std::size_t g = 0; g < F; ++g) {
        for (std::size_t c = 0; c < C; ++c) {
            if (activationCounts[g][c] > 0) averages[g][c] = activationSums[g][c] / activationCounts[g][c];
        }
    }

    // K caps the per-frame speaker count at both the segmentation's speaker count and the cluster
    // count.
    const auto K = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0),
                                                           static_cast<std::int64_t>(C)));
    std::vector<int> speakerCountPerFrame(F, 0);
    std::map<int, std::int64_t> histogram;
    for (std::size_t g = 0; g < F; ++g) {
        if (observations[g] <= 0) continue;
        // The count is the rounded mean of the window sums; e.g. sums 1.2 and 1.6 from two
        // overlapping windows give 1.4, so one speaker, while grid frames no window reached keep
        // 0.
        const double k = std::nearbyint(weightSum[g] / observations[g]);
        speakerCountPerFrame[g] = static_cast<int>(std::clamp(k, 0.0, static_cast<double>(K)));
        ++histogram[speakerCountPerFrame[g]];
    }
    // Debug line of how many grid frames got each speaker count, in ascending count order.
    if (!histogram.empty()) {
        std::string text = "Speaker-count histogram ";
        bool first = true;
        for (const auto& [count, frames] : histogram) {
            text += (first ? "" : ", ") + std::to_string(count) + ":" + std::to_string(frames);
            first = false;
        }
        logger_.debug(text);
    }

    std::vector<std::vector<int>> perFrameClusters(F);
    std::vector<std::size_t> order(C);
    for (std::size_t g = 0; g < F; ++g) {
        const int k = speakerCountPerFrame[g];
        if (k <= 0) continue;
        std::iota(order.begin(), order.end(), std::size_t{0});
        const auto& sums = activationSums[g];
        // The k clusters with the largest summed votes are active at a frame; the stable sort
        // breaks ties toward the lower cluster index.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sums[a] > sums[b]; });
        for (int j = 0; j < k && static_cast<std::size_t>(j) < C; ++j) perFrameClusters[g].push_back(static_cast<int>(order[static_cast<std::size_t>(j)]));
    }

    // Runs only when enabled, given an embedder and at least one centroid, and may replace whole
    // runs of frames with a single cluster.
    if (config_.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty()) {
        applyZeroVoteReembed(perFrameClusters, speakerCountPerFrame, activationSums, frameDuration, centroids, spanEmbedder);
    }

    std::vector<Span> collected;
    std::map<int, Accumulator> open;
    for (std::size_t g = 0; g < F; ++g) {
        const double frameStart = frameDuration * static_cast<double>(g);
        const double frameEnd = frameDuration + frameStart;
        const auto& chosen = perFrameClusters[g];
        // Closing comes first: a cluster missing from this frame's choice ends its run at this
        // frame's start, even for a one-frame dropout, and the merge step decides later whether
        // that gap is closed again.
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(chosen.begin(), chosen.end(), it->first) == chosen.end()) {
                appendSegment(it->first, it->second, frameStart, centroids, collected);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        // A chosen cluster extends its open run to this frame's end, or opens a new run at this
        // frame.
        for (int cluster : chosen) {
            const double score = static_cast<std::size_t>(cluster) < averages[g].size() ? averages[g][static_cast<std::size_t>(cluster)] : 0.0;
            auto found = open.find(cluster);
            if (found != open.end()) {
                found->second.end = frameEnd;
                found->second.scoreSum += score;
                found->second.frameCount += 1;
            } else {
                open.emplace(cluster, Accumulator{frameStart, frameEnd, score, 1});
            }
        }
    }
    // Runs still open after the last frame close at their own end.
    for (const auto& [cluster, accumulator] : open) appendSegment(cluster, accumulator, accumulator.end, centroids, collected);
    // Merging comes before sanitize, so short pieces joined across small gaps can still pass the
    // minimum-duration filter.
    return sanitize(mergeSegments(std::move(collected), mergeGap));
}

// Joins a span into the previous merged one only when both are neighbours in sorted order with the
// same speaker id, so a span of another speaker sorted between them keeps them apart.
std::vector<OfflineReconstruction::Span> OfflineReconstruction::mergeSegments(std::vector<Span> spans,
                                                                              double gapThreshold) const {
    if (spans.empty()) return spans;
    sortSegments(spans);
    std::vector<Span> merged;
    Span current = spans.front();
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const auto& next = spans[i];
        const double gap = next.start - current.end;
        // An overlap gives a negative gap and so always merges with the same speaker.
        if (next.segment.speakerId == current.segment.speakerId && gap <= gapThreshold + timeTolerance) {
            const double d1 = current.end - current.start;
            const double d2 = next.end - next.start;
            // Quality is duration-weighted; e.g. 2 s at 0.8 and 1 s at 0.5 give (1.6 + 0.5) / 3 =
            // 0.7, and two zero-length spans take the plain mean.
            const double q = d1 + d2 > 0 ? (d1 * current.segment.qualityScore + d2 * next.segment.qualityScore) / (d1 + d2)
                                         : (static_cast<double>(current.segment.qualityScore) + next.segment.qualityScore) * 0.5;
            // The merged span keeps the first span's embedding and start and ends at the later of
            // the two ends.
            current = makeSpan(current.segment.speakerId, current.segment.embedding, current.start,
                               std::max(current.end, next.end), q);
        } else {
            merged.push_back(std::move(current));
            current = next;
        }
    }
    merged.push_back(std::move(current));
    return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<Span> spans) const {
    sortSegments(spans);
    // A span survives when its duration reaches the larger of the embedding and segmentation
    // minimums, less timeTolerance.
    const double shortest = std::max(config_.embedding.minSegmentDurationSeconds, config_.segmentation.minDurationOn);
    std::vector<Span> kept;
    for (auto& span : spans) {
        if (span.end - span.start >= shortest - timeTolerance) kept.push_back(std::move(span));
    }
    // Overlaps are cut after short spans are gone, and excludeOverlaps applies the embedding
    // minimum again to the trimmed spans.
    if (config_.postProcessing.exclusiveSegments) kept = excludeOverlaps(kept);
    std::vector<TimedSpeakerSegment> segments;
    segments.reserve(kept.size());
    for (auto& span : kept) segments.push_back(std::move(span.segment));
    return segments;
}

// Moves each start up to the end of the last kept span; since a kept span always ends after that
// point, kept ends strictly increase and no two kept spans overlap.
std::vector<OfflineReconstruction::Span> OfflineReconstruction::excludeOverlaps(const std::vector<Span>& spans) const {
    std::vector<Span> result;
    const double shortest = config_.embedding.minSegmentDurationSeconds;
    for (const auto& span : spans) {
        const double newStart = result.empty() ? span.start : std::max(span.start, result.back().end);
        const double remaining = span.end - newStart;
        // A trimmed span is dropped when no more than timeTolerance is left or it falls below the
        // embedding minimum.
        if (!(remaining > timeTolerance) || remaining < shortest - timeTolerance) continue;
        const double oldDuration = span.end - span.start;
        // Quality shrinks with the share left; e.g. 2–6 s at 0.8 after a span ending at 3 s
        // becomes 3–6 s with 0.8 × 0.75 = 0.6.
        const double factor = oldDuration > 0 ? remaining / oldDuration : 1.0;
        result.push_back(makeSpan(span.segment.speakerId, span.segment.embedding, newStart, span.end,
                                  std::min(static_cast<double>(span.segment.qualityScore) * factor, 1.0)));
    }
    return result;
}

// The first segment of a speaker fixes the embedding length; later embeddings of another length
// are skipped and not counted.
std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) {
    std::map<std::string, std::pair<std::vector<float>, int>> sums;
    for (const auto& segment : segments) {
        auto [entry, inserted] = sums.try_emplace(segment.speakerId, segment.embedding, 1);
        if (inserted) continue;
        auto& [sum, count] = entry->second;
        if (segment.embedding.size() != sum.size()) continue;
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += segment.embedding[i];
        ++count;
    }
    std::map<std::string, std::vector<float>> database;
    for (auto& [speaker, entry] : sums) {
        auto& [sum, count] = entry;
        // Divides by the number of embeddings actually summed; e.g. two vectors summing to (2, 4)
        // give (1, 2).
        const float scale = 1.0f / static_cast<float>(count);
        for (float& value : sum) value *= scale;
        database.emplace(speaker, std::move(sum));
    }
    return database;
}

void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::vector<int>>& perFrameClusters,
                                                 const std::vector<int>& speakerCountPerFrame,
                                                 const std::vector<std::vector<double>>& activationSums,
                                                 double frameDuration, const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
    // Each run comes back as grid frames [first, end) and is converted to seconds through
    // frameDuration.
    const auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, frameDuration,
                                                     config_.zeroVoteReembed.minDurationSeconds);
    for (const auto& [first, end] : runs) {
        const double startTime = static_cast<double>(first) * frameDuration;
        const double endTime = static_cast<double>(end) * frameDuration;
        const std::string span = "Zero-vote re-embed [" + reconstructionSecondsText(startTime) + "s\u2013" + reconstructionSecondsText(endTime) + "s]";
        std::optional<ZeroVoteReembedder::Assignment> assignment;
        // The embedder may return nothing; then, or when no assignment comes back, the run keeps
        // the clusters chosen before.
        if (const auto embedding = spanEmbedder(startTime, endTime)) {
            assignment = ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()), centroids);
        }
        if (!assignment) {
            logger_.warning(span + ": embedding failed; keeping tie-break assignment");
            continue;
        }
        // An assigned run becomes single-speaker: every frame in it holds just the assigned
        // cluster whatever the count said, and indices past the grid are ignored.
        for (std::size_t g = first; g < end && g < perFrameClusters.size(); ++g) perFrameClusters[g] = {assignment->clusterIndex};
        std::string cosines;
        // One similarity per assignment entry, three decimals each, comma-separated for the info
        // line.
        for (std::size_t k = 0; k < assignment->similarities.size(); ++k) {
            const std::string text = fixedDecimal(assignment->similarities[k], 3);
            cosines += (k ? ", " : "") + std::string(text);
        }
        logger_.info(span + ": assigned S" + std::to_string(assignment->clusterIndex + 1) + " (cosines [" + cosines + "])");
    }
}

}  // namespace murmel
