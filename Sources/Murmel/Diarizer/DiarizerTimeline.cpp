/*
 * Keeps a streaming diarizer's predictions as flat row-major arrays of frames × numSpeakers
 * floats. The finalized part grows chunk by chunk and can be trimmed at the front to
 * maxStoredFrames; each chunk replaces the tentative part. A cursor counts every finalized frame
 * ever added, so frame numbers stay absolute after trimming. Speakers are shared pointers keyed by
 * slot, and scratches_ keeps per-slot run state (whether a slot is speaking and where its run
 * started). Public methods take the timeline lock and the *Unlocked helpers expect it to be held;
 * snapshots copy predictions, cursor, scratch states and speaker values for rollback or for a new
 * timeline.
 */
#include "Murmel/Diarizer/DiarizerTimeline.hpp"

#include "Murmel/Diarizer/DiarizerTimelineError.hpp"

#include <cmath>
#include <limits>

namespace murmel {

namespace {

// Integer division truncates: with 4 speakers, 10 values count as 2 frames. It also divides by
// numSpeakers, so it relies on the config having been validated.
std::int64_t frameCountOf(std::size_t values, std::int64_t numSpeakers) {
    return static_cast<std::int64_t>(values) / numSpeakers;
}

}  // namespace

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config) : config_(std::move(config)) {
    // The config is validated before scratches_ is sized, because numSpeakers is used as the
    // count.
    config_.validate();
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
}

DiarizerTimeline::DiarizerTimeline(std::span<const float> finalizedPredictions,
                                   std::span<const float> tentativePredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    // Goes through rebuild, so a new timeline ends up in the same state as an existing one rebuilt
    // from the same arrays. There are no speakers yet, so keepingSpeakers is false.
    rebuild(finalizedPredictions, tentativePredictions, false, isComplete);
}

// This does not delegate to the config constructor, because scratches_ comes from the snapshot
// instead of being reset.
DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : config_(std::move(config)) {
    config_.validate();
    // Runs before any member is assigned, so a bad snapshot throws before anything is copied in.
    checkSnapshot(snapshot);
    finalizedPredictions_ = snapshot.finalizedPredictions;
    tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
    // With storeSegments off, the saved speakers are dropped, while predictions, cursor and
    // scratches are still restored. Each restored speaker gets a fresh id.
    if (config_.storeSegments) {
        for (const auto& [slot, speaker] : snapshot.speakers) {
            speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
        }
    }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

void DiarizerTimeline::checkSnapshot(const Snapshot& snapshot) const {
    const std::int64_t s = config_.numSpeakers;
    // Example with 3 speakers: 7 values is partial (7 % 3 = 1), while 6 values are two whole
    // frames.
    const auto partial = [s](std::size_t count) { return static_cast<std::int64_t>(count) % s != 0; };
    if (partial(snapshot.finalizedPredictions.size()) || partial(snapshot.tentativePredictions.size())) {
        throw DiarizerTimelineError::incompatibleSnapshot("its predictions are not whole frames of " +
                                                          std::to_string(s) + " speakers");
    }
    if (static_cast<std::int64_t>(snapshot.scratches.size()) != s) {
        throw DiarizerTimelineError::incompatibleSnapshot("it holds " + std::to_string(snapshot.scratches.size()) +
                                                          " slot states for " + std::to_string(s) + " speakers");
    }
    for (const auto& [slot, speaker] : snapshot.speakers) {
        if (slot < 0 || slot >= s) {
            throw DiarizerTimelineError::incompatibleSnapshot("it has a speaker in slot " + std::to_string(slot) +
                                                              " of " + std::to_string(s));
        }
    }
    // Trimming can leave the cursor ahead of the stored frame count, but never behind it: 5 stored
    // frames need numFinalizedFrames of at least 5.
    if (snapshot.numFinalizedFrames < frameCountOf(snapshot.finalizedPredictions.size(), s)) {
        throw DiarizerTimelineError::incompatibleSnapshot("it stores more finalized frames than it counts");
    }
}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard guard(lock_);
    return finalizedPredictions_;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard guard(lock_);
    return tentativePredictions_;
}

std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard guard(lock_);
    return finalizedCursorFrame_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard guard(lock_);
    return frameCountOf(tentativePredictions_.size(), config_.numSpeakers);
}

std::int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard guard(lock_);
    return finalizedCursorFrame_ + frameCountOf(tentativePredictions_.size(), config_.numSpeakers);
}

DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
    std::lock_guard guard(lock_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    std::lock_guard guard(lock_);
    for (const auto& [slot, speaker] : speakers_) {
        if (speaker->hasSegments()) return true;
    }
    return false;
}

float DiarizerTimeline::finalizedDuration() const {
    // Each of these three calls locks separately, so duration() can differ from
    // finalizedDuration() + tentativeDuration() if a chunk arrives between the calls.
    return config_.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}

float DiarizerTimeline::tentativeDuration() const {
    return config_.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}

float DiarizerTimeline::duration() const { return config_.frameDurationSeconds * static_cast<float>(numFrames()); }

void DiarizerTimeline::verifyPredictionCounts(std::span<const float> finalized, std::span<const float> tentative) const {
    const std::int64_t s = config_.numSpeakers;
    if (static_cast<std::int64_t>(finalized.size()) % s != 0) {
        throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<std::int64_t>(finalized.size()), s);
    }
    if (static_cast<std::int64_t>(tentative.size()) % s != 0) {
        throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<std::int64_t>(tentative.size()), s);
    }
}

// Wraps the spans in a chunk that starts at the current cursor. Its counts come from the sizes, so
// the count checks pass, and a misaligned size is still rejected by verifyPredictionCounts.
DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::span<const float> finalizedPredictions,
                                                        std::span<const float> tentativePredictions) {
    std::lock_guard guard(lock_);
    const std::int64_t s = config_.numSpeakers;
    DiarizerChunkResult chunk(finalizedCursorFrame_,
                              std::vector<float>(finalizedPredictions.begin(), finalizedPredictions.end()),
                              frameCountOf(finalizedPredictions.size(), s),
                              std::vector<float>(tentativePredictions.begin(), tentativePredictions.end()),
                              frameCountOf(tentativePredictions.size(), s));
    return addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    std::lock_guard guard(lock_);
    return addChunkUnlocked(chunk);
}

void DiarizerTimeline::trimFrontUnlocked() {
    // Without a limit, every finalized frame is kept.
    if (!config_.maxStoredFrames) return;
    // A limit near the type's largest value means no limit; its value count must not overflow.
    const std::int64_t frames = *config_.maxStoredFrames;
    // Example: 100 frames × 4 speakers keeps the last 400 values. A limit whose product would
    // overflow int64 keeps everything.
    const std::size_t keep = frames > std::numeric_limits<std::int64_t>::max() / config_.numSpeakers
                                 ? std::numeric_limits<std::size_t>::max()
                                 : static_cast<std::size_t>(frames * config_.numSpeakers);
    // Erasing from the front keeps the newest frames. probability() relies on this when it places
    // the first stored frame at the cursor minus the stored count.
    if (finalizedPredictions_.size() > keep) {
        finalizedPredictions_.erase(finalizedPredictions_.begin(),
                                    finalizedPredictions_.end() - static_cast<std::ptrdiff_t>(keep));
    }
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult& chunk) {
    // Every check runs before any state changes, so a rejected chunk leaves the timeline as it
    // was.
    verifyPredictionCounts(chunk.finalizedPredictions, chunk.tentativePredictions);
    const std::int64_t s = config_.numSpeakers;
    if (chunk.finalizedFrameCount != frameCountOf(chunk.finalizedPredictions.size(), s)) {
        throw DiarizerTimelineError::inconsistentChunk(
            "finalizedFrameCount is " + std::to_string(chunk.finalizedFrameCount) + " for " +
            std::to_string(frameCountOf(chunk.finalizedPredictions.size(), s)) + " frames of predictions");
    }
    if (chunk.tentativeFrameCount != frameCountOf(chunk.tentativePredictions.size(), s)) {
        throw DiarizerTimelineError::inconsistentChunk(
            "tentativeFrameCount is " + std::to_string(chunk.tentativeFrameCount) + " for " +
            std::to_string(frameCountOf(chunk.tentativePredictions.size(), s)) + " frames of predictions");
    }
    // A limit of exactly 0 stores no finalized predictions, yet segments and the cursor still
    // advance.
    if (!config_.maxStoredFrames || *config_.maxStoredFrames != 0) {
        finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trimFrontUnlocked();
    }
    // The tentative part is replaced rather than appended to, because each chunk restates
    // everything after the finalized frames.
    tentativePredictions_.assign(chunk.tentativePredictions.begin(), chunk.tentativePredictions.end());
    // The old tentative segments are dropped before the new tentative predictions are processed.
    // Capacity is kept for the refill.
    for (const auto& [slot, speaker] : speakers_) speaker->clearTentative(true);
    DiarizerTimelineUpdate update;
    // The cursor moves between the two passes. The finalized pass sees the old cursor and the
    // tentative pass the new one, which starts right after the last finalized frame. Example:
    // cursor 100 with 8 finalized frames gives 108 before the tentative pass.
    updateSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    finalizedCursorFrame_ += chunk.finalizedFrameCount;
    updateSegments(chunk.tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
    // The update reports back the chunk exactly as it was received.
    update.chunkResult = chunk;
    return update;
}

void DiarizerTimeline::finalize() {
    std::lock_guard guard(lock_);
    finalizeUnlocked();
}

void DiarizerTimeline::finalizeUnlocked() {
    // Promotes all tentative frames. Example: cursor 108 with 20 tentative frames becomes 128 and
    // the tentative part empties. The speakers then finalize their segments, and trimming applies
    // the limit.
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(),
                                 tentativePredictions_.end());
    finalizedCursorFrame_ += frameCountOf(tentativePredictions_.size(), config_.numSpeakers);
    tentativePredictions_.clear();
    for (const auto& [slot, speaker] : speakers_) speaker->finalize();
    trimFrontUnlocked();
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    // Resetting the scratch states means no slot is treated as being in the middle of a run.
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
    if (!keepingSpeakers) {
        speakers_.clear();
        return;
    }
    // Kept speakers keep their identity, name and slot; only their segment lists are emptied.
    for (const auto& [slot, speaker] : speakers_) speaker->reset();
}

