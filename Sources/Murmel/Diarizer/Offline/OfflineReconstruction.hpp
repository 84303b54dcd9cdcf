#pragma once
// Turns the outcome of the offline clustering back into timed speaker segments: every window's local
// speaker activations are projected onto one global frame grid through the window's cluster list, each
// frame takes as many clusters as speakers are estimated to talk there, runs of frames become segments,
// close segments of one speaker merge, short ones are dropped and, when asked, overlaps removed. Also
// condenses segments into a speaker database of mean embeddings.
#include "Murmel/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Murmel/Diarizer/Offline/SegmentationOutput.hpp"
#include "Murmel/Diarizer/TimedSpeakerSegment.hpp"
#include "Murmel/Shared/AppLogger.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class OfflineReconstruction {
public:
    // (start seconds, end seconds) → an embedding of that stretch of audio, or nothing.
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

    OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger = AppLogger("OfflineReconstruction"))
        : config_(std::move(config)), logger_(std::move(logger)) {}

    // The segments, sorted by start, end and speaker ("S" + cluster + 1). `hardClusters` holds per window
    // the global cluster of each local speaker (entries outside the centroid range vote for nothing).
    // Non-finite activations count as 0. Never throws.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<int>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder = {}) const;

    // Speaker id → the mean of that speaker's segment embeddings (embeddings of another length than the
    // speaker's first are left out).
    static std::map<std::string, std::vector<float>> buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments);

    // Durations and gaps within this of a threshold count as equal to it (seconds): frame times are
    // sums in 64-bit floats, so two that should be equal can differ in their last bits (2.2 − 2.1 > 0.1).
    static constexpr double timeTolerance = 1e-9;

    // A segment with the times it was built from, before their rounding to 32-bit floats: gaps and
    // durations are measured on these, so whether a gap merges does not depend on where it lies.
    struct Span {
        TimedSpeakerSegment segment;
        double start = 0;  // seconds
        double end = 0;    // seconds
    };

private:
    std::vector<Span> mergeSegments(std::vector<Span> spans, double gapThreshold) const;
    std::vector<TimedSpeakerSegment> sanitize(std::vector<Span> spans) const;
    std::vector<Span> excludeOverlaps(const std::vector<Span>& spans) const;
    void applyZeroVoteReembed(std::vector<std::vector<int>>& perFrameClusters, const std::vector<int>& speakerCountPerFrame,
                              const std::vector<std::vector<double>>& activationSums, double frameDuration,
                              const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const;

    OfflineDiarizerConfig config_;
    AppLogger logger_;
};

}  // namespace murmel
