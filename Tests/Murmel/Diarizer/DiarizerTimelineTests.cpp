/*
 * Tests the diarizer timeline, which turns per-frame speaker predictions into speech segments. The
 * config converts seconds to frames and refuses durations it cannot express as frames.
 * Segmentation uses onset/offset hysteresis, padding and minimum on/off lengths, and each chunk
 * adds finalized frames plus a tentative tail that the next chunk replaces. Chunked results are
 * compared with a whole-matrix Python reference. Further tests cover storage limits, point
 * queries, snapshots and rollback, speaker slots and handing a slot over, error codes for
 * misaligned input, and readers on another thread.
 */
#include "Murmel/Diarizer/DiarizerTimeline.hpp"
#include "Murmel/Diarizer/DiarizerTimelineError.hpp"
#include "Platform/JSONText.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

using namespace murmel;

namespace timeline_tests {

// Stands in for an unknown prediction; the segmentation treats it as silence.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A one-slot timeline with 0.08 s frames; by default it has no padding, no minimum lengths and
// thresholds of 0.5, so each test changes only the parameter it exercises.
DiarizerTimeline oneSpeaker(std::int64_t onsetPad = 0, std::int64_t offsetPad = 0, std::int64_t minOn = 0,
                            std::int64_t minOff = 0, float onset = 0.5f, float offset = 0.5f,
                            DiarizerActivityType type = DiarizerActivityType::sigmoids, bool store = true) {
    return DiarizerTimeline(DiarizerTimelineConfig::fromFrames(1, 0.08f, onset, offset, onsetPad, offsetPad, minOn,
                                                               minOff, type, std::nullopt, store));
}

// A start/end pair with defaulted equality, so whole lists of segment extents can be compared in
// one EXPECT_EQ.
struct Span {
    std::int64_t start, end;
    bool operator==(const Span&) const = default;
};
std::vector<Span> spans(const std::vector<DiarizerSegment>& segments) {
    std::vector<Span> out;
    for (const auto& s : segments) out.push_back({s.startFrame, s.endFrame});
    return out;
}
// gtest finds this by argument-dependent lookup, so failures print spans as half-open [start, end)
// intervals.
void PrintTo(const Span& s, std::ostream* os) { *os << "[" << s.start << ", " << s.end << ")"; }

// ---- records ----

TEST(DiarizerTimelineRecords, ConfigurationsConvertSecondsToFramesAndRefuseWhatCannotBeFrames) {
    // With no speaker count and no frame duration given, the config falls back to 1 speaker and
    // 0.08 s frames.
    const auto bare = DiarizerTimelineConfig::fromFrames(std::nullopt, std::nullopt, 0.5f, 0.5f, 0, 0, 0, 0,
                                                         DiarizerActivityType::sigmoids, std::nullopt, true);
    EXPECT_EQ(bare.numSpeakers, 1);
    EXPECT_FLOAT_EQ(bare.frameDurationSeconds, 0.08f);
    struct Case {
        float seconds;
        std::int64_t frames;
    };
    // 0.12/0.08 = 1.5 → 2, 0.2/0.08 = 2.5 → 3, 0.04/0.08 = 0.5 → 1 and −1.5 → −2: these cases
    // round halves away from zero.
    for (const auto& c : {Case{0.12f, 2}, Case{0.2f, 3}, Case{0.04f, 1}, Case{-0.12f, -2}}) {
        const auto config = DiarizerTimelineConfig::fromSeconds(4, 0.08f, 0.5f, 0.5f, c.seconds, 0, 0, 0,
                                                                DiarizerActivityType::sigmoids, std::nullopt, true);
        EXPECT_EQ(config.onsetPadFrames, c.frames) << c.seconds;
    }
    auto config = DiarizerTimelineConfig::defaultConfig(4, 0.08f);
    // 0.3 s / 0.08 s = 3.75 rounds to 4 frames, and the getter reads back 4 × 0.08 = 0.32 s, not
    // the 0.3 s that was set.
    config.setMinDurationOn(0.3f);
    EXPECT_EQ(config.minFramesOn, 4);
    EXPECT_FLOAT_EQ(config.minDurationOn(), 0.32f);
    EXPECT_EQ(DiarizerTimelineConfig::sortformerDefault(), DiarizerTimelineConfig::defaultConfig(4, 0.08f));

    // A zero or non-finite frame duration, or a length beyond 64 bits, is refused, not rounded.
    config.frameDurationSeconds = 0.0f;
    // The failed setter leaves the stored frame count as it was.
    EXPECT_THROW(config.setOnsetPadSeconds(0.1f), DiarizerTimelineError);
    EXPECT_EQ(config.onsetPadFrames, 0);
    EXPECT_THROW(DiarizerTimelineConfig::fromSeconds(1, 0.0f, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids,
                                                     std::nullopt, true),
                 DiarizerTimelineError);
    // 1e20 / 1e-30 is 1e50 frames, far past any 64-bit count.
    EXPECT_THROW(DiarizerTimelineConfig::fromSeconds(1, 1e-30f, 0.5f, 0.5f, 1e20f, 0, 0, 0,
                                                     DiarizerActivityType::sigmoids, std::nullopt, true),
                 DiarizerTimelineError);
    // A zero frame duration or a NaN time cannot become frames, so both throw.
    EXPECT_THROW(DiarizerSegment::fromTimes(0, 1.0f, 2.0f, false, 0.0f), DiarizerTimelineError);
    EXPECT_THROW(DiarizerSegment::fromTimes(0, nan, 2.0f, false, 0.08f), DiarizerTimelineError);
    // The timeline refuses what it cannot segment.
    for (auto bad : {DiarizerTimelineConfig::defaultConfig(0, 0.08f), DiarizerTimelineConfig::defaultConfig(2, 0.0f),
                     DiarizerTimelineConfig::defaultConfig(2, nan)}) {
        // Zero speakers, or a zero or NaN frame duration, fail when the timeline is constructed,
        // not later during segmentation.
        EXPECT_THROW(DiarizerTimeline{bad}, DiarizerTimelineError);
    }
    auto negative = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    negative.maxStoredFrames = -1;
    EXPECT_THROW(DiarizerTimeline{negative}, DiarizerTimelineError);
}

TEST(DiarizerTimelineRecords, ActivityFunctionsSegmentsAndChunkResults) {
    // In logits mode a probability maps to its logit: 0 and 1 give finite values near ±13.8
    // instead of infinities, 0.5 gives 0 and NaN stays NaN. Sigmoid mode passes the value through
    // unchanged.
    EXPECT_NEAR(evaluate(DiarizerActivityType::logits, 0.0f), -13.8155f, 1e-3);
    EXPECT_NEAR(evaluate(DiarizerActivityType::logits, 1.0f), 13.8023f, 1e-3);
    EXPECT_EQ(evaluate(DiarizerActivityType::logits, 0.5f), 0.0f);
    EXPECT_TRUE(std::isnan(evaluate(DiarizerActivityType::logits, nan)));
    EXPECT_EQ(evaluate(DiarizerActivityType::sigmoids, 0.3f), 0.3f);

    // Equality ignores the finalized flag and the activity, yet every segment gets its own id.
    const DiarizerSegment a(1, 10, 20, false, 0.08f, 0.3f), b(1, 10, 20, true, 0.08f, 0.9f);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.id() == b.id());
    // These two checks fit an ordering by start frame, then end frame, then speaker.
    EXPECT_LT(DiarizerSegment(1, 10, 20, false, 0.08f), DiarizerSegment(2, 10, 20, false, 0.08f));
    EXPECT_GT(DiarizerSegment(1, 10, 20, false, 0.08f), DiarizerSegment(3, 10, 15, false, 0.08f));
    // Segments that share only their boundary frame (end 10, start 10) count as overlapping, while
    // a one-frame gap does not.
    EXPECT_TRUE(DiarizerSegment(0, 0, 10, false, 0.08f).overlaps(DiarizerSegment(0, 10, 20, false, 0.08f)));
    EXPECT_FALSE(DiarizerSegment(0, 0, 9, false, 0.08f).overlaps(DiarizerSegment(0, 10, 20, false, 0.08f)));
    // Absorbing stretches the extent to 5..7. Both parts have zero length, so the weighted
    // activity has no weight and becomes 0 rather than NaN.
    DiarizerSegment empty(0, 5, 5, false, 0.08f, 0.7f);
    empty.absorb(DiarizerSegment(0, 7, 7, false, 0.08f, 0.9f));
    EXPECT_EQ(empty.activity, 0.0f);
    EXPECT_EQ(empty.startFrame, 5);
    EXPECT_EQ(empty.endFrame, 7);
    // 2 frames at 0.5 and 6 frames at 0.9 give (1.0 + 5.4) / 8 = 0.8; the gap from 2 to 4 carries
    // no weight.
    DiarizerSegment weighted(0, 0, 2, false, 0.08f, 0.5f);
    weighted.absorb(DiarizerSegment(0, 4, 10, false, 0.08f, 0.9f));
    EXPECT_FLOAT_EQ(weighted.activity, (0.5f * 2 + 0.9f * 6) / 8);
    EXPECT_EQ(DiarizerSegment(3, 0, 1, false, 0.08f).speakerLabel(), "Speaker 3");
    // The same rounding as the config applies: 0.12 s → frame 2 and 0.2 s → frame 3, so the
    // duration is 1 × 0.08 s.
    const auto timed = DiarizerSegment::fromTimes(0, 0.12f, 0.2f, false, 0.08f);
    EXPECT_EQ(timed.startFrame, 2);
    EXPECT_EQ(timed.endFrame, 3);
    EXPECT_FLOAT_EQ(timed.duration(), 0.08f);

