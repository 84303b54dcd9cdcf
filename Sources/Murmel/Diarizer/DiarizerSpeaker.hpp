#pragma once
// One speaker slot of a diarizer timeline: the model's output channel, an optional human-given name and
// the segments found for that channel, final and provisional. Callers keep references while the
// timeline fills it, so every operation takes the speaker's own lock (never calling back into the
// timeline); the timeline takes it only while holding its own lock.
#include "Murmel/Diarizer/DiarizerID.hpp"
#include "Murmel/Diarizer/DiarizerSegment.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class DiarizerSpeaker {
public:
    // The values of a speaker without identity or lock.
    struct Snapshot {
        std::optional<std::string> name;
        std::int64_t index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(DiarizerID id, std::int64_t index, std::optional<std::string> name = std::nullopt);
    // A fresh id; name, slot and both lists from the snapshot.
    explicit DiarizerSpeaker(const Snapshot& snapshot);
    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    const DiarizerID& id() const noexcept { return id_; }
    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    std::int64_t index() const;
    void setIndex(std::int64_t index);

    // Copies of the lists; the setters replace a list.
    std::vector<DiarizerSegment> finalizedSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    std::vector<DiarizerSegment> tentativeSegments() const;
    void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name, or "Speaker " + index.
    std::string description() const;
    bool hasSegments() const;
    std::int64_t segmentCount() const;
    std::int64_t finalizedSegmentCount() const;
    std::int64_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> lastSegment() const;
    // Seconds and frames over the lists, padding included, overlaps counted twice.
    float speechDuration() const;
    float finalizedSpeechDuration() const;
    float tentativeSpeechDuration() const;
    std::int64_t numSpeechFrames() const;
    std::int64_t numFinalizedSpeechFrames() const;
    std::int64_t numTentativeSpeechFrames() const;

    void rename(std::optional<std::string> name);
    void reassign(std::int64_t slot);
    // Moves the tentative segments to the end of the finalized list and marks them final: a segment in
    // the finalized list is final, and append() files a segment by that flag.
    void finalize();
    // Empties both lists; name, slot and id stay.
    void reset();
    // Slot and lists from the snapshot, and its name too unless `keepingName`.
    void rollback(const Snapshot& snapshot, bool keepingName);
    Snapshot takeSnapshot() const;
    void clearTentative(bool keepingCapacity);
    void appendTentative(DiarizerSegment segment);
    void appendFinalized(DiarizerSegment segment);
    // To the finalized list when the segment is final, else to the tentative list.
    void append(DiarizerSegment segment);
    std::optional<DiarizerSegment> popLastTentative();
    std::optional<DiarizerSegment> popLastFinalized();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> popLast();
    // The segment popLast() would take, removed only when `predicate` accepts it. The predicate runs
    // with the lock held and must not call this speaker; its exception passes with nothing removed.
    std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

private:
    mutable std::mutex lock_;
    DiarizerID id_;
    std::optional<std::string> name_;
    std::int64_t index_ = 0;
    std::vector<DiarizerSegment> finalizedSegments_;
    std::vector<DiarizerSegment> tentativeSegments_;
};

}  // namespace murmel
