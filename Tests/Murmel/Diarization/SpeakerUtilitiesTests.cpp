// The stateless speaker operations: cosine distance and embedding checks with their log lines, the
// assignment decision under the presets, checked creation, history lists, and the per-speaker cleaning
// of a finished diarization (clean speech, shared weights, medoid selection, thresholds).
#include "ConstructedEmbeddings.hpp"
#include "Murmel/Speaker/SpeakerUtilities.hpp"
#include "Support/CapturingLogSink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace speaker_utilities_tests {

using constructed::atDistance;
using constructed::direction;
using murmel::ChunkEmbedding;
using murmel::DiarizationResult;
using murmel::RawEmbedding;
using murmel::SpeakerUtilities;
using murmel::TimedSpeakerSegment;
using Interval = SpeakerUtilities::Interval;
// Infinity is the distance the test expects when an embedding is invalid.
const float inf = std::numeric_limits<float>::infinity();

// Searches the lines captured under the "SpeakerUtilities" category for one that matches the given
// line exactly.
bool logged(const testsupport::ScopedLogCapture& log, const std::string& line) {
    const auto lines = log->messages("SpeakerUtilities");
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SpeakerUtilities, CosineDistanceAndValidation) {
    testsupport::ScopedLogCapture log;
    const auto a = direction(1);
    std::vector<float> opposite(a.size());
    // Multiplying by −3 points the vector the opposite way. The distance is expected to be 2
    // whatever the scale.
    std::transform(a.begin(), a.end(), opposite.begin(), [](float v) { return -3 * v; });
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(a, a), 0, 1e-6);
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(a, opposite), 2, 1e-6);
    // The vectors built by atDistance at 1.0 and 0.3 are expected to measure back to those same
    // distances.
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(atDistance(a, 1.0, 2, 5.0), a), 1, 1e-6);
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(atDistance(a, 0.3, 2, 5.0), a), 0.3, 1e-5);
    // Vectors of different lengths (256 against 192) give infinity and log both counts. A zero
    // vector also gives infinity, with its own log line.
    EXPECT_EQ(SpeakerUtilities::cosineDistance(a, direction(2, 192)), inf);
    EXPECT_TRUE(logged(log, "Invalid embeddings: a.count=256, b.count=192"));
    EXPECT_EQ(SpeakerUtilities::cosineDistance(std::vector<float>(256, 0.0f), a), inf);
    EXPECT_TRUE(logged(log, "Zero magnitude embedding detected"));

    std::vector<float> tenth(100, 0.01f);  // norm exactly 0.1 in single precision
    // 100 × 0.01² = 0.01, whose square root is 0.1. This vector is refused, so a magnitude equal
    // to the threshold does not pass.
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(tenth, 0.1f));
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding({}, 0.1f));
    EXPECT_TRUE(logged(log, "Empty embedding"));
    auto withInf = a;
    withInf[3] = inf;
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(withInf, 0.1f));
    EXPECT_TRUE(logged(log, "Embedding contains NaN or Inf"));
    auto withNaN = a;
    // For NaN, the test expects the low-magnitude log line showing "nan", not the NaN/Inf line
    // that an Inf value produces.
    withNaN[3] = std::nanf("");
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(withNaN, 0.1f));
    EXPECT_TRUE(logged(log, "Low magnitude embedding: nan"));
    EXPECT_TRUE(SpeakerUtilities::validateEmbedding(a, 0.1f));
}

TEST(SpeakerUtilities, AssignmentDecisionsFollowThePresets) {
    using Config = SpeakerUtilities::AssignmentConfig;
    // Each row gives a distance, a duration and a preset, then the expected decision and reason.
    // Confidence is always 1 − distance.
    struct Row {
        float distance, duration;
        const Config* config;
        bool assign, update;
        const char* reason;
    };
    // At 0.1 the match is accepted even at 0.5 s, but the embedding is updated only at the longer
    // duration. Under macOS, 0.4 assigns and updates, while 0.5 assigns without updating.
    const std::vector<Row> rows{
        {0.1f, 0.5f, &Config::macOS, true, false, "Very high confidence match"},
        {0.1f, 4.0f, &Config::current, true, true, "Very high confidence match"},
        {0.4f, 5.0f, &Config::macOS, true, true, "Sufficient confidence and duration"},
        {0.5f, 5.0f, &Config::macOS, true, false, "Sufficient confidence and duration"},
        {0.5f, 0.5f, &Config::macOS, false, false, "Duration too short"},
        {0.7f, 5.0f, &Config::macOS, false, false, "Distance too far"},
        {0.6f, 5.0f, &Config::iOS, false, false, "Distance too far"},
    };
    for (const auto& row : rows) {
        const auto decision = SpeakerUtilities::shouldAssignSpeaker(row.distance, row.duration, *row.config);
        EXPECT_EQ(decision.shouldAssign, row.assign) << row.distance << " " << row.duration;
        EXPECT_EQ(decision.shouldUpdate, row.update) << row.distance << " " << row.duration;
        EXPECT_EQ(decision.reason, row.reason);
        EXPECT_FLOAT_EQ(decision.confidence, 1 - row.distance);
    }
}