    // Starts at frame 5 with 4 finalized values over 2 frames (2 speakers) and 2 tentative values
    // over 1 frame, so the tentative part begins at 5 + 2 = 7.
    const DiarizerChunkResult chunk(5, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.7f, 0.8f}, 1);
    EXPECT_EQ(chunk.tentativeStartFrame(), 7);
    EXPECT_EQ(chunk.probability(1, 1, 2), 0.4f);
    EXPECT_EQ(chunk.tentativeProbability(0, 0, 2), 0.7f);
    // Out of range, negative, or beyond values shorter than claimed: 0.
    EXPECT_EQ(chunk.probability(0, 2, 2), 0.0f);
    EXPECT_EQ(chunk.probability(2, 0, 2), 0.0f);
    EXPECT_EQ(chunk.probability(-1, 1, 2), 0.0f);
    EXPECT_EQ(chunk.probability(0, -1, 2), 0.0f);
    // The chunk claims 3 frames but holds a single value, so index 2 lies past the values and
    // reads 0.
    EXPECT_EQ(DiarizerChunkResult(0, {0.5f}, 3, {}, 0).probability(0, 2, 1), 0.0f);
    // A claimed count far beyond the values: the position is no overflow either.
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    // huge/2 × 4 speakers would overflow 64 bits; the lookup still returns 0 instead of wrapping
    // into the values.
    EXPECT_EQ(DiarizerChunkResult(0, {0.5f}, huge, {}, 0).probability(0, huge / 2, 4), 0.0f);
    // The same holds for the tentative side, where (huge − 1) × huge would overflow.
    EXPECT_EQ(DiarizerChunkResult(0, {}, 0, {0.5f}, huge).tentativeProbability(1, huge - 1, huge), 0.0f);

    EXPECT_EQ(std::string(DiarizerTimelineError::misalignedFinalizedPredictions(10, 4).what()),
              "The number of finalized predictions (10) isn't a multiple of the speaker count (4).");
    EXPECT_EQ(std::string(DiarizerTimelineError::misalignedTentativePredictions(6, 4).what()),
              "The number of tentative predictions (6) isn't a multiple of the speaker count (4).");
}

