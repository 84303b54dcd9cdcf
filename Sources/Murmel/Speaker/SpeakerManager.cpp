/*
 * Attributes speaker embeddings to records in the database and answers lookups on it.
 * assignSpeaker checks and L2-normalises an embedding and finds the nearest record by cosine
 * distance through findClosestSpeaker. It then either lets that record absorb the embedding
 * through updateExistingSpeaker, or creates a record through createNewSpeaker, which takes the
 * next free numeric id and advances both counters. The searches compare the embedding exactly as
 * given, and the listing methods return copies taken from the unordered map. The map and the two
 * id counters are state shared with the maintenance methods, which also change them.
 */
#include "Murmel/Speaker/SpeakerManager.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/RandomUUID.hpp"
#include "Murmel/Shared/VDSPOperations.hpp"
#include "Murmel/Speaker/SpeakerUtilities.hpp"
#include "Platform/Net/Clock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmel {

// An empty vector counts as all finite.
bool SpeakerManager::allFinite(const std::vector<float>& embedding) {
    return std::all_of(embedding.begin(), embedding.end(), [](float value) { return std::isfinite(value); });
}

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration) {}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> speakerThreshold,
                                                     const std::optional<std::string>& newName) {
    // Checked before anything else, so a 255-value embedding returns nothing and leaves the
    // database untouched.
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    // A NaN or infinite value would make a speaker that no distance ever reaches again.
    if (!allFinite(embedding)) {
        logger_.error("Invalid embedding: it holds values that are not finite");
        return std::nullopt;
    }
    // This normalised copy is the one used for the search and the one stored; the caller's vector
    // is left as it was.
    const auto normalized = VDSPOperations::l2Normalize(embedding);
    const float threshold = speakerThreshold.value_or(this->speakerThreshold);
    const auto [closestId, distance] = findClosestSpeaker(normalized);
    // Strict less-than: at threshold 0.65 a distance of exactly 0.65 does not match here, while
    // findSpeaker accepts it. On an empty database closestId is empty and the distance is +∞, so
    // control falls through to creation.
    if (closestId && distance < threshold) {
        updateExistingSpeaker(*closestId, normalized, speechDuration, distance);
        if (newName) {
            logger_.notice("Embedding matched speaker " + *closestId + "; the name \"" + *newName +
                           "\" names new speakers only and was not applied");
        }
        // Returns a copy of the record taken after the update.
        return speakerDatabase_.at(*closestId);
    }
    // The distance reaches createNewSpeaker only for its log line; it is +∞ when the database is
    // empty.
    if (speechDuration >= minSpeechDuration) {
        const auto id = createNewSpeaker(normalized, speechDuration, distance, newName, false);
        // createNewSpeaker fails only when no id is left.
        if (!id) return std::nullopt;
        return speakerDatabase_.at(*id);
    }
    logger_.debug("Audio segment too short (" + shortestFloatDecimal(speechDuration) + "s) to create new speaker");
    return std::nullopt;
}

SpeakerManager::Closest SpeakerManager::findClosestSpeaker(const std::vector<float>& embedding) const {
    // Starting at +∞ lets the first finite distance win. A NaN distance never replaces the best,
    // and on ties the first record in map iteration order stays.
    Closest best{std::nullopt, std::numeric_limits<float>::infinity()};
    for (const auto& [key, record] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, record.currentEmbedding);
        if (distance < best.distance) best = {key, distance};
    }
    return best;
}

void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                                           float duration, float distance) {
    Speaker& record = speakerDatabase_.at(speakerId);
    // Written as a negated less-than so that a NaN distance counts as too far. In that branch only
    // the duration and updatedAt change, and the embedding is untouched.
    if (!(distance < embeddingThreshold)) {
        record.duration += duration;
        record.updatedAt = platform::Clock::current()->now();
        return;
    }
    float squares = 0;
    for (const float value : embedding) squares += value * value;
    // A squared norm of at most 0.01, or NaN, returns before updateMainEmbedding, leaving the
    // record exactly as it was, duration included.
    if (!(squares > 0.01f)) return;
    // Every learning step gets a fresh random segment id.
    record.updateMainEmbedding(duration, embedding, randomUUIDString(), 0.9f);
}