// The predicate runs under the timeline lock, so calling this timeline from it would deadlock.
void DiarizerTimeline::reset(const std::function<bool(const DiarizerSpeaker&)>& keepingSpeakersWhere) {
    std::lock_guard guard(lock_);
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
    for (auto it = speakers_.begin(); it != speakers_.end();) {
        if (keepingSpeakersWhere(*it->second)) {
            it->second->reset();
            ++it;
        } else {
            // erase returns the next iterator, so the loop continues without skipping an element.
            it = speakers_.erase(it);
        }
    }
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::span<const float> finalizedPredictions,
                                                 std::span<const float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    std::lock_guard guard(lock_);
    // Verification happens before the reset, so misaligned input leaves the old state intact.
    verifyPredictionCounts(finalizedPredictions, tentativePredictions);
    const std::int64_t s = config_.numSpeakers;
    resetUnlocked(keepingSpeakers);
    finalizedPredictions_.assign(finalizedPredictions.begin(), finalizedPredictions.end());
    tentativePredictions_.assign(tentativePredictions.begin(), tentativePredictions.end());
    DiarizerTimelineUpdate update;
    updateSegments(finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    // As in addChunkUnlocked, the cursor is set between the two passes; resetUnlocked had set it
    // to 0.
    finalizedCursorFrame_ = frameCountOf(finalizedPredictions.size(), s);
    updateSegments(tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
    // finalizeUnlocked trims as well, so the limit is applied in both branches.
    if (isComplete) {
        finalizeUnlocked();
    } else {
        trimFrontUnlocked();
    }
    // The reported chunk starts at frame 0 and holds the full input, not the trimmed stored
    // arrays.
    update.chunkResult = DiarizerChunkResult(
        0, std::vector<float>(finalizedPredictions.begin(), finalizedPredictions.end()),
        frameCountOf(finalizedPredictions.size(), s),
        std::vector<float>(tentativePredictions.begin(), tentativePredictions.end()),
        frameCountOf(tentativePredictions.size(), s));
    return update;
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard guard(lock_);
    Snapshot snapshot;
    // Each speaker is copied under both the timeline lock and its own, so the snapshot reflects
    // one moment.
    for (const auto& [slot, speaker] : speakers_) snapshot.speakers[slot] = speaker->takeSnapshot();
    snapshot.finalizedPredictions = finalizedPredictions_;
    snapshot.tentativePredictions = tentativePredictions_;
    snapshot.numFinalizedFrames = finalizedCursorFrame_;
    snapshot.scratches = scratches_;
    return snapshot;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    // Checked first, so a bad snapshot throws with nothing changed.
    checkSnapshot(snapshot);
    finalizedPredictions_ = snapshot.finalizedPredictions;
    tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
    // Speakers saved in the snapshot are restored in place and keep their objects and ids, and
    // also their names when keepingSpeakers is set. Speakers missing from the snapshot are dropped
    // unless keepingSpeakers is set. Saved speakers whose slot is now empty are not recreated.
    for (auto it = speakers_.begin(); it != speakers_.end();) {
        const auto saved = snapshot.speakers.find(it->first);
        if (saved != snapshot.speakers.end()) {
            it->second->rollback(saved->second, keepingSpeakers);
            ++it;
        } else if (!keepingSpeakers) {
            it = speakers_.erase(it);
        } else {
            ++it;
        }
    }
}

// An explicit index only needs to be in range and may already be taken. Without one, the lowest
// free slot is used: with slots 0 and 2 taken out of 4 it picks 1, and with all taken it returns
// nullopt.
std::optional<std::int64_t> DiarizerTimeline::chooseSlotUnlocked(std::optional<std::int64_t> index) const {
    if (index) {
        if (*index < 0 || *index >= config_.numSpeakers) return std::nullopt;
        return index;
    }
    for (std::int64_t slot = 0; slot < config_.numSpeakers; ++slot) {
        if (!speakers_.contains(slot)) return slot;
    }
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> name,
                                                                 std::optional<std::int64_t> index) {
    std::lock_guard guard(lock_);
    const auto slot = chooseSlotUnlocked(index);
    if (!slot) return nullptr;
    // operator[] creates an empty entry, which the branch below fills, so the map never keeps a
    // null speaker.
    auto& speaker = speakers_[*slot];
    if (speaker) {
        // An existing speaker only gets renamed; its id and segments stay.
        speaker->rename(std::move(name));
    } else {
        speaker = std::make_shared<DiarizerSpeaker>(DiarizerID::random(), *slot, std::move(name));
    }
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<std::int64_t> index,
                                                                 bool transferCurrentSegment) {
    if (!speaker) return nullptr;
    std::lock_guard guard(lock_);
    const auto slot = chooseSlotUnlocked(index);
    if (!slot) return nullptr;
    auto& scratch = scratches_[static_cast<std::size_t>(*slot)];
    const auto old = speakers_.find(*slot);
    // With transfer, the slot's open run stays in its scratch state. The old speaker's last
    // segment moves to the new speaker only if it starts at or after that run's start, meaning it
    // belongs to the current run.
    if (transferCurrentSegment) {
        if (scratch.speaking && old != speakers_.end()) {
            const std::int64_t currentStart = scratch.startFrame;
            const auto moved =
                old->second->popLastIf([currentStart](const DiarizerSegment& segment) {
                    return segment.startFrame >= currentStart;
                });
            if (moved) speaker->append(*moved);
        }
    } else {
        // Without transfer, the slot's state is cleared, so the new speaker starts with no open
        // run.
        scratch = SegmentScratch{};
    }
    // The old speaker is replaced rather than reset, so anyone holding it keeps its other
    // segments.
    speakers_[*slot] = speaker;
    // The speaker's index is updated to match the slot it now occupies.
    speaker->reassign(*slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t index, bool clearCurrentSegment) {
    std::lock_guard guard(lock_);
    if (index < 0 || index >= config_.numSpeakers) return nullptr;
    // This happens before the lookup, so an empty slot still has its run state reset.
    if (clearCurrentSegment) scratches_[static_cast<std::size_t>(index)] = SegmentScratch{};
    const auto found = speakers_.find(index);
    if (found == speakers_.end()) return nullptr;
    auto removed = found->second;
    speakers_.erase(found);
    return removed;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(lock_);
    const std::int64_t s = config_.numSpeakers;
    const std::int64_t stored = frameCountOf(finalizedPredictions_.size(), s);
    // Example: cursor 500, 4 speakers and 400 stored values (100 frames) give first = 400, so
    // frame 450 of speaker 2 reads index (450 − 400) × 4 + 2 = 202.
    const std::int64_t first = finalizedCursorFrame_ - stored;
    if (speaker < 0 || speaker >= s || frame < first || frame >= finalizedCursorFrame_) {
        // Frames that have been trimmed, that are not finalized yet, or that are out of range all
        // give NaN.
        return std::numeric_limits<float>::quiet_NaN();
    }
    return finalizedPredictions_[static_cast<std::size_t>((frame - first) * s + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(lock_);
    const std::int64_t s = config_.numSpeakers;
    const std::int64_t frames = frameCountOf(tentativePredictions_.size(), s);
    // Tentative frames are numbered from the cursor: with cursor 108 and 20 frames, only frames
    // 108 to 127 are valid.
    if (speaker < 0 || speaker >= s || frame < finalizedCursorFrame_ || frame - finalizedCursorFrame_ >= frames) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return tentativePredictions_[static_cast<std::size_t>((frame - finalizedCursorFrame_) * s + speaker)];
}

}  // namespace murmel
