// The speaker database's maintenance: loading known speakers, reset, permanence, merging, removal,
// upsert, segment reassignment and statistics.
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Speaker/SpeakerManager.hpp"
#include "Murmel/Speaker/SpeakerUtilities.hpp"
#include "Platform/Net/Clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace murmel {
namespace {

// The successor of a numeric id for the counter; the largest 64-bit value has none and stays.
std::int64_t successor(std::int64_t value) {
    // When the highest id is the largest 64-bit value, the counter stays there, and
    // createNewSpeaker then refuses to create.
    return value == std::numeric_limits<std::int64_t>::max() ? value : value + 1;
}

}  // namespace

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    // reset runs before the loop and sets counters that are overwritten at the end. In reset mode,
    // only permanent records kept by preserveIfPermanent can still collide with loaded ids.
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    // Counts only records inserted, replaced or merged in this call. Records stored before the
    // call do not count, and createNewSpeaker's scan for a free id steps over them.
    std::int64_t highest = 0;
    for (const auto& speaker : speakers) {
        const std::string& id = speaker.id;
        // The size check comes before the finiteness check. A skipped record leaves both the
        // database and the counters as they were.
        if (speaker.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + id + " - invalid embedding size: " +
                            std::to_string(speaker.currentEmbedding.size()));
            continue;
        }
        if (!allFinite(speaker.currentEmbedding)) {
            logger_.warning("Skipping speaker " + id + " - embedding holds values that are not finite");
            continue;
        }
        const auto stored = speakerDatabase_.find(id);
        if (stored != speakerDatabase_.end()) {
            Speaker& existing = stored->second;
            switch (mode) {
                case SpeakerInitializationMode::reset:
                case SpeakerInitializationMode::overwrite:
                    // The continue also skips the counter update and the info line for this id.
                    if (existing.isPermanent && preserveIfPermanent) {
                        logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
                        continue;
                    }
                    logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
                    // The whole record is replaced, isPermanent included, so a loaded record with
                    // the flag false clears it.
                    existing = speaker;
                    break;
                case SpeakerInitializationMode::merge:
                    if (existing.isPermanent && preserveIfPermanent) {
                        logger_.warning("Failed to merge Speaker " + id + " into Speaker " + existing.id +
                                        " because the existing speaker is permanent. Skipping");
                        continue;
                    }
                    logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
                    // Passes the loaded record's name as the merged name.
                    existing.mergeWith(speaker, speaker.name);
                    break;
                case SpeakerInitializationMode::skip:
                    logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
                    // The stored record stays untouched, and continue keeps its id out of the
                    // counters.
                    continue;
            }
        } else {
            speakerDatabase_.insert_or_assign(id, speaker);
        }
        // Ids that Speaker::numericId rejects leave highest alone. Loading "alice" and "7" gives
        // highest 7, and then next 8.
        if (const auto numeric = Speaker::numericId(id)) highest = std::max(highest, *numeric);
        logger_.info("Initialized known speaker: " + id + " with " + std::to_string(speaker.rawEmbeddings.size()) +
                     " raw embeddings");
    }
    // Set rather than raised: loading only "2" over a database holding "9" makes the next id 3. If
    // nothing is loaded, highest is 0 and next is 1.
    highestSpeakerId_ = highest;
    nextSpeakerId_ = successor(highest);
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

