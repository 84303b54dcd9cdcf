// Frame-level reconstruction of the offline diarizer: votes projected onto the global grid, speaker
// counts per frame, cluster choice, segment merging, trimming and overlap removal, the speaker database,
// and zero-vote re-embedding.
#include "Murmel/Diarizer/Offline/OfflineReconstruction.hpp"
#include "Murmel/Diarizer/Offline/ZeroVoteReembedder.hpp"
#include "Support/CapturingLogSink.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace offline_reconstruction_tests {

using namespace murmel;
using Weights = std::vector<std::vector<float>>;

// One window per entry, frames of `frameDuration` seconds, each window at its given offset.
SegmentationOutput segmentation(const std::vector<Weights>& windows, const std::vector<double>& offsets,
                                double frameDuration, std::int64_t speakers = 3) {
    SegmentationOutput output;
    output.speakerWeights = windows;
    output.numChunks = static_cast<std::int64_t>(windows.size());
    output.numFrames = windows.empty() ? 0 : static_cast<std::int64_t>(windows.front().size());
    output.numSpeakers = speakers;
    output.chunkOffsets = offsets;
    output.frameDuration = frameDuration;
    return output;
}

Weights frames(std::size_t count, std::vector<float> row) { return Weights(count, row); }

OfflineDiarizerConfig plainConfig() {
    OfflineDiarizerConfig config;
    config.embedding.minSegmentDurationSeconds = 0;
    config.postProcessing.minGapDurationSeconds = 0;
    return config;
}

