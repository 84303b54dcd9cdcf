#pragma once
// The lock-guarded store of one diarization session. A diarizer feeds it per-frame speaker predictions
// chunk by chunk, split into finalized frames (never changed again) and tentative frames (replaced by
// the next chunk); the timeline keeps the predictions, turns them into segments per speaker slot
// (hysteresis thresholds, padding, minimum run length, merging of short gaps), files them in its
// speakers and returns each chunk's update. It also names and moves slots, saves and restores its whole
// state, and answers point queries.
//
// Thread safety: one lock guards everything but the configuration; every public operation takes it for
// its whole run. The operations ending in `Unlocked` expect the caller to hold `lock()` (a diarizer
// that applies its chunks under its own lock). Lock order: timeline, then speaker.
#include "Murmel/Diarizer/DiarizerSpeaker.hpp"
#include "Murmel/Diarizer/DiarizerTimelineConfig.hpp"
#include "Murmel/Diarizer/DiarizerTimelineUpdate.hpp"
#include "Murmel/Diarizer/SegmentScratch.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace murmel {

class DiarizerTimeline {
public:
    using SpeakerMap = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;

    struct Snapshot {
        std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        std::int64_t numFinalizedFrames = 0;
        std::vector<SegmentScratch> scratches;
    };
    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };
    // Which speakers a caller wants to survive a reset (no operation takes it; the resets take a
    // Boolean or a predicate).
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

    // An empty timeline. Throws DiarizerTimelineError::invalidConfiguration for a configuration it
    // cannot work with (DiarizerTimelineConfig::validate).
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // A timeline rebuilt from whole predictions (see rebuild); throws as the constructor and rebuild.
    DiarizerTimeline(std::span<const float> finalizedPredictions, std::span<const float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    // The snapshot's predictions, cursor and scratches as they are; its speakers (with new ids) only
    // when the configuration stores segments. Throws DiarizerTimelineError: invalidConfiguration as
    // the constructor, incompatibleSnapshot when the snapshot was taken with another speaker count
    // (predictions of partial frames, another number of scratches, a slot outside the configuration)
    // or claims fewer finalized frames than it stores.
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    const DiarizerTimelineConfig& config() const noexcept { return config_; }
    std::int64_t speakerCapacity() const noexcept { return config_.numSpeakers; }

    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    // All finalized frames since creation or reset, stored or trimmed.
    std::int64_t numFinalizedFrames() const;
    std::int64_t numTentativeFrames() const;
    std::int64_t numFrames() const;
    // A copy of the slot map; the speakers themselves are shared.
    SpeakerMap speakers() const;
    bool hasSegments() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;

    // Applies a chunk made of these predictions at the cursor. Throws DiarizerTimelineError when a
    // sequence holds a partial frame (finalized checked first); nothing changes then.
    DiarizerTimelineUpdate addPredictions(std::span<const float> finalizedPredictions,
                                          std::span<const float> tentativePredictions);
    // Applies a chunk at the cursor (its startFrame is not consulted). Throws DiarizerTimelineError:
    // the misalignment cases as addPredictions, inconsistentChunk when a frame count disagrees with its
    // predictions; nothing changes then.
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    DiarizerTimelineUpdate addChunkUnlocked(const DiarizerChunkResult& chunk);

    // Makes the tentative frames and segments final (the segments are marked final as they move).
    void finalize();
    void finalizeUnlocked();
    // Empties predictions, cursor and segmentation; keeps every speaker (segments cleared) or none.
    void reset(bool keepingSpeakers);
    void resetUnlocked(bool keepingSpeakers);
    // The same, keeping exactly the speakers the predicate accepts (called with the lock held; it must
    // not call the timeline).
    void reset(const std::function<bool(const DiarizerSpeaker&)>& keepingSpeakersWhere);
    // Replaces the whole content by these predictions from frame 0; with `isComplete` the result is
    // finalized. Throws as addPredictions, leaving the timeline unchanged.
    DiarizerTimelineUpdate rebuild(std::span<const float> finalizedPredictions,
                                   std::span<const float> tentativePredictions, bool keepingSpeakers,
                                   bool isComplete);

    Snapshot takeSnapshot() const;
    // Predictions, cursor and scratches from the snapshot; speakers present in both roll back (their
    // names too unless `keepingSpeakers`); without `keepingSpeakers` speakers not in the snapshot are
    // removed. Throws DiarizerTimelineError::incompatibleSnapshot as the snapshot constructor, with
    // nothing changed.
    void rollback(const Snapshot& snapshot, bool keepingSpeakers);

    // Names the slot's speaker, or files a new one there. Without an index the lowest free slot is
    // taken. Nothing (and no change) for a slot outside 0 ..< numSpeakers or when every slot is taken.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> name, std::optional<std::int64_t> index);
    // Files `speaker` in the slot, replacing any other; with `transferCurrentSegment` the old speaker's
    // last segment moves over when it belongs to the slot's current run, otherwise the slot's
    // segmentation starts silent. Nothing for an invalid slot.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                   std::optional<std::int64_t> index, bool transferCurrentSegment);
    // Removes and returns the slot's speaker (nothing for an empty or invalid slot); with
    // `clearCurrentSegment` the slot's segmentation starts silent.
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t index, bool clearCurrentSegment);

    // The stored finalized value of `speaker` at absolute `frame`; NaN outside the stored frames and
    // for a speaker outside 0 ..< numSpeakers.
    float probability(std::int64_t speaker, std::int64_t frame) const;
    // The tentative value at absolute `frame` (counted from 0 as the finalized frames are); NaN outside.
    float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

    // The timeline's lock, for the `Unlocked` operations.
    std::mutex& lock() const noexcept { return lock_; }

    // Segmentation of one block of predictions numbered from the cursor (the caller holds the lock).
    // Finalized blocks advance the per-slot state; tentative blocks work on copies. Emitted segments are
    // appended to the two lists and, when segments are stored, filed in the slots' speakers.
    void updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                        std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut);
    // Throws the misalignment error of the first sequence that holds a partial frame.
    void verifyPredictionCounts(std::span<const float> finalized, std::span<const float> tentative) const;

private:
    void checkSnapshot(const Snapshot& snapshot) const;
    void trimFrontUnlocked();
    std::optional<std::int64_t> chooseSlotUnlocked(std::optional<std::int64_t> index) const;
    std::shared_ptr<DiarizerSpeaker>& speakerForSlotUnlocked(std::int64_t slot);
    void emit(std::int64_t slot, std::int64_t start, std::int64_t end, float sum, std::int64_t count,
              bool isFinalized, std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut);

    mutable std::mutex lock_;
    DiarizerTimelineConfig config_;
    SpeakerMap speakers_;
    std::vector<float> finalizedPredictions_;
    std::vector<float> tentativePredictions_;
    std::int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace murmel