TEST(SpeakerUtilities, CreationChecksDurationFirstThenTheEmbedding) {
    testsupport::ScopedLogCapture log;
    const auto& config = SpeakerUtilities::AssignmentConfig::macOS;
    // Duration is checked first, so the empty embedding is never examined. 3.9 s is below macOS's
    // minimum of 4.0 and produces the quoted reason.
    const auto tooShort = SpeakerUtilities::validateSpeakerCreation("9", std::nullopt, 3.9f, {}, config);
    ASSERT_TRUE(std::holds_alternative<SpeakerUtilities::CreationFailure>(tooShort));
    EXPECT_EQ(std::get<SpeakerUtilities::CreationFailure>(tooShort).reason, "Duration 3.9 < minimum 4.0");
    // A zero embedding fails the quality check. createSpeaker logs the failure and returns
    // nothing.
    EXPECT_FALSE(SpeakerUtilities::createSpeaker("9", std::nullopt, 5.0f, std::vector<float>(4, 0.0f), config));
    EXPECT_TRUE(logged(log, "Failed to create speaker: Invalid embedding: failed quality checks"));
    // A successful creation is named "Speaker 9" and stores the embedding at unit length. It is
    // scaled by 4 here, yet it ends at distance 0.
    const auto made = SpeakerUtilities::createSpeaker("9", std::nullopt, 5.0f, constructed::scaled(direction(1), 4), config);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, "Speaker 9");
    EXPECT_NEAR(constructed::cosineDistance(made->currentEmbedding, direction(1)), 0, 1e-6);

    // The new embedding is scaled by 3, yet the expected result uses direction(2) unscaled. So the
    // blend is 0.75 × old + 0.25 × new at unit length, normalised again afterwards. An empty old
    // embedding returns nothing.
    const auto blend = SpeakerUtilities::updateEmbedding(direction(1), constructed::scaled(direction(2), 3), 0.75f);
    ASSERT_TRUE(blend);
    std::vector<double> expected(256);
    for (std::size_t i = 0; i < 256; ++i) expected[i] = 0.75 * direction(1)[i] + 0.25 * direction(2)[i];
    const auto unit = constructed::normalised(expected);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR((*blend)[i], unit[i], 1e-6);
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding({}, direction(2), 0.5f));
}