// ---- speaker slots ----

TEST(DiarizerSpeakerSlots, ListsLabelsAndPops) {
    // Once the name is cleared, the description falls back to the "Speaker N" label.
    DiarizerSpeaker speaker(DiarizerID::random(), 2);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    speaker.rename("Ana");
    EXPECT_EQ(speaker.description(), "Ana");
    speaker.rename(std::nullopt);
    EXPECT_EQ(speaker.description(), "Speaker 2");

    // A finalized segment [0, 30) plus a tentative one [5, 10) on the same slot.
    speaker.appendFinalized(DiarizerSegment(2, 0, 30, true, 0.08f));
    speaker.append(DiarizerSegment(2, 5, 10, false, 0.08f));
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
    EXPECT_EQ(speaker.lastSegment()->endFrame, 10);  // the tentative one, though the final one ends later
    // A predicate that returns false removes nothing and yields an empty result.
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return false; }));
    EXPECT_EQ(speaker.segmentCount(), 2);
    // An exception from the predicate propagates, and both segments stay in place.
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.segmentCount(), 2);
    // Popping takes the tentative segment first, then the finalized one, and then yields nothing
    // once both lists are empty.
    EXPECT_EQ(speaker.popLast()->endFrame, 10);
    EXPECT_EQ(speaker.popLast()->endFrame, 30);
    EXPECT_FALSE(speaker.popLast());

    DiarizerSpeaker flags(DiarizerID::random(), 0);
    // appendFinalized keeps the flag it is given, so a non-final segment can sit in the finalized
    // list.
    const DiarizerSegment provisional(0, 0, 4, false, 0.08f);
    flags.appendFinalized(provisional);
    EXPECT_FALSE(flags.finalizedSegments()[0].isFinalized);
    flags.reset();
    flags.appendFinalized(DiarizerSegment(0, 0, 10, true, 0.08f));
    flags.appendTentative(DiarizerSegment(0, 5, 15, false, 0.08f));
    // 10 finalized frames plus 10 tentative frames give 20 × 0.08 = 1.6 s; the overlap [5, 10) is
    // counted in both.
    EXPECT_FLOAT_EQ(flags.speechDuration(), 1.6f);
    EXPECT_EQ(flags.numSpeechFrames(), 20);
    flags.finalize();
    ASSERT_EQ(flags.finalizedSegmentCount(), 2);
    EXPECT_EQ(flags.tentativeSegmentCount(), 0);
    // What finalize() moves is final: the finalized list holds only final segments.
    EXPECT_TRUE(flags.finalizedSegments()[1].isFinalized);

    // Rolling back with true keeps the current name ("Later") but restores the index and the
    // segments from the snapshot.
    const auto snapshot = flags.takeSnapshot();
    flags.rename("Later");
    flags.reassign(3);
    flags.reset();
    flags.rollback(snapshot, true);
    EXPECT_EQ(flags.name(), "Later");
    EXPECT_EQ(flags.index(), 0);
    EXPECT_EQ(flags.segmentCount(), 2);
    // Speakers built from one snapshot share its segments but each gets a fresh id.
    const DiarizerSpeaker one(snapshot), two(snapshot);
    EXPECT_FALSE(one.id() == two.id());
    EXPECT_EQ(one.finalizedSegments().size(), two.finalizedSegments().size());
}

// ---- segmentation tables ----