std::optional<std::string> SpeakerManager::createNewSpeaker(const std::vector<float>& embedding, float duration,
                                                            float distanceToClosest,
                                                            const std::optional<std::string>& name,
                                                            bool isPermanent) {
    // Known speakers may have been loaded with ids at or above the counter: the next free id is taken,
    // so no stored record is ever replaced.
    std::int64_t number = nextSpeakerId_;
    // Scans upward from the counter past ids already stored; with the counter at 3 and "3" and "4"
    // stored, the new id is "5".
    while (speakerDatabase_.contains(std::to_string(number))) {
        if (number == std::numeric_limits<std::int64_t>::max()) break;
        ++number;
    }
    // Checked again because the loop can also stop at the largest value. That value is never
    // handed out, since successor could not move the counter past it.
    if (speakerDatabase_.contains(std::to_string(number)) || number == std::numeric_limits<std::int64_t>::max()) {
        logger_.error("No speaker id left to create a new speaker");
        return std::nullopt;
    }
    // Normalised again here, so callers other than assignSpeaker may pass a raw embedding.
    const auto normalized = VDSPOperations::l2Normalize(embedding);
    const std::string id = std::to_string(number);
    // The counter moves past the id actually chosen, not merely one past its old value.
    nextSpeakerId_ = number + 1;
    highestSpeakerId_ = std::max(highestSpeakerId_, number);
    Speaker speaker(id, name.value_or("Speaker " + id), normalized, duration, std::nullopt, std::nullopt, isPermanent);
    // The first history entry is the normalised embedding, stamped with the clock's current time.
    speaker.addRawEmbedding(RawEmbedding(randomUUIDString(), normalized, platform::Clock::current()->now()));
    speakerDatabase_.insert_or_assign(id, std::move(speaker));
    logger_.info("Created new speaker " + id + " (distance to closest: " + shortestFloatDecimal(distanceToClosest) + ")");
    return id;
}

SpeakerManager::Match SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                  std::optional<float> speakerThreshold) const {
    const auto [id, distance] = findClosestSpeaker(embedding);
    const float threshold = speakerThreshold.value_or(this->speakerThreshold);
    // Inclusive, unlike assignSpeaker, and the embedding is not normalised here.
    if (id && distance <= threshold) return {id, distance};
    return {std::nullopt, std::numeric_limits<float>::infinity()};
}

std::vector<SpeakerManager::RankedMatch> SpeakerManager::findMatchingSpeakers(const std::vector<float>& embedding,
                                                                              std::optional<float> speakerThreshold) const {
    const float threshold = speakerThreshold.value_or(this->speakerThreshold);
    std::vector<RankedMatch> matches;
    for (const auto& [key, record] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, record.currentEmbedding);
        if (distance <= threshold) matches.push_back({key, distance});
    }
    // stable_sort keeps map order among equal distances. That order is the unordered_map's own and
    // can change after insertions.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const RankedMatch& a, const RankedMatch& b) { return a.distance < b.distance; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& predicate) const {
    std::vector<std::string> ids;
    for (const auto& [key, record] : speakerDatabase_) {
        // The predicate is called once for every record.
        if (predicate(record)) ids.push_back(key);
    }
    return ids;
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    ids.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::vector<std::string> ids;
    for (const auto& [key, record] : speakerDatabase_) {
        if (record.isPermanent) ids.push_back(key);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Copies every record.
std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::vector<Speaker> list;
    list.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_) list.push_back(entry.second);
    return list;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) return std::nullopt;
    // Returns a copy, so changing it does not touch the database.
    return found->second;
}

}  // namespace murmel