void SpeakerManager::reset(bool keepIfPermanent) {
    if (keepIfPermanent) {
        // Uses the C++20 std::erase_if overload for unordered_map.
        std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
        // The counters are rebuilt from the surviving permanent ids. With "4" and "x" kept,
        // highest becomes 4 and next becomes 5.
        std::int64_t highest = 0;
        for (const auto& entry : speakerDatabase_) {
            if (const auto numeric = Speaker::numericId(entry.first)) highest = std::max(highest, *numeric);
        }
        highestSpeakerId_ = highest;
        nextSpeakerId_ = successor(highest);
    } else {
        // A full clear restores the counters a new manager starts with.
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    }
    logger_.info("Speaker database reset");
}

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    // Marking a speaker that is already permanent changes nothing, and the counters are never
    // touched.
    found->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    found->second.isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
    // Clears every flag without a log line.
    for (auto& entry : speakerDatabase_) entry.second.isPermanent = false;
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    // Equal ids are checked first so that a record is never merged into itself and then erased.
    if (source == destination) return;
    const auto sourceRecord = speakerDatabase_.find(source);
    const auto destinationRecord = speakerDatabase_.find(destination);
    if (sourceRecord == speakerDatabase_.end() || destinationRecord == speakerDatabase_.end()) return;
    // Only the source's permanence is checked, so a permanent destination can still receive a
    // merge.
    if (stopIfPermanent && sourceRecord->second.isPermanent) return;
    // The merge runs before the erase. Nothing is inserted in between, so sourceRecord stays
    // valid. The counters are not changed, and createNewSpeaker starts at the counter, so the
    // removed id is reused only if it is at or above the counter.
    destinationRecord->second.mergeWith(sourceRecord->second, mergedName);
    speakerDatabase_.erase(sourceRecord);
}