TEST(DiarizerTimelineSegmentation, ThePartTables) {
    {
        // With thresholds of 0.5, frames 1–2 (0.7, 0.8) form [1, 3) with mean 0.75 and frame 3
        // closes it. Frame 4 reopens a run that is still open at the end, so [4, 5) stays
        // tentative until finalize() files it.
        auto t = oneSpeaker();
        const auto update = t.addPredictions(std::vector<float>{0.2f, 0.7f, 0.8f, 0.3f, 0.6f}, {});
        EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{1, 3}}));
        EXPECT_FLOAT_EQ(update.finalizedSegments[0].activity, 0.75f);
        EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{4, 5}}));
        EXPECT_FLOAT_EQ(update.tentativeSegments[0].activity, 0.6f);
        t.finalize();
        EXPECT_EQ(spans(t.speakers().at(0)->finalizedSegments()), (std::vector<Span>{{1, 3}, {4, 5}}));
    }
    {
        // Hysteresis: frame 0 (0.5) stays below the 0.6 onset, frame 1 opens the run, 0.5 and 0.45
        // stay above the 0.4 offset, and 0.3 at frame 4 closes it, giving [1, 4).
        auto t = oneSpeaker(0, 0, 0, 0, 0.6f, 0.4f);
        const auto update = t.addPredictions(std::vector<float>{0.5f, 0.7f, 0.5f, 0.45f, 0.3f}, {});
        EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{1, 4}}));
    }
    {
        // With minOff 2, the two silent frames 1–2 are bridged, so [0, 4) holds one segment. Its
        // activity of 0.9 averages only the speech frames. The single trailing silent frame can
        // still be bridged, so the segment stays tentative until two more silent frames make the
        // gap 3 frames long.
        auto t = oneSpeaker(0, 0, 0, 2);
        auto update = t.addPredictions(std::vector<float>{0.9f, 0.1f, 0.1f, 0.9f, 0.1f}, {});
        EXPECT_TRUE(update.finalizedSegments.empty());
        EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 4}}));
        EXPECT_FLOAT_EQ(update.tentativeSegments[0].activity, 0.9f);
        update = t.addPredictions(std::vector<float>{0.1f, 0.1f}, {});
        EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 4}}));
    }
    {
        // With no minimum off length, a one-frame gap splits the speech into two segments.
        auto t = oneSpeaker();
        const auto update = t.addPredictions(std::vector<float>{0.9f, 0.1f, 0.9f, 0.1f, 0.1f}, {});
        EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 1}, {2, 3}}));
    }
    {
        // A 2-frame run shorter than minOn 3 is dropped entirely, neither finalized nor tentative.
        auto t = oneSpeaker(0, 0, 3);
        const auto update = t.addPredictions(std::vector<float>{0.9f, 0.9f, 0.1f, 0.1f}, {});
        EXPECT_TRUE(update.finalizedSegments.empty());
        EXPECT_TRUE(update.tentativeSegments.empty());
    }
    {
        // An onset pad of 1 and an offset pad of 2 stretch [0, 1) to [-1, 3); the start may go
        // below frame 0.
        auto t = oneSpeaker(1, 2);
        const auto update = t.addPredictions(std::vector<float>{0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
        EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{-1, 3}}));
    }
    {
        auto t = oneSpeaker();
        // NaN frames count as silence and split the runs.
        const auto update = t.addPredictions(std::vector<float>{nan, 0.9f, nan, 0.9f, 0.1f}, {});
        EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{1, 2}, {3, 4}}));
    }
    {
        // In logits mode the activity is the mean of the logits: logit(0.9) = ln(0.9/0.1) = ln 9.
        auto t = oneSpeaker(0, 0, 0, 0, 0.5f, 0.5f, DiarizerActivityType::logits);
        const auto update = t.addPredictions(std::vector<float>{0.9f, 0.9f, 0.1f}, {});
        EXPECT_NEAR(update.finalizedSegments.at(0).activity, std::log(9.0f), 1e-4);
    }
    {
        // With segment storage off, the update still reports the segments but no speaker is kept.
        auto t = oneSpeaker(0, 0, 0, 0, 0.5f, 0.5f, DiarizerActivityType::sigmoids, false);
        const auto update = t.addPredictions(std::vector<float>{0.9f, 0.1f}, std::vector<float>{0.9f});
        EXPECT_EQ(update.finalizedSegments.size(), 1u);
        EXPECT_EQ(update.tentativeSegments.size(), 1u);
        EXPECT_TRUE(t.speakers().empty());
    }
    {
        // A tentative segment creates its slot's speaker, which stays when the segment goes.
        auto t = oneSpeaker();
        t.addPredictions(std::vector<float>{0.1f}, std::vector<float>{0.9f});
        ASSERT_EQ(t.speakers().size(), 1u);
        EXPECT_EQ(t.speakers().at(0)->tentativeSegmentCount(), 1);
        // The tentative frame is replaced by the next chunk's tentative frame, so the speaker's
        // tentative segment goes while the speaker stays.
        t.addPredictions(std::vector<float>{0.1f}, std::vector<float>{0.1f});
        ASSERT_EQ(t.speakers().size(), 1u);
        EXPECT_FALSE(t.speakers().at(0)->hasSegments());
    }
}

// Deterministic structured predictions: on/off blocks per speaker with noise and a few NaNs.
std::vector<float> structured(std::int64_t frames, std::int64_t speakers, unsigned seed) {
    std::vector<float> values(static_cast<std::size_t>(frames * speakers));
    unsigned state = seed;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (std::int64_t s = 0; s < speakers; ++s) {
        bool on = false;
        for (std::int64_t f = 0; f < frames; ++f) {
            if (next() < 0.15f) on = !on;
            float v = on ? 0.45f + 0.5f * next() : 0.55f * next();
            if (next() < 0.01f) v = nan;
            values[static_cast<std::size_t>(f * speakers + s)] = v;
        }
    }
    return values;
}

// One segment of the reference output: start frame, end frame and activity.
struct ReferenceSegment {
    std::int64_t start, end;
    float activity;
};

