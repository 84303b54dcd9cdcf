#pragma once
// Stateless operations on speaker embeddings and records: the cosine distance all speaker matching uses,
// embedding checks, an assignment decision under a preset of thresholds, nearest-speaker search, checked
// creation of records, moving-average updates, history operations that return new lists, and one
// reference embedding per speaker built from a finished diarization. Nothing throws: invalid input gives
// positive infinity, false, a failure or nothing, with a log line under "SpeakerUtilities".
#include "Murmel/Diarizer/DiarizationResult.hpp"
#include "Murmel/Speaker/Speaker.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace murmel {

class SpeakerUtilities {
public:
    struct AssignmentConfig {
        float maxDistanceForAssignment;  // cosine distance below which a segment may join a speaker
        float maxDistanceForUpdate;      // cosine distance up to which a joined segment may update it
        float minSpeakerDuration;        // seconds: least for an update, and for creating a speaker
        float minSegmentDuration;        // seconds: least for an ordinary assignment

        static const AssignmentConfig macOS;    // 0.65, 0.45, 4.0, 1.0
        static const AssignmentConfig iOS;      // 0.55, 0.45, 4.0, 1.0
        static const AssignmentConfig current;  // the macOS values
    };

    struct AssignmentDecision {
        bool shouldAssign;
        bool shouldUpdate;
        float confidence;    // 1 − distance
        std::string reason;  // "Very high confidence match", "Sufficient confidence and duration",
                             // "Distance too far" or "Duration too short"
    };

    struct SpeakerCreationParams {
        std::string id;
        std::string name;  // "Speaker <id>" when none was given
        float duration;    // seconds
        std::vector<float> embedding;
        Speaker::TimePoint createdAt;
        Speaker::TimePoint updatedAt;

        SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                              std::vector<float> embedding, Speaker::TimePoint createdAt, Speaker::TimePoint updatedAt);
    };

    struct CreationFailure {
        std::string reason;
    };
    // success (the parameters) or failure (why).
    using SpeakerCreationResult = std::variant<SpeakerCreationParams, CreationFailure>;

    struct SpeakerUpdateResult {
        std::optional<std::vector<float>> updatedMainEmbedding;
        std::vector<RawEmbedding> updatedRawEmbeddings;
        float updatedDuration;  // seconds
        bool shouldRecalculate;
    };

    struct ClosestSpeaker {
        std::optional<Speaker> speaker;
        float distance;  // +∞ when there is none
    };
    struct RawEmbeddingAddition {
        std::vector<RawEmbedding> updated;
        bool shouldRecalculate;
    };
    struct RawEmbeddingRemoval {
        std::vector<RawEmbedding> updated;
        std::optional<RawEmbedding> removed;
        bool shouldRecalculate;
    };
    struct MergedSpeakers {
        std::vector<RawEmbedding> mergedRaw;
        float mergedDuration;
        std::optional<std::vector<float>> newMainEmbedding;
    };

    // A time interval in seconds.
    struct Interval {
        double start;
        double end;
        bool operator==(const Interval&) const = default;
    };

    // 1 − cosine similarity, in [0, 2]; +∞ (logged) for lists of different or zero length or a zero vector.
    static float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
    // Non-empty, magnitude strictly above `minMagnitude`, every value finite (checked in that order).
    static bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude);
    static AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
    // The candidate nearest by cosine distance (the first of equals), or none with +∞.
    static ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& candidates);
    static SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                                         float duration, const std::vector<float>& embedding,
                                                         const AssignmentConfig& config);
    static std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                float duration, const std::vector<float>& embedding,
                                                const AssignmentConfig& config);
    // normalise(alpha × normalise(current) + (1 − alpha) × normalise(new)); nothing for bad input.
    static std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current,
                                                             const std::vector<float>& newEmbedding, float alpha);
    // `maxCapacity` must be at least 1.
    static std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& list,
                                                               const std::string& segmentId,
                                                               const std::vector<float>& embedding,
                                                               Speaker::TimePoint timestamp, int maxCapacity);
    static RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& list, const std::string& segmentId);
    static std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
        const std::vector<float>& currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
        float currentDuration, float segmentDuration, const std::vector<float>& segmentEmbedding,
        const std::string& segmentId, float alpha, float minSegmentDuration);
    // `maxCapacity` must not be negative.
    static MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                                        const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                                        int maxCapacity);
    // The normalised unweighted mean of the embeddings that have the first one's length.
    static std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

    // One unit-length reference embedding per speaker of a finished diarization, from the chunk
    // embeddings that cover enough of the speaker's clean (non-overlapped) speech, close to the
    // speaker's medoid, weighted by their share of clean speech. Needs result.chunkEmbeddings.
    static std::map<std::string, std::vector<float>> cleanEmbeddingsBySpeaker(const DiarizationResult& result,
                                                                              double minChunkCleanSpeech,
                                                                              double minTotalCleanSpeech,
                                                                              float maxDistanceToMedoid,
                                                                              double minConsensus, int minChunks);
    // Intervals with end > start, sorted by start, overlapping or touching ones joined.
    static std::vector<Interval> merged(const std::vector<Interval>& intervals);
    // `a` minus `b` (b sorted and free of overlaps, as merged returns it), in a's order.
    static std::vector<Interval> subtract(const std::vector<Interval>& a, const std::vector<Interval>& b);
    // Each list's covered time, time covered by several lists shared equally among them.
    static std::vector<float> sharedWeights(const std::vector<std::vector<Interval>>& lists);
};

}  // namespace murmel
