#pragma once
// The online speaker database: one Speaker record per known voice, keyed by its id. It hands out
// automatic ids ("1", "2", ...), decides for every speaker embedding whether it belongs to a known
// speaker (and whether that speaker learns from it) or starts a new one, and offers loading of known
// speakers, permanence, merging, removal, upsert, segment reassignment and statistics.
//
// A plain value: copying copies the database. It holds no lock; changing operations need exclusive
// access (the online diarizer calls it from its own processing, one call at a time). Nothing throws:
// bad input gives a log line under "SpeakerManager" and a neutral result.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Speaker/Speaker.hpp"
#include "Murmel/Speaker/SpeakerInitializationMode.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace murmel {

class SpeakerManager {
public:
    // The only embedding length assignment and loading accept.
    static constexpr std::size_t embeddingSize = 256;

    struct Match {
        std::optional<std::string> id;
        float distance;  // +∞ when there is no match
    };
    struct RankedMatch {
        std::string id;
        float distance;
        bool operator==(const RankedMatch&) const = default;
    };
    struct MergeProposal {
        std::string speakerToMerge;
        std::string destination;
        bool operator==(const MergeProposal&) const = default;
    };
    struct GlobalStats {
        std::int64_t totalSpeakers;
        float totalDuration;      // seconds
        float averageConfidence;  // min(mean update count ÷ 10, 1)
        std::int64_t speakersWithHistory;
    };

    // Thresholds are cosine distances in [0, 2], durations seconds; stored unchanged.
    SpeakerManager(float speakerThreshold = 0.65f, float embeddingThreshold = 0.45f, float minSpeechDuration = 1.0f,
                   float minEmbeddingUpdateDuration = 2.0f);

    float speakerThreshold = 0.65f;             // an embedding closer than this belongs to the speaker
    float embeddingThreshold = 0.45f;           // a matched speaker learns only below this distance
    float minSpeechDuration = 1.0f;             // seconds: least speech that creates a new speaker
    float minEmbeddingUpdateDuration = 2.0f;    // seconds: kept for callers, consulted by nothing here

    // --- Assignment ------------------------------------------------------------------------------
    // Attributes a 256-value embedding: to the closest speaker when its distance is below the
    // threshold (the argument's, or the stored one), that speaker learning from it below
    // embeddingThreshold; otherwise to a new speaker when speechDuration (seconds) reaches
    // minSpeechDuration. A new speaker is named `newName` when given, "Speaker <id>" otherwise; a
    // matched speaker keeps its name. Returns the record as stored, or nothing (wrong size, a value
    // that is not finite, too short), with an error line for bad input.
    std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                         float confidence = 1.0f, std::optional<float> speakerThreshold = std::nullopt,
                                         const std::optional<std::string>& newName = std::nullopt);

    // --- Searches (the embedding is used as given) -----------------------------------------------
    // The closest speaker when its distance is at most the threshold; otherwise none and +∞.
    Match findSpeaker(const std::vector<float>& embedding, std::optional<float> speakerThreshold = std::nullopt) const;
    // Every speaker within the threshold (inclusive), nearest first; ties in database order.
    std::vector<RankedMatch> findMatchingSpeakers(const std::vector<float>& embedding,
                                                  std::optional<float> speakerThreshold = std::nullopt) const;
    // The ids of the records the predicate accepts, in database order.
    std::vector<std::string> findSpeakers(const std::function<bool(const Speaker&)>& predicate) const;

    // --- Accessors -------------------------------------------------------------------------------
    bool hasSpeaker(const std::string& id) const { return speakerDatabase_.contains(id); }
    std::int64_t speakerCount() const { return static_cast<std::int64_t>(speakerDatabase_.size()); }
    // Sorted as text ("10" before "2").
    std::vector<std::string> speakerIds() const;
    std::vector<std::string> permanentSpeakerIds() const;
    std::unordered_map<std::string, Speaker> getAllSpeakers() const { return speakerDatabase_; }
    // Database order, unsorted.
    std::vector<Speaker> getSpeakerList() const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;
    // The counters: the id the next new speaker takes (when free), and the largest numeric id handed
    // out or loaded.
    std::int64_t nextSpeakerId() const { return nextSpeakerId_; }
    std::int64_t highestSpeakerId() const { return highestSpeakerId_; }

    // --- Maintenance -----------------------------------------------------------------------------
    // Loads records of exactly 256 finite values (others are skipped with a warning); an id already stored is replaced (reset, overwrite), merged
    // into (merge) or kept (skip); a permanent stored record is never replaced or merged into when
    // `preserveIfPermanent`. Mode reset first clears the database (keeping permanent records when
    // `preserveIfPermanent`). The counters are then set from the numeric ids of the loaded records.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers,
                                 SpeakerInitializationMode mode = SpeakerInitializationMode::skip,
                                 bool preserveIfPermanent = true);
    void reset(bool keepIfPermanent = false);
    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();
    // Folds `source` into `destination` and removes it; nothing for equal or unknown ids, or a
    // permanent source when `stopIfPermanent`.
    void mergeSpeaker(const std::string& source, const std::string& destination,
                      const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
    // Pairs closer than the threshold, a permanent speaker always the destination when its partner is not.
    std::vector<MergeProposal> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                  bool excludeIfBothPermanent = true) const;
    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    // Removes records last updated strictly before `date`.
    void removeSpeakersInactive(Speaker::TimePoint date, bool keepIfPermanent = true);
    // The same with the date `seconds` before now.
    void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
    void removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent = true);
    // Updates the stored record field by field (never clearing isPermanent, never changing createdAt),
    // or inserts a new one (named by its id when no name is given) and raises the counters past a
    // numeric id. An embedding with a value that is not finite is refused with an error line.
    void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                       const std::vector<float>& currentEmbedding, float duration,
                       const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                       std::optional<Speaker::TimePoint> createdAt, std::optional<Speaker::TimePoint> updatedAt,
                       bool isPermanent);
    void upsertSpeaker(const Speaker& speaker);
    // Moves one history entry from one speaker to the end of another's; false when not found.
    bool reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to);
    // The ids, sorted as text.
    std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
    GlobalStats getGlobalSpeakerStats() const;

private:
    static bool allFinite(const std::vector<float>& embedding);

    struct Closest {
        std::optional<std::string> speakerId;
        float distance;
    };
    Closest findClosestSpeaker(const std::vector<float>& embedding) const;
    // Removes the records the predicate accepts (decided on the database as it stands), logging
    // "Removing speaker <id> <reason>" for each.
    void removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent,
                        const std::string& reason);
    void updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding, float duration,
                               float distance);
    // The new id, or nothing when no id is left.
    std::optional<std::string> createNewSpeaker(const std::vector<float>& embedding, float duration,
                                                float distanceToClosest, const std::optional<std::string>& name,
                                                bool isPermanent);

    AppLogger logger_{"SpeakerManager"};
    std::unordered_map<std::string, Speaker> speakerDatabase_;
    std::int64_t nextSpeakerId_ = 1;
    std::int64_t highestSpeakerId_ = 0;
};

}  // namespace murmel