TEST(SpeakerUtilities, HistoryListsGrowShrinkAndMerge) {
    std::vector<RawEmbedding> list;
    // A first entry does not ask for a recalculation. Adding a third entry to two existing ones
    // does.
    auto added = SpeakerUtilities::addRawEmbedding(list, "a", direction(1), {}, 50);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->updated.size(), 1u);
    EXPECT_FALSE(added->shouldRecalculate);
    added = SpeakerUtilities::addRawEmbedding({added->updated[0], added->updated[0]}, "b", direction(2), {}, 50);
    EXPECT_EQ(added->updated.size(), 3u);
    EXPECT_TRUE(added->shouldRecalculate);
    std::vector<RawEmbedding> sixty(60, RawEmbedding("x", direction(3), {}));
    // A list already holding 60 entries, above the limit of 50, still comes back with 60. A zero
    // embedding returns nothing.
    EXPECT_EQ(SpeakerUtilities::addRawEmbedding(sixty, "c", direction(4), {}, 50)->updated.size(), 60u);
    EXPECT_FALSE(SpeakerUtilities::addRawEmbedding(sixty, "c", std::vector<float>(4, 0.0f), {}, 50));

    // Removing the only entry returns it, leaves the list empty and asks for no recalculation.
    const auto removed = SpeakerUtilities::removeRawEmbedding({RawEmbedding("only", direction(5), {})}, "only");
    EXPECT_TRUE(removed.updated.empty());
    EXPECT_EQ(removed.removed->segmentId, "only");
    EXPECT_FALSE(removed.shouldRecalculate);

    // With empty inputs, one history entry is added and the durations add up to 1.0 + 2.0 = 3.0,
    // but the main embedding is not reported as updated. Using 0.5 in place of 2.0 makes the call
    // return nothing.
    const auto update = SpeakerUtilities::updateSpeakerWithSegment({}, {}, 1.0f, 2.0f, direction(6), "s", 0.9f, 1.0f);
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->updatedMainEmbedding);
    EXPECT_EQ(update->updatedRawEmbeddings.size(), 1u);
    EXPECT_FLOAT_EQ(update->updatedDuration, 3.0f);
    EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment({}, {}, 1.0f, 0.5f, direction(6), "s", 0.9f, 1.0f));

    const auto start = std::chrono::system_clock::from_time_t(1704067200);
    std::vector<RawEmbedding> first, second;
    for (int i = 0; i < 30; ++i) {
        first.emplace_back("f" + std::to_string(i), direction(10 + i), start + std::chrono::seconds(i));
        second.emplace_back("s" + std::to_string(i), direction(50 + i), start + std::chrono::seconds(100 + i));
    }
    // The second list's entries, at 100–129 s, are all newer than the first list's. The 30 of them
    // come first, then f29 down to f10 make up the remaining 20. The new main embedding is the
    // normalised mean of the 50 entries kept.
    const auto merged = SpeakerUtilities::mergeSpeakers(first, 1.0f, second, 2.0f, 50);
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    EXPECT_EQ(merged.mergedRaw.front().segmentId, "s29");
    EXPECT_EQ(merged.mergedRaw.back().segmentId, "f10");
    EXPECT_FLOAT_EQ(merged.mergedDuration, 3.0f);
    std::vector<double> mean(256, 0.0);
    for (const auto& entry : merged.mergedRaw) {
        for (std::size_t i = 0; i < 256; ++i) mean[i] += entry.embedding[i];
    }
    const auto unit = constructed::normalised(mean);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR((*merged.newMainEmbedding)[i], unit[i], 1e-5);
}

TEST(SpeakerUtilities, IntervalHelpers) {
    // Intervals are sorted, and overlapping or touching ones are joined: 0–2, 1–2.5 and 2–3 become
    // 0–3. The empty interval 4–4 is dropped.
    EXPECT_EQ(SpeakerUtilities::merged({{5, 6}, {0, 2}, {2, 3}, {4, 4}, {1, 2.5}}),
              (std::vector<Interval>{{0, 3}, {5, 6}}));
    // Subtracting cuts the removed ranges out and splits an interval where a hole falls inside it.
    EXPECT_EQ(SpeakerUtilities::subtract({{0, 10}}, {{8, 12}}), (std::vector<Interval>{{0, 8}}));
    EXPECT_EQ(SpeakerUtilities::subtract({{8, 12}}, {{0, 10}}), (std::vector<Interval>{{10, 12}}));
    EXPECT_EQ(SpeakerUtilities::subtract({{0, 10}}, {{2, 3}, {5, 6}}), (std::vector<Interval>{{0, 2}, {3, 5}, {6, 10}}));
    // Each list gets its length, with any stretch covered by several lists divided among them. 0–6
    // and 4–8 share 4–6, which is 2 s, so the weights are 4 + 1 = 5 and 2 + 1 = 3. The empty list
    // gets 0.
    EXPECT_EQ(SpeakerUtilities::sharedWeights({{{0, 6}}, {{4, 8}}, {}}), (std::vector<float>{5, 3, 0}));
    EXPECT_TRUE(SpeakerUtilities::sharedWeights({}).empty());
}

// Only the speaker, the times and the embedding matter to these tests. The other fields stay zero
// or empty.
ChunkEmbedding chunk(const std::string& speaker, double start, double end, std::vector<float> embedding) {
    return ChunkEmbedding{speaker, 0, 0, start, end, std::move(embedding), {}};
}