// The whole-matrix segmentation of segmentation_reference.py, or nothing when it cannot run.
std::optional<std::vector<std::vector<ReferenceSegment>>> referenceSegments(const std::filesystem::path& scratch,
                                                                            const DiarizerTimelineConfig& config,
                                                                            const std::vector<float>& values) {
    // NaN is written as JSON null, since JSON has no NaN. The script's output is read back as one
    // list of [start, end, activity] triples per speaker; nullopt means the script failed.
    nlohmann::json input;
    input["speakers"] = config.numSpeakers;
    input["config"] = {{"onset", config.onsetThreshold},   {"offset", config.offsetThreshold},
                       {"onsetPad", config.onsetPadFrames}, {"offsetPad", config.offsetPadFrames},
                       {"minOn", config.minFramesOn},       {"minOff", config.minFramesOff},
                       {"activity", config.activityType == DiarizerActivityType::logits ? "logits" : "sigmoids"}};
    nlohmann::json list = nlohmann::json::array();
    for (const float v : values) list.push_back(std::isnan(v) ? nlohmann::json() : nlohmann::json(v));
    input["predictions"] = list;
    const auto in = scratch / "segments-in.json";
    const auto out = scratch / "segments-out.json";
    std::ofstream(in) << platform::dumpJSON(input);
    // The script path is found relative to this source file, three folders up.
    const auto script = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "Fixtures" /
                        "diarizer" / "segmentation_reference.py";
    if (testsupport::runCommand({"/usr/bin/python3", script.string(), in.string(), out.string()}).status != 0) {
        return std::nullopt;
    }
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    const auto result = platform::parseJSON(text.str());
    std::vector<std::vector<ReferenceSegment>> segments;
    for (const auto& speaker : result) {
        auto& list2 = segments.emplace_back();
        for (const auto& s : speaker) list2.push_back({s[0].get<std::int64_t>(), s[1].get<std::int64_t>(), s[2].get<float>()});
    }
    return segments;
}

// Without numpy the reference cannot run, so the test is skipped rather than failed.
TEST(DiarizerTimelineSegmentation, ChunkedSegmentsEqualTheWholeMatrixReference) {
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import numpy"}).status != 0) {
        GTEST_SKIP() << "Debian's /usr/bin/python3 with python3-numpy is needed for the segmentation reference";
    }
    testsupport::TemporaryDirectory scratch;
    const std::int64_t speakers = 3;
    const std::int64_t frames = 400;
    struct Case {
        float onset, offset;
        std::int64_t onsetPad, offsetPad, minOn, minOff;
        DiarizerActivityType type;
    };
    // The cases cover plain thresholds, hysteresis, padding, minimum on/off lengths and logits
    // activity.
    const std::vector<Case> cases{
        {0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids},
        {0.6f, 0.4f, 0, 0, 0, 0, DiarizerActivityType::sigmoids},
        {0.5f, 0.5f, 2, 3, 0, 0, DiarizerActivityType::sigmoids},
        {0.5f, 0.45f, 1, 1, 3, 4, DiarizerActivityType::logits},
        {0.55f, 0.5f, 0, 2, 2, 6, DiarizerActivityType::sigmoids},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE("case " + std::to_string(k));
        const auto config = DiarizerTimelineConfig::fromFrames(speakers, 0.08f, c.onset, c.offset, c.onsetPad,
                                                               c.offsetPad, c.minOn, c.minOff, c.type, std::nullopt, true);
        // Each case gets its own seed, so it checks different data.
        const auto values = structured(frames, speakers, static_cast<unsigned>(11 + k));
        const auto reference = referenceSegments(scratch.path(), config, values);
        ASSERT_TRUE(reference) << "the segmentation reference failed";
        // Split into chunks of varying size; every chunk but the last carries junk tentative frames, the
        // last carries the real remaining frames as tentative ones.
        for (const std::int64_t piece : {std::int64_t{1}, std::int64_t{7}, std::int64_t{50}, frames - 20}) {
            SCOPED_TRACE("piece " + std::to_string(piece));
            DiarizerTimeline timeline(config);
            // The last 20 frames are held back and passed only as the final chunk's tentative
            // part; finalize() then makes them final, so the total reaches 400. A piece of frames
            // − 20 feeds everything as one chunk.
            const std::int64_t lastFinal = frames - 20;
            std::int64_t at = 0;
            while (at < lastFinal) {
                const std::int64_t n = std::min(piece, lastFinal - at);
                const std::vector<float> finalized(values.begin() + at * speakers, values.begin() + (at + n) * speakers);
                const bool last = at + n == lastFinal;
                const std::vector<float> tentative =
                    last ? std::vector<float>(values.begin() + lastFinal * speakers, values.end())
                         : structured(5, speakers, static_cast<unsigned>(at + 99));
                timeline.addPredictions(finalized, tentative);
                at += n;
            }
            timeline.finalize();
            EXPECT_EQ(timeline.numFinalizedFrames(), frames);
            for (std::int64_t s = 0; s < speakers; ++s) {
                const auto& expected = (*reference)[static_cast<std::size_t>(s)];
                const auto speakersNow = timeline.speakers();
                const auto found = speakersNow.find(s);
                // A speaker that never spoke may have no slot entry, which counts as no segments.
                const auto actual = found == speakersNow.end() ? std::vector<DiarizerSegment>{} : found->second->finalizedSegments();
                ASSERT_EQ(actual.size(), expected.size()) << "speaker " << s;
                for (std::size_t i = 0; i < actual.size(); ++i) {
                    EXPECT_EQ(actual[i].startFrame, expected[i].start) << "speaker " << s << " segment " << i;
                    EXPECT_EQ(actual[i].endFrame, expected[i].end) << "speaker " << s << " segment " << i;
                    EXPECT_NEAR(actual[i].activity, expected[i].activity, 1e-5) << "speaker " << s << " segment " << i;
                    EXPECT_TRUE(actual[i].isFinalized);
                }
            }
        }
    }
}

// ---- the timeline ----