std::vector<SpeakerManager::MergeProposal> SpeakerManager::findMergeablePairs(std::optional<float> speakerThreshold,
                                                                              bool excludeIfBothPermanent) const {
    const float threshold = speakerThreshold.value_or(this->speakerThreshold);
    // Pointers into the map stay valid, since this const method inserts nothing.
    std::vector<const Speaker*> records;
    for (const auto& entry : speakerDatabase_) records.push_back(&entry.second);
    std::vector<MergeProposal> pairs;
    // Visits each unordered pair once, so n records cost n(n−1)/2 distance computations.
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (std::size_t j = i + 1; j < records.size(); ++j) {
            const Speaker& a = *records[i];
            const Speaker& b = *records[j];
            if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a.id + " and " + b.id + " as both are permanent");
                continue;
            }
            const float distance = SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding);
            // Negated so that a NaN distance is excluded. The comparison is strict, unlike
            // findSpeaker.
            if (!(distance < threshold)) continue;
            // When b is permanent, a merges into b; otherwise b merges into a. Both permanent,
            // when not excluded, gives a into b. A speaker can appear in several proposals.
            pairs.push_back(b.isPermanent ? MergeProposal{a.id, b.id} : MergeProposal{b.id, a.id});
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    const auto found = speakerDatabase_.find(id);
    // The permanence check needs the record to be found, so an unknown id reaches the next branch.
    if (keepIfPermanent && found != speakerDatabase_.end() && found->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    // The counters are not changed.
    speakerDatabase_.erase(found);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(Speaker::TimePoint date, bool keepIfPermanent) {
    // Strict comparison: a record whose updatedAt equals the date is kept.
    removeSpeakers([date](const Speaker& speaker) { return speaker.updatedAt < date; }, keepIfPermanent,
                   "due to inactivity");
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    // Checked first because std::clamp would pass NaN straight through.
    if (std::isnan(seconds)) {
        logger_.warning("Inactivity period is not a number; no speaker removed");
        return;
    }
    // Beyond ±150 years every record is on one side of the date; the clamp keeps the clock arithmetic
    // in range.
    constexpr double limit = 150.0 * 365.25 * 86400;
    // A positive count gives a past date: 3600 removes records not updated within the last hour. A
    // negative count gives a future date, which removes every record not kept as permanent.
    const auto date = platform::Clock::current()->now() -
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::duration<double>(std::clamp(seconds, -limit, limit)));
    removeSpeakersInactive(date, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent) {
    removeSpeakers(predicate, keepIfPermanent, "based on predicate");
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent,
                                    const std::string& reason) {
    // Ids are collected first and erased afterwards, because erasing inside the range-for would
    // invalidate its iterator.
    std::vector<std::string> doomed;
    for (const auto& [key, record] : speakerDatabase_) {
        if (predicate(record) && !(keepIfPermanent && record.isPermanent)) doomed.push_back(key);
    }
    for (const auto& id : doomed) {
        speakerDatabase_.erase(id);
        logger_.info("Removing speaker " + id + " " + reason);
    }
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                                   std::optional<Speaker::TimePoint> createdAt,
                                   std::optional<Speaker::TimePoint> updatedAt, bool isPermanent) {
    // Only finiteness is checked, not the 256-value size that loading requires, so an embedding of
    // any length, empty included, is accepted.
    if (!allFinite(currentEmbedding)) {
        logger_.error("Refusing speaker " + id + " - embedding holds values that are not finite");
        return;
    }
    // The time is read once and used for both timestamps.
    const auto now = platform::Clock::current()->now();
    const auto found = speakerDatabase_.find(id);
    if (found != speakerDatabase_.end()) {
        Speaker& record = found->second;
        // For an existing record the listed fields are replaced, and the createdAt argument is
        // ignored.
        record.currentEmbedding = currentEmbedding;
        record.duration = duration;
        record.rawEmbeddings = rawEmbeddings;
        record.updateCount = updateCount;
        record.updatedAt = updatedAt.value_or(now);
        if (name) record.name = *name;
        if (isPermanent) record.isPermanent = true;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    // The default name is the id itself, not "Speaker <id>" as in createNewSpeaker.
    Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now), updatedAt.value_or(now),
                    isPermanent);
    speaker.rawEmbeddings = rawEmbeddings;
    speaker.updateCount = updateCount;
    speakerDatabase_.insert_or_assign(id, std::move(speaker));
    // Only new records raise the counters, and only upward. With next at 3, upserting "10" gives
    // highest 10 and next 11, while upserting "2" leaves next at 3.
    if (const auto numeric = Speaker::numericId(id)) {
        highestSpeakerId_ = std::max(highestSpeakerId_, *numeric);
        nextSpeakerId_ = std::max(nextSpeakerId_, successor(*numeric));
    }
    logger_.info("Inserted new speaker: " + id);
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    // The record's times and name are always present here, so the clock's current time is never
    // used and the stored name is always replaced.
    upsertSpeaker(speaker.id, speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

bool SpeakerManager::reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to) {
    const auto source = speakerDatabase_.find(from);
    const auto destination = speakerDatabase_.find(to);
    // Both speakers must exist before the segment is looked up, even when from and to are equal.
    if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& history = source->second.rawEmbeddings;
    // Only the first entry with this segment id is moved; any later duplicates stay behind.
    const auto entry = std::find_if(history.begin(), history.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (entry == history.end()) {
        logger_.warning("Segment " + segmentId + " not found in speaker " + from);
        return false;
    }
    // With from equal to to, the call returns true without a change once the segment is known to
    // exist.
    if (from != to) {
        // Copied before the erase, which invalidates entry. Only the histories change; neither
        // current embedding is touched.
        RawEmbedding moved = *entry;
        history.erase(entry);
        destination->second.rawEmbeddings.push_back(std::move(moved));
    }
    logger_.info("Reassigned segment " + segmentId + " from " + from + " to " + to);
    return true;
}

SpeakerManager::GlobalStats SpeakerManager::getGlobalSpeakerStats() const {
    // An empty database gives all zeros and writes no log line.
    if (speakerDatabase_.empty()) return {0, 0, 0, 0};
    const auto total = static_cast<std::int64_t>(speakerDatabase_.size());
    float totalDuration = 0;
    // Summed as a real number: counts loaded from files can be as large as 64 bits hold.
    double updates = 0;
    std::int64_t withHistory = 0;
    for (const auto& entry : speakerDatabase_) {
        // Durations are summed as float.
        totalDuration += entry.second.duration;
        updates += static_cast<double>(entry.second.updateCount);
        if (!entry.second.rawEmbeddings.empty()) ++withHistory;
    }
    // The mean update count divided by 10: counts 2 and 4 give 0.3. The log shows this unclamped
    // value, such as 2.00 for a mean of 20, while the returned figure is capped at 1.
    const float average = static_cast<float>((updates / static_cast<double>(total)) / 10.0);
    logger_.info("Global stats - Speakers: " + std::to_string(total) + ", Duration: " +
                 fixedDecimal(static_cast<double>(totalDuration), 1) + "s, Avg confidence: " +
                 fixedDecimal(static_cast<double>(average), 2) + ", With history: " + std::to_string(withHistory));
    return {total, totalDuration, std::min(average, 1.0f), withHistory};
}

}  // namespace murmel