struct Summary {
    std::string speaker;
    float start, end;
    bool operator==(const Summary&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Summary& s) {
    return stream << s.speaker << " [" << s.start << ", " << s.end << ")";
}

std::vector<Summary> summary(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<Summary> result;
    for (const auto& segment : segments) result.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
    return result;
}

const std::vector<std::vector<double>> twoCentroids{{1, 0}, {0, 1}};

TEST(OfflineReconstruction, DegenerateSegmentationsGiveNoSegments) {
    const OfflineReconstruction reconstruction(plainConfig());
    EXPECT_TRUE(reconstruction.buildSegments(segmentation({}, {}, 1.0), {}, twoCentroids).empty());
    EXPECT_TRUE(reconstruction.buildSegments(segmentation({Weights{}}, {0}, 1.0), {{0}}, twoCentroids).empty());
    EXPECT_TRUE(reconstruction.buildSegments(segmentation({frames(4, {1, 0, 0})}, {0}, 0.0), {{0}}, twoCentroids).empty());
    EXPECT_TRUE(reconstruction.buildSegments(segmentation({frames(4, {1, 0, 0})}, {0}, std::nan("")), {{0}}, twoCentroids).empty());
}

TEST(OfflineReconstruction, OverlappingWindowsEstimateTheSpeakerCountByRoundingTheMeanActivity) {
    // Two windows over the same four frames: frame activity sums (one window, other window).
    const auto both = [](std::vector<float> a, std::vector<float> b) {
        return segmentation({Weights{a}, Weights{b}}, {0, 0}, 1.0);
    };
    const OfflineReconstruction reconstruction(plainConfig());
    const std::vector<std::vector<int>> clusters{{0, 1, -2}, {0, 1, -2}};
    // 1 + 1 over two observations: one speaker.
    EXPECT_EQ(summary(reconstruction.buildSegments(both({1, 0, 0}, {1, 0, 0}), clusters, twoCentroids)),
              (std::vector<Summary>{{"S1", 0, 1}}));
    // 2 + 1 (1.5) rounds to two speakers.
    EXPECT_EQ(summary(reconstruction.buildSegments(both({1, 1, 0}, {1, 0, 0}), clusters, twoCentroids)),
              (std::vector<Summary>{{"S1", 0, 1}, {"S2", 0, 1}}));
    // 1 + 0 (0.5) rounds to none (ties to even).
    EXPECT_TRUE(reconstruction.buildSegments(both({1, 0, 0}, {0, 0, 0}), clusters, twoCentroids).empty());
    // 2 + 3 (2.5) rounds to two; a speaker on −2 adds to the count but votes for nothing.
    EXPECT_EQ(summary(reconstruction.buildSegments(both({1, 1, 1}, {1, 0, 1}), clusters, twoCentroids)),
              (std::vector<Summary>{{"S1", 0, 1}, {"S2", 0, 1}}));
}

TEST(OfflineReconstruction, FramesWithoutVotesAndTiesTakeTheLowestCluster) {
    const OfflineReconstruction reconstruction(plainConfig());
    // The only active speaker's cluster is unknown (−2): the frame still holds one speaker, given S1.
    EXPECT_EQ(summary(reconstruction.buildSegments(segmentation({frames(3, {1, 0, 0})}, {0}, 1.0), {{-2, -2, -2}}, twoCentroids)),
              (std::vector<Summary>{{"S1", 0, 3}}));
    // Two windows vote equally for clusters 1 and 0 on a one-speaker frame: cluster 0 wins.
    const auto tie = segmentation({Weights{{1, 0, 0}}, Weights{{0, 1, 0}}, Weights{{0, 0, 0}}}, {0, 0, 0}, 1.0);
    EXPECT_EQ(summary(reconstruction.buildSegments(tie, {{1, -2, -2}, {-2, 0, -2}, {-2, -2, -2}}, twoCentroids)),
              (std::vector<Summary>{{"S1", 0, 1}}));
    // Entries outside the centroid table vote for nothing; missing cluster lists too.
    EXPECT_EQ(summary(reconstruction.buildSegments(segmentation({frames(2, {0, 1, 0})}, {0}, 1.0), {{0, 7, 0}}, twoCentroids)),
              (std::vector<Summary>{{"S1", 0, 2}}));
    EXPECT_EQ(summary(reconstruction.buildSegments(segmentation({frames(2, {0, 1, 0})}, {0}, 1.0), {}, twoCentroids)),
              (std::vector<Summary>{{"S1", 0, 2}}));
}

TEST(OfflineReconstruction, WindowsAreProjectedByTheirOffsetsOrByTheirIndex) {
    auto config = plainConfig();
    config.segmentation.windowDurationSeconds = 2.0;
    const OfflineReconstruction reconstruction(config);
    // The second window has no offset: it starts at 1 × 2.0 s.
    const auto output = segmentation({frames(2, {1, 0, 0}), frames(2, {0, 1, 0})}, {0}, 0.5);
    EXPECT_EQ(summary(reconstruction.buildSegments(output, {{0, -2, -2}, {-2, 1, -2}}, twoCentroids)),
              (std::vector<Summary>{{"S1", 0, 1}, {"S2", 2, 3}}));
}

TEST(OfflineReconstruction, ShortSegmentsAreDroppedAndCloseOnesOfOneSpeakerMerge) {
    auto config = plainConfig();
    config.embedding.minSegmentDurationSeconds = 1.0;
    // Frames of 0.25 s: S1 in 2.0–3.0 (exactly 1 s, kept) and 3.5–3.75 (dropped).
    Weights weights(16, {0, 0, 0});
    for (int f = 8; f < 12; ++f) weights[static_cast<std::size_t>(f)] = {1, 0, 0};
    weights[14] = {1, 0, 0};
    EXPECT_EQ(summary(OfflineReconstruction(config).buildSegments(segmentation({weights}, {0}, 0.25), {{0, 1, -2}}, twoCentroids)),
              (std::vector<Summary>{{"S1", 2, 3}}));

    // A gap equal to the threshold merges, a longer one does not.
    config.embedding.minSegmentDurationSeconds = 0;
    config.postProcessing.minGapDurationSeconds = 0.25;
    Weights gaps(24, {0, 0, 0});
    for (int f : {0, 1, 2, 3, 5, 6, 7, 10, 11}) gaps[static_cast<std::size_t>(f)] = {1, 0, 0};
    EXPECT_EQ(summary(OfflineReconstruction(config).buildSegments(segmentation({gaps}, {0}, 0.25), {{0, 1, -2}}, twoCentroids)),
              (std::vector<Summary>{{"S1", 0, 2}, {"S1", 2.5, 3}}));
    // A, B, A: the A segments stay apart although their gap is small.
    Weights aba(6, {1, 0, 0});
    aba[2] = aba[3] = {0, 1, 0};
    config.postProcessing.minGapDurationSeconds = 1.0;
    EXPECT_EQ(summary(OfflineReconstruction(config).buildSegments(segmentation({aba}, {0}, 0.5), {{0, 1, -2}}, twoCentroids)),
              (std::vector<Summary>{{"S1", 0, 1}, {"S2", 1, 2}, {"S1", 2, 3}}));
    // minDurationOff larger than the gap setting decides.
    config.postProcessing.minGapDurationSeconds = 0;
    config.segmentation.minDurationOff = 0.5;
    EXPECT_EQ(summary(OfflineReconstruction(config).buildSegments(segmentation({gaps}, {0}, 0.25), {{0, 1, -2}}, twoCentroids)),
              (std::vector<Summary>{{"S1", 0, 3}}));
}

// Frames of 0.1 s, which no binary fraction holds: a gap of exactly the merge threshold merges and a
// segment of exactly the shortest duration stays, wherever in the recording they lie.
TEST(OfflineReconstruction, GapsAndDurationsEqualToTheirThresholdsCountAsEqualAtEveryPosition) {
    auto config = plainConfig();
    config.postProcessing.minGapDurationSeconds = 0.1;
    config.embedding.minSegmentDurationSeconds = 0.3;
    const double frame = 0.1;
    for (std::size_t at = 3; at < 60; ++at) {
        SCOPED_TRACE("position " + std::to_string(at));
        // S1 over frames [at − 3, at) and [at + 1, at + 4): one frame (0.1 s) apart, so they merge.
        Weights gap(at + 8, {0, 0, 0});
        for (std::size_t f = at - 3; f < at + 4; ++f) gap[f] = {f == at ? 0.0f : 1.0f, 0, 0};
        const auto merged = OfflineReconstruction(config).buildSegments(segmentation({gap}, {0}, frame), {{0, 1, -2}}, twoCentroids);
        EXPECT_EQ(summary(merged), (std::vector<Summary>{{"S1", static_cast<float>((at - 3) * frame), static_cast<float>((at + 4) * frame)}}));
        // Two frames apart they stay two segments.
        gap[at + 1] = {0, 0, 0};
        gap[at + 4] = {1, 0, 0};
        EXPECT_EQ(OfflineReconstruction(config).buildSegments(segmentation({gap}, {0}, frame), {{0, 1, -2}}, twoCentroids).size(), 2u);
        // Three frames (0.3 s) alone are long enough; two are not.
        Weights alone(at + 8, {0, 0, 0});
        for (std::size_t f = at; f < at + 3; ++f) alone[f] = {1, 0, 0};
        EXPECT_EQ(summary(OfflineReconstruction(config).buildSegments(segmentation({alone}, {0}, frame), {{0, 1, -2}}, twoCentroids)),
                  (std::vector<Summary>{{"S1", static_cast<float>(at * frame), static_cast<float>((at + 3) * frame)}}));
        alone[at + 2] = {0, 0, 0};
        EXPECT_TRUE(OfflineReconstruction(config).buildSegments(segmentation({alone}, {0}, frame), {{0, 1, -2}}, twoCentroids).empty());
    }
}

TEST(OfflineReconstruction, ExclusiveSegmentsTrimOverlapsAndScaleTheirQuality) {
    auto config = plainConfig();
    config.postProcessing.exclusiveSegments = true;
    config.embedding.minSegmentDurationSeconds = 0.5;
    // S1 0–4 s, S2 2–6 s, S2 inside S1 would vanish; frames of 1 s.
    Weights weights(6, {0, 0, 0});
    for (int f = 0; f < 4; ++f) weights[static_cast<std::size_t>(f)][0] = 1;
    for (int f = 2; f < 6; ++f) weights[static_cast<std::size_t>(f)][1] = 1;
    const auto segments = OfflineReconstruction(config).buildSegments(segmentation({weights}, {0}, 1.0), {{0, 1, -2}}, twoCentroids);
    ASSERT_EQ(summary(segments), (std::vector<Summary>{{"S1", 0, 4}, {"S2", 4, 6}}));
    EXPECT_FLOAT_EQ(segments[0].qualityScore, 1.0f);
    EXPECT_FLOAT_EQ(segments[1].qualityScore, 0.5f) << "half of S2 remains";
    EXPECT_NE(segments[0].id, segments[1].id);
    EXPECT_EQ(segments[0].embedding, (std::vector<float>{1, 0}));
}

TEST(OfflineReconstruction, QualityIsTheMeanActivityAndNonFiniteActivityCountsAsNone) {
    const OfflineReconstruction reconstruction(plainConfig());
    const auto segments =
        reconstruction.buildSegments(segmentation({Weights{{0.6f, 0, 0}, {1, 0, 0}, {std::nanf(""), 0, 0}, {1, 0, 0}}}, {0}, 1.0),
                                     {{0, 1, -2}}, twoCentroids);
    ASSERT_EQ(summary(segments), (std::vector<Summary>{{"S1", 0, 2}, {"S1", 3, 4}}));
    EXPECT_FLOAT_EQ(segments[0].qualityScore, 0.8f);
}

TEST(OfflineReconstruction, TheSpeakerDatabaseMapsEverySpeakerToItsCentroid) {
    const OfflineReconstruction reconstruction(plainConfig());
    Weights weights(4, {1, 0, 0});
    weights[2] = weights[3] = {0, 1, 0};
    const std::vector<std::vector<double>> centroids{{0.5, 0.25}, {-1, 2}, {9, 9}};
    const auto database = OfflineReconstruction::buildSpeakerDatabase(
        reconstruction.buildSegments(segmentation({weights}, {0}, 1.0), {{0, 1, -2}}, centroids));
    EXPECT_EQ(database, (std::map<std::string, std::vector<float>>{{"S1", {0.5f, 0.25f}}, {"S2", {-1.0f, 2.0f}}}));
    EXPECT_TRUE(OfflineReconstruction::buildSpeakerDatabase({}).empty());
}

TEST(OfflineZeroVoteReembedding, RunsAreFramesOfOneSpeakerWithoutAnyVoteLongEnough) {
    const std::vector<std::vector<double>> silent(20, {0.0, 0.0});
    std::vector<int> counts(20, 1);
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(std::vector<int>(7, 1), std::vector<std::vector<double>>(7, {0, 0}), 0.0625, 0.4),
              (std::vector<ZeroVoteReembedder::Run>{{0, 7}}));
    EXPECT_TRUE(ZeroVoteReembedder::detectRuns(std::vector<int>(6, 1), std::vector<std::vector<double>>(6, {0, 0}), 0.0625, 0.4).empty());
    auto sums = silent;
    sums[7] = {0.001, 0};  // one vote splits the frames into two runs
    counts[15] = 2;        // two speakers: not a zero-vote frame
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, sums, 0.1, 0.3),
              (std::vector<ZeroVoteReembedder::Run>{{0, 7}, {8, 15}, {16, 20}}));
    EXPECT_TRUE(ZeroVoteReembedder::detectRuns(counts, sums, 0.0, 0.3).empty());
    EXPECT_EQ(ZeroVoteReembedder::detectRuns({1, 1}, {{}, {}}, 1.0, 0.0), (std::vector<ZeroVoteReembedder::Run>{{0, 2}}));

    const auto assignment = ZeroVoteReembedder::assignment({0, 2}, twoCentroids);
    ASSERT_TRUE(assignment);
    EXPECT_EQ(assignment->clusterIndex, 1);
    EXPECT_EQ(assignment->similarities, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(ZeroVoteReembedder::assignment({1, 1}, twoCentroids)->clusterIndex, 0) << "ties go to the lower index";
    EXPECT_FALSE(ZeroVoteReembedder::assignment({0, 0}, twoCentroids));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, std::nan("")}, twoCentroids));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0, 0}, twoCentroids));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({}, twoCentroids));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0}, {}));
}