TEST(DiarizerTimelineStore, MisalignedOrInconsistentChunksChangeNothing) {
    // The Sortformer default has 4 speakers, so 8 values make 2 frames.
    DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
    timeline.addPredictions(std::vector<float>(8, 0.9f), {});
    const auto before = timeline.takeSnapshot();
    try {
        // 10 values are not a multiple of 4 speakers.
        timeline.addPredictions(std::vector<float>(10, 0.9f), {});
        ADD_FAILURE();
    } catch (const DiarizerTimelineError& error) {
        EXPECT_EQ(error.code(), DiarizerTimelineError::Code::misalignedFinalizedPredictions);
        EXPECT_EQ(error.count(), 10);
        EXPECT_EQ(error.numSpeakers(), 4);
    }
    try {
        timeline.addPredictions(std::vector<float>(8, 0.9f), std::vector<float>(6, 0.9f));
        ADD_FAILURE();
    } catch (const DiarizerTimelineError& error) {
        EXPECT_EQ(error.code(), DiarizerTimelineError::Code::misalignedTentativePredictions);
    }
    // A chunk whose frame count disagrees with its values would move the cursor away from the frames
    // it holds: refused.
    try {
        timeline.addChunk(DiarizerChunkResult(2, std::vector<float>(8, 0.9f), 3, {}, 0));
        ADD_FAILURE();
    } catch (const DiarizerTimelineError& error) {
        EXPECT_EQ(error.code(), DiarizerTimelineError::Code::inconsistentChunk);
    }
    // Here the tentative part claims 2 frames but holds 4 values, which is 1 frame at 4 speakers.
    EXPECT_THROW(timeline.addChunk(DiarizerChunkResult(2, std::vector<float>(8, 0.9f), 2, std::vector<float>(4), 2)),
                 DiarizerTimelineError);
    EXPECT_THROW(timeline.rebuild(std::vector<float>(9), {}, true, true), DiarizerTimelineError);
    // None of the refused calls changed anything: the predictions, the frame count of 2 and the
    // tentative segments match the snapshot taken before them.
    const auto after = timeline.takeSnapshot();
    EXPECT_EQ(after.finalizedPredictions, before.finalizedPredictions);
    EXPECT_EQ(after.numFinalizedFrames, 2);
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), before.speakers.at(0).tentativeSegments.size());
}

TEST(DiarizerTimelineStore, StorageLimitsAndPointQueries) {
    auto config = DiarizerTimelineConfig::sortformerDefault();
    // With a limit of 0 no predictions are kept, but frames are still counted and segmented; point
    // queries return NaN.
    config.maxStoredFrames = 0;
    DiarizerTimeline none(config);
    const auto update = none.addPredictions(structured(20, 4, 3), {});
    EXPECT_TRUE(none.finalizedPredictions().empty());
    EXPECT_EQ(none.numFinalizedFrames(), 20);
    EXPECT_TRUE(std::isnan(none.probability(0, 5)));
    EXPECT_FALSE(update.finalizedSegments.empty() && update.tentativeSegments.empty());

    // 70 + 80 = 150 finalized frames under a limit of 100 keep frames 50–149 (400 values). Frame
    // 49 was dropped and frame 150 is not final, so both read NaN. The single tentative frame at
    // 150 reads speaker 1 as 2.0, while 149 and 151 lie outside the tentative range.
    config.maxStoredFrames = 100;
    DiarizerTimeline hundred(config);
    const auto values = structured(150, 4, 4);
    hundred.addPredictions(std::vector<float>(values.begin(), values.begin() + 280), {});
    hundred.addPredictions(std::vector<float>(values.begin() + 280, values.end()), std::vector<float>{1, 2, 3, 4});
    EXPECT_EQ(hundred.finalizedPredictions().size(), 400u);
    EXPECT_TRUE(std::isnan(hundred.probability(0, 49)));
    EXPECT_EQ(hundred.probability(2, 50), values[50 * 4 + 2]);
    EXPECT_EQ(hundred.probability(3, 149), values[149 * 4 + 3]);
    EXPECT_TRUE(std::isnan(hundred.probability(0, 150)));
    EXPECT_EQ(hundred.tentativeProbability(1, 150), 2.0f);
    EXPECT_TRUE(std::isnan(hundred.tentativeProbability(1, 149)));
    EXPECT_TRUE(std::isnan(hundred.tentativeProbability(0, 151)));
    // A negative or too large speaker never reads a neighbouring value.
    for (const std::int64_t speaker : {std::int64_t{-1}, std::int64_t{-4}, std::int64_t{4}}) {
        EXPECT_TRUE(std::isnan(hundred.probability(speaker, 100))) << speaker;
        EXPECT_TRUE(std::isnan(hundred.tentativeProbability(speaker, 150))) << speaker;
    }
    EXPECT_TRUE(std::isnan(hundred.probability(0, std::numeric_limits<std::int64_t>::min())));
    EXPECT_TRUE(std::isnan(hundred.tentativeProbability(0, std::numeric_limits<std::int64_t>::max())));

    // A limit as large as the type holds (no limit, in effect) keeps every frame: its value count is no overflow.
    config.maxStoredFrames = std::numeric_limits<std::int64_t>::max();
    DiarizerTimeline unlimited(config);
    unlimited.addPredictions(values, {});
    const auto kept = unlimited.finalizedPredictions();
    ASSERT_EQ(kept.size(), values.size());
    // memcmp compares the bytes because NaN never compares equal to itself.
    EXPECT_EQ(std::memcmp(kept.data(), values.data(), values.size() * sizeof(float)), 0);  // NaN included
}