TEST(SpeakerUtilities, CleaningKeepsCleanCentralChunkEmbeddingsPerSpeaker) {
    testsupport::ScopedLogCapture log;
    DiarizationResult result;
    // Without chunk embeddings the result is empty and a log line says how to turn them on.
    EXPECT_TRUE(SpeakerUtilities::cleanEmbeddingsBySpeaker(result, 0, 0, 0.3f, 0, 1).empty());
    EXPECT_TRUE(logged(log, "cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true"));

    // A speaks 0-10 s and B 8-12 s: A's clean speech is 0-8 s, B's 10-12 s.
    const auto a = direction(1), b = direction(2);
    result.segments = {TimedSpeakerSegment("A", a, 0, 10, 1), TimedSpeakerSegment("B", b, 8, 12, 1)};
    const auto a1 = atDistance(a, 0.05, 3), a2 = atDistance(a, 0.06, 4);
    result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("A", 0, 6, a1), chunk("A", 4, 10, a2), chunk("B", 8, 12, b)};
    // The arguments are the minimum clean length per chunk, the minimum clean total, the maximum
    // distance, the consensus value and the minimum chunk count. A's chunks are clipped to the
    // clean range 0–8 s.
    auto cleaned = SpeakerUtilities::cleanEmbeddingsBySpeaker(result, 0.5, 1.0, 0.3f, 0.5, 1);
    ASSERT_EQ(cleaned.size(), 2u);
    // Shared weights 5 and 3 (the 4-6 s stretch counts half to each).
    std::vector<double> expected(256);
    for (std::size_t i = 0; i < 256; ++i) expected[i] = 5.0 * a1[i] + 3.0 * a2[i];
    const auto unit = constructed::normalised(expected);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(cleaned["A"][i], unit[i], 1e-5);
    EXPECT_NEAR(constructed::cosineDistance(cleaned["B"], b), 0, 1e-6);

    struct Row {
        const char* name;
        std::vector<ChunkEmbedding> chunks;
        double minChunk, minTotal, consensus;
        float maxDistance;
        int minChunks;
        bool aKept;
    };
    const std::vector<Row> rows{
        {"two entries farther apart than allowed", {chunk("A", 0, 4, a), chunk("A", 4, 8, atDistance(a, 0.5, 5))}, 0, 0, 0, 0.3f, 1, false},
        {"two entries close enough", {chunk("A", 0, 4, a), chunk("A", 4, 8, atDistance(a, 0.2, 5))}, 0, 0, 0, 0.3f, 1, true},
        {"three entries drop the far one", {chunk("A", 0, 3, a), chunk("A", 3, 6, a1), chunk("A", 6, 8, atDistance(a, 0.9, 6))}, 0, 0, 0.7, 0.3f, 2, true},
        {"a chunk below the clean minimum still weighs in the consensus",
         {chunk("A", 0, 7.5, a), chunk("A", 7.5, 8, a1)}, 1.0, 0, 1.0, 0.3f, 1, false},
        {"too few chunks", {chunk("A", 0, 8, a)}, 0, 0, 0, 0.3f, 2, false},
        {"too little clean speech in total", {chunk("A", 0, 8, a)}, 0, 9.0, 0, 0.3f, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        result.chunkEmbeddings = row.chunks;
        const auto out = SpeakerUtilities::cleanEmbeddingsBySpeaker(result, row.minChunk, row.minTotal, row.maxDistance,
                                                                   row.consensus, row.minChunks);
        EXPECT_EQ(out.contains("A"), row.aKept);
    }

    // Overlapped entirely: no clean speech, so with a minimum above 0 nobody gets an entry.
    result.segments = {TimedSpeakerSegment("A", a, 0, 5, 1), TimedSpeakerSegment("B", b, 0, 5, 1)};
    result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("A", 0, 5, a), chunk("B", 0, 5, b)};
    EXPECT_TRUE(SpeakerUtilities::cleanEmbeddingsBySpeaker(result, 0.1, 0, 0.3f, 0, 1).empty());
    // An infinite value is skipped without a message.
    log->clear();
    auto broken = a;
    broken[0] = inf;
    result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("A", 0, 5, broken)};
    EXPECT_TRUE(SpeakerUtilities::cleanEmbeddingsBySpeaker(result, 0, 0, 0.3f, 0, 1).empty());
    EXPECT_TRUE(log->messages("SpeakerUtilities").empty());
}

}  // namespace speaker_utilities_tests