TEST(OfflineZeroVoteReembedding, ReconstructionReassignsZeroVoteStretchesWhenEnabled) {
    auto config = plainConfig();
    config.zeroVoteReembed.enabled = true;
    config.zeroVoteReembed.minDurationSeconds = 0.4;
    // Frames of 0.1 s: 0–0.5 s votes for nothing (cluster −2), 0.5–1.0 s for S1.
    Weights weights(10, {1, 0, 0});
    for (int f = 5; f < 10; ++f) weights[static_cast<std::size_t>(f)] = {0, 1, 0};
    const auto output = segmentation({weights}, {0}, 0.1);
    std::vector<std::pair<double, double>> asked;
    const OfflineReconstruction::SpanEmbedder embedder = [&](double start, double end) -> std::optional<std::vector<float>> {
        asked.emplace_back(start, end);
        return std::vector<float>{0.1f, 3.0f};
    };
    testsupport::ScopedLogCapture capture;
    const auto segments = OfflineReconstruction(config).buildSegments(output, {{-2, 0, -2}}, twoCentroids, embedder);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NEAR(asked[0].first, 0.0, 1e-12);
    EXPECT_NEAR(asked[0].second, 0.5, 1e-12);
    EXPECT_EQ(summary(segments), (std::vector<Summary>{{"S2", 0, 0.5f}, {"S1", 0.5f, 1}}));
    EXPECT_EQ(capture->messages("OfflineReconstruction").back(),
              "Zero-vote re-embed [0.00s\u20130.50s]: assigned S2 (cosines [0.033, 0.999])");

    // An embedder that fails keeps the tie-break (cluster 0), with a warning.
    const OfflineReconstruction::SpanEmbedder failing = [](double, double) -> std::optional<std::vector<float>> { return std::nullopt; };
    EXPECT_EQ(summary(OfflineReconstruction(config).buildSegments(output, {{-2, 0, -2}}, twoCentroids, failing)),
              (std::vector<Summary>{{"S1", 0, 1}}));
    EXPECT_EQ(capture->messages("OfflineReconstruction").back(),
              "Zero-vote re-embed [0.00s\u20130.50s]: embedding failed; keeping tie-break assignment");
    // Disabled: the embedder is never asked.
    config.zeroVoteReembed.enabled = false;
    asked.clear();
    (void)OfflineReconstruction(config).buildSegments(output, {{-2, 0, -2}}, twoCentroids, embedder);
    EXPECT_TRUE(asked.empty());
}

}  // namespace offline_reconstruction_tests