TEST(DiarizerTimelineStore, FinalizeRebuildResetAndRollback) {
    // Same data as the first segmentation case: finalize() files the open run [4, 5) as the
    // second, final segment.
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(1, 0.08f));
    timeline.addPredictions(std::vector<float>{0.2f, 0.7f, 0.8f, 0.3f, 0.6f}, {});
    timeline.finalize();
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    const auto segments = timeline.speakers().at(0)->finalizedSegments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_TRUE(segments[1].isFinalized);
    const auto twice = timeline.takeSnapshot();
    // A second finalize() adds no duplicate segment.
    timeline.finalize();
    EXPECT_EQ(timeline.takeSnapshot().speakers.at(0).finalizedSegments.size(), twice.speakers.at(0).finalizedSegments.size());

    DiarizerTimeline rebuilt(DiarizerTimelineConfig::defaultConfig(1, 0.08f));
    // With these flags the rebuilt timeline ends finalized: the run [3, 5) is still reported as
    // tentative in the update, but it is filed in the finalized list and all 5 frames count as
    // finalized.
    const auto update = rebuilt.rebuild(std::vector<float>{0.9f, 0.1f, 0.1f}, std::vector<float>{0.9f, 0.9f}, false, true);
    ASSERT_EQ(update.tentativeSegments.size(), 1u);
    EXPECT_EQ(spans(rebuilt.speakers().at(0)->finalizedSegments()), (std::vector<Span>{{0, 1}, {3, 5}}));
    EXPECT_EQ(rebuilt.numFinalizedFrames(), 5);

    DiarizerTimeline four(DiarizerTimelineConfig::sortformerDefault());
    four.upsertSpeaker("A", 0);
    const auto snapshot = four.takeSnapshot();
    four.addPredictions(structured(10, 4, 5), {});
    four.speakers().at(0)->rename("Renamed");
    four.upsertSpeaker("New", std::nullopt);
    // Rolling back with true restores the frames but keeps the current names and the speaker added
    // later; with false, the snapshot's speakers and names return.
    four.rollback(snapshot, true);
    EXPECT_EQ(four.speakers().at(0)->name(), "Renamed");
    EXPECT_EQ(four.numFinalizedFrames(), 0);
    EXPECT_TRUE(four.speakers().size() > 1);
    four.rollback(snapshot, false);
    EXPECT_EQ(four.speakers().size(), 1u);
    EXPECT_EQ(four.speakers().at(0)->name(), "A");

    four.addPredictions(structured(10, 4, 6), {});
    // reset(true) keeps the speakers and their names but drops the segments; reset(false) drops
    // the speakers too.
    four.reset(true);
    EXPECT_EQ(four.speakers().at(0)->name(), "A");
    EXPECT_FALSE(four.hasSegments());
    four.reset(false);
    EXPECT_TRUE(four.speakers().empty());
}

TEST(DiarizerTimelineStore, SnapshotsMustFitTheConfiguration) {
    DiarizerTimeline four(DiarizerTimelineConfig::sortformerDefault());
    // 12 finalized frames and a tentative tail of 2 frames.
    four.addPredictions(structured(12, 4, 8), structured(2, 4, 9));
    const auto snapshot = four.takeSnapshot();

    DiarizerTimeline same(snapshot, DiarizerTimelineConfig::sortformerDefault());
    EXPECT_EQ(same.numFinalizedFrames(), 12);
    EXPECT_EQ(same.numTentativeFrames(), 2);
    EXPECT_EQ(same.speakers().size(), four.speakers().size());
    auto unstored = DiarizerTimelineConfig::sortformerDefault();
    unstored.storeSegments = false;
    // A snapshot restored with segment storage off brings no speakers but keeps the frame count.
    DiarizerTimeline bare(snapshot, unstored);
    EXPECT_TRUE(bare.speakers().empty());
    EXPECT_EQ(bare.numFinalizedFrames(), 12);

    // Another speaker count would index past the slot states and predictions: refused.
    for (const std::int64_t speakers : {std::int64_t{2}, std::int64_t{3}, std::int64_t{8}}) {
        try {
            DiarizerTimeline other(snapshot, DiarizerTimelineConfig::defaultConfig(speakers, 0.08f));
            ADD_FAILURE() << speakers;
        } catch (const DiarizerTimelineError& error) {
            EXPECT_EQ(error.code(), DiarizerTimelineError::Code::incompatibleSnapshot) << speakers;
        }
    }
    // A snapshot claiming 3 finalized frames while holding 12 frames of predictions is
    // inconsistent and is refused.
    auto claimsFewer = snapshot;
    claimsFewer.numFinalizedFrames = 3;
    EXPECT_THROW(DiarizerTimeline(claimsFewer, DiarizerTimelineConfig::sortformerDefault()), DiarizerTimelineError);
    DiarizerTimeline two(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
    // Rolling back to a 4-speaker snapshot fails on a 2-speaker timeline and leaves it untouched.
    EXPECT_THROW(two.rollback(snapshot, false), DiarizerTimelineError);
    EXPECT_EQ(two.numFinalizedFrames(), 0);
}

TEST(DiarizerTimelineStore, SpeakerSlots) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
    timeline.upsertSpeaker("zero", 0);
    timeline.upsertSpeaker("two", 2);
    // Without an index, the lowest free slot is taken: 1, since 0 and 2 are already in use.
    const auto created = timeline.upsertSpeaker("A", std::nullopt);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->index(), 1);
    timeline.upsertSpeaker("three", 3);
    // With all 4 slots full, an unindexed insert returns null, and indexes outside 0–3 return null
    // too.
    EXPECT_FALSE(timeline.upsertSpeaker("full", std::nullopt));
    EXPECT_FALSE(timeline.upsertSpeaker("x", 4));
    EXPECT_FALSE(timeline.upsertSpeaker("x", -1));
    // Upserting with no name on an occupied slot clears that speaker's name.
    const auto cleared = timeline.upsertSpeaker(std::nullopt, 2);
    EXPECT_FALSE(cleared->name());
    // Removal returns the removed speaker, and null for an out-of-range or empty slot.
    EXPECT_FALSE(timeline.removeSpeaker(4, true));
    EXPECT_EQ(timeline.removeSpeaker(3, true)->name(), "three");
    EXPECT_FALSE(timeline.removeSpeaker(3, true));
}

TEST(DiarizerTimelineStore, TransferringTheCurrentSegment) {
    // Slot 0 is speaking in a run that starts at frame 10: its current tentative segment is [10, 15).
    const auto speakingFromTen = [] {
        auto t = std::make_unique<DiarizerTimeline>(DiarizerTimelineConfig::defaultConfig(1, 0.08f));
        std::vector<float> frames(15, 0.1f);
        for (int f = 10; f < 15; ++f) frames[static_cast<std::size_t>(f)] = 0.9f;
        t->addPredictions(frames, {});
        return t;
    };
    {
        auto t = speakingFromTen();
        const auto old = t->speakers().at(0);
        ASSERT_EQ(spans(old->tentativeSegments()), (std::vector<Span>{{10, 15}}));
        auto fresh = std::make_shared<DiarizerSpeaker>(DiarizerID::random(), 3, "Fresh");
        // With transfer on, the incoming speaker takes slot 0 (its index 3 is overwritten) along
        // with the open tentative segment [10, 15), which leaves the old speaker empty.
        t->upsertSpeaker(fresh, 0, true);
        EXPECT_EQ(fresh->index(), 0);
        EXPECT_EQ(spans(fresh->tentativeSegments()), (std::vector<Span>{{10, 15}}));
        EXPECT_FALSE(old->hasSegments());
        EXPECT_EQ(t->speakers().at(0), fresh);
    }
    {
        auto t = speakingFromTen();
        const auto old = t->speakers().at(0);
        // A tentative segment starting at 9 does not match the run that opened at 10, so nothing
        // moves and it stays with the old speaker.
        old->setTentativeSegments({DiarizerSegment(0, 9, 15, false, 0.08f)});
        auto fresh = std::make_shared<DiarizerSpeaker>(DiarizerID::random(), 0);
        t->upsertSpeaker(fresh, 0, true);
        EXPECT_FALSE(fresh->hasSegments());
        EXPECT_EQ(old->segmentCount(), 1);
    }
    {
        auto t = speakingFromTen();
        auto fresh = std::make_shared<DiarizerSpeaker>(DiarizerID::random(), 0);
        // Without transfer, the fresh speaker gets no segments and the slot's run state is
        // cleared.
        t->upsertSpeaker(fresh, 0, false);
        EXPECT_FALSE(fresh->hasSegments());
        // The slot starts silent: the next frame opens a new run at 15.
        const auto update = t->addPredictions(std::vector<float>{0.9f, 0.1f}, {});
        EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{15, 16}}));
    }
    {
        // After finalize() the open run's trailing segment sits in the finalized list; handing the slot
        // over moves it into the new speaker's finalized list, so the next chunk cannot drop it.
        auto t = speakingFromTen();
        t->finalize();
        auto fresh = std::make_shared<DiarizerSpeaker>(DiarizerID::random(), 0);
        t->upsertSpeaker(fresh, 0, true);
        ASSERT_EQ(spans(fresh->finalizedSegments()), (std::vector<Span>{{10, 15}}));
        // (The run still open in the slot's state closes here and files a segment of its own.)
        t->addPredictions(std::vector<float>{0.1f}, {});
        const auto kept = fresh->finalizedSegments();
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ((Span{kept[0].startFrame, kept[0].endFrame}), (Span{10, 15}));
        EXPECT_TRUE(kept[0].isFinalized);
    }
}

// A reader thread polls while chunks are written. The stored count must always be whole frames (a
// multiple of 4), and the stored frames may trail the finalized count by at most 12 frames, two
// chunks of 6.
TEST(DiarizerTimelineStore, ReadersOnOtherThreadsSeeWholeChunks) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const auto frames = timeline.numFinalizedFrames();
            const auto stored = static_cast<std::int64_t>(timeline.finalizedPredictions().size());
            EXPECT_EQ(stored % 4, 0);
            EXPECT_GE(stored / 4 + 6, frames - 6);
            for (const auto& [slot, speaker] : timeline.speakers()) (void)speaker->speechDuration();
        }
    });
    // 200 chunks of 6 finalized frames each give 1200 frames; every chunk also replaces a 7-frame
    // tentative tail.
    for (int chunk = 0; chunk < 200; ++chunk) timeline.addPredictions(structured(6, 4, static_cast<unsigned>(chunk)), structured(7, 4, 1));
    done = true;
    reader.join();
    EXPECT_EQ(timeline.numFinalizedFrames(), 1200);
}

}  // namespace timeline_tests
