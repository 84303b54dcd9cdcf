/*
 * Implements the speaker-embedding helpers declared alongside. It builds a cosine distance on a
 * single-pass, eight-lane product routine and turns a distance and duration into an assignment
 * decision through preset thresholds. It also builds, blends and merges speaker data. New
 * embeddings produced here go through l2Normalize, so later distances start from unit vectors.
 * History edits copy the input list and return a new one, with a flag telling the caller whether
 * to recompute the main embedding. Invalid input is logged and becomes infinity, false, nullopt or
 * a CreationFailure.
 */
#include "Murmel/Speaker/SpeakerUtilities.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/VDSPOperations.hpp"
#include "Platform/Net/Clock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmel {
namespace {

// Returned as the distance for any pair that cannot be compared. A strict less-than test against
// it therefore never selects such a pair.
constexpr float infinity = std::numeric_limits<float>::infinity();

// Function-local static: the logger is built once on first use and shared by every function here.
const AppLogger& speakerUtilitiesLogger() {
    static const AppLogger shared("SpeakerUtilities");
    return shared;
}

// Plain single-accumulator dot product; in this file it is only called with the same vector twice,
// to get a squared magnitude.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

struct Products {
    float dot, squaresA, squaresB;
};

// a·b, a·a and b·b in one pass, in single precision over eight interleaved partial sums (as a vector
// unit adds), so the compiler keeps them in vector registers: speaker search runs this once per known
// speaker.
Products products(const float* a, const float* b, std::size_t count) {
    constexpr std::size_t lanes = 8;
    float d[lanes] = {}, sa[lanes] = {}, sb[lanes] = {};
    std::size_t i = 0;
    // Main loop covers whole blocks of eight values, each lane accumulating every eighth element.
    for (; i + lanes <= count; i += lanes) {
        for (std::size_t l = 0; l < lanes; ++l) {
            d[l] += a[i + l] * b[i + l];
            sa[l] += a[i + l] * a[i + l];
            sb[l] += b[i + l] * b[i + l];
        }
    }
    // Tail: the count % 8 leftover values go into lanes 0, 1, and so on. For example, count 10
    // puts elements 8 and 9 into lanes 0 and 1.
    for (std::size_t l = 0; i < count; ++i, ++l) {
        d[l] += a[i] * b[i];
        sa[l] += a[i] * a[i];
        sb[l] += b[i] * b[i];
    }
    // Tree reduction folds lanes 4–7 into 0–3, then 2–3 into 0–1, then 1 into 0, so lane 0 ends
    // holding each total.
    for (std::size_t width = lanes / 2; width > 0; width /= 2) {
        for (std::size_t l = 0; l < width; ++l) {
            d[l] += d[l + width];
            sa[l] += sa[l + width];
            sb[l] += sb[l + width];
        }
    }
    return {d[0], sa[0], sb[0]};
}

}  // namespace

const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::macOS{0.65f, 0.45f, 4.0f, 1.0f};
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::iOS{0.55f, 0.45f, 4.0f, 1.0f};
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::current{0.65f, 0.45f, 4.0f, 1.0f};

// The id is copied, not moved, because the default name initialiser still reads the parameter
// after the id member is set. For example, id "3" with no name gives "Speaker 3".
SpeakerUtilities::SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name,
                                                               float duration, std::vector<float> embedding,
                                                               Speaker::TimePoint createdAt,
                                                               Speaker::TimePoint updatedAt)
    : id(id),
      name(name ? std::move(*name) : "Speaker " + id),
      duration(duration),
      embedding(std::move(embedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

float SpeakerUtilities::cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) {
        speakerUtilitiesLogger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) + ", b.count=" + std::to_string(b.size()));
        return infinity;
    }
    const auto [product, squaresA, squaresB] = products(a.data(), b.data(), a.size());
    // The negated tests also reject NaN sums, because NaN compares false against 0.
    if (!(squaresA > 0) || !(squaresB > 0)) {
        speakerUtilitiesLogger().warning("Zero magnitude embedding detected");
        return infinity;
    }
    float similarity;
    // When both squared magnitudes are within 0.001 of 1, the vectors count as unit length and the
    // raw dot product is the similarity, skipping both square roots.
    if (std::fabs(squaresA - 1) <= 0.001f && std::fabs(squaresB - 1) <= 0.001f) {
        similarity = product;
    } else {
        const float rootA = std::sqrt(squaresA);
        const float rootB = std::sqrt(squaresB);
        if (rootA == 0 || rootB == 0) {
            speakerUtilitiesLogger().warning("Zero magnitude after normalization guard");
            return infinity;
        }
        similarity = product / (rootA * rootB);
    }
    // Clamps rounding drift: similarity at or below −1 yields the maximum distance 2, and
    // similarity above 1 is capped so the distance is never negative. For example, similarity 0.8
    // gives distance 0.2.
    if (similarity <= -1) return 2;
    return 1 - std::min(similarity, 1.0f);
}

bool SpeakerUtilities::validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
    if (embedding.empty()) {
        speakerUtilitiesLogger().error("Empty embedding");
        return false;
    }
    // The magnitude test runs before the finiteness test. A NaN value makes the magnitude NaN,
    // which fails here with the low-magnitude warning. An infinite value passes here and fails
    // below.
    const float magnitude = std::sqrt(dot(embedding, embedding));
    if (!(magnitude > minMagnitude)) {
        speakerUtilitiesLogger().warning("Low magnitude embedding: " + shortestFloatDecimal(magnitude));
        return false;
    }
    if (!std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isfinite(v); })) {
        speakerUtilitiesLogger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

SpeakerUtilities::AssignmentDecision SpeakerUtilities::shouldAssignSpeaker(float distance, float duration,
                                                                           const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    // A distance under 0.2 assigns regardless of duration. With the macOS preset, distance 0.1 and
    // 0.5 s assigns but does not update, since 0.5 < 4.0.
    if (distance < 0.2f) {
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    }
    // Otherwise both tests must pass. With the macOS preset, distance 0.5 and 2 s assigns, but
    // does not update, since 0.5 > 0.45 and 2 < 4.
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
        return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
                "Sufficient confidence and duration"};
    }
    // When both tests fail the reason names distance. Confidence is still 1 − distance, so it goes
    // negative for distances above 1.
    return {false, false, confidence,
            distance >= config.maxDistanceForAssignment ? "Distance too far" : "Duration too short"};
}

SpeakerUtilities::ClosestSpeaker SpeakerUtilities::findClosestSpeaker(const std::vector<float>& embedding,
                                                                      const std::vector<Speaker>& candidates) {
    const Speaker* best = nullptr;
    float bestDistance = infinity;
    for (const auto& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        // Strict less-than keeps the first of equal candidates and never picks one at infinity. A
        // list whose embeddings all mismatch in length therefore yields none.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &candidate;
        }
    }
    if (!best) return {std::nullopt, infinity};
    return {*best, bestDistance};
}

SpeakerUtilities::SpeakerCreationResult SpeakerUtilities::validateSpeakerCreation(
    const std::string& id, const std::optional<std::string>& name, float duration, const std::vector<float>& embedding,
    const AssignmentConfig& config) {
    // The negated comparison makes a NaN duration fail as well.
    if (!(duration >= config.minSpeakerDuration)) {
        return CreationFailure{"Duration " + shortestFloatDecimal(duration) + " < minimum " +
                               shortestFloatDecimal(config.minSpeakerDuration)};
    }
    // The magnitude floor is 0.1 here, as in every other embedding-taking function below.
    if (!validateEmbedding(embedding, 0.1f)) return CreationFailure{"Invalid embedding: failed quality checks"};
    const auto createdAt = platform::Clock::current()->now();
    const auto updatedAt = platform::Clock::current()->now();
    // The stored embedding is the unit-normalised input; createdAt and updatedAt are both read
    // from the shared platform clock.
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), createdAt, updatedAt);
}

std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                       float duration, const std::vector<float>& embedding,
                                                       const AssignmentConfig& config) {
    auto result = validateSpeakerCreation(id, name, duration, embedding, config);
    // The failure reason is only logged and then collapsed to nullopt; validateSpeakerCreation
    // returns it to callers that need it.
    if (const auto* failure = std::get_if<CreationFailure>(&result)) {
        speakerUtilitiesLogger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    const auto& params = std::get<SpeakerCreationParams>(result);
    return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt, false);
}

std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(const std::vector<float>& current,
                                                                    const std::vector<float>& newEmbedding,
                                                                    float alpha) {
    // Only the new embedding gets full validation; the current one merely has to be non-empty and
    // of the same length.
    if (current.empty() || newEmbedding.size() != current.size() || !validateEmbedding(newEmbedding, 0.1f)) {
        speakerUtilitiesLogger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    // Both inputs are normalised first, so the blend weighs directions, not magnitudes. For
    // example, alpha 0.9 keeps nine parts of the old direction to one of the new, and the sum is
    // then renormalised.
    const auto c = VDSPOperations::l2Normalize(current);
    const auto n = VDSPOperations::l2Normalize(newEmbedding);
    std::vector<float> blended(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) blended[i] = alpha * c[i] + (1 - alpha) * n[i];
    return VDSPOperations::l2Normalize(blended);
}

std::optional<SpeakerUtilities::RawEmbeddingAddition> SpeakerUtilities::addRawEmbedding(
    const std::vector<RawEmbedding>& list, const std::string& segmentId, const std::vector<float>& embedding,
    Speaker::TimePoint timestamp, int maxCapacity) {
    if (!validateEmbedding(embedding, 0.1f)) {
        speakerUtilitiesLogger().warning("Invalid embedding for segment " + segmentId);
        return std::nullopt;
    }
    std::vector<RawEmbedding> updated = list;
    // At capacity the oldest entry, the front, is dropped before the append. For example, 50
    // entries with maxCapacity 50 become 49 plus the new one.
    if (!updated.empty() && static_cast<long long>(updated.size()) >= maxCapacity) updated.erase(updated.begin());
    // The flag counts entries left before the append. It is true only when at least two earlier
    // entries remain, so the returned list holds three or more.
    const bool shouldRecalculate = updated.size() > 1;
    updated.emplace_back(segmentId, VDSPOperations::l2Normalize(embedding), timestamp);
    return RawEmbeddingAddition{std::move(updated), shouldRecalculate};
}

SpeakerUtilities::RawEmbeddingRemoval SpeakerUtilities::removeRawEmbedding(const std::vector<RawEmbedding>& list,
                                                                           const std::string& segmentId) {
    std::vector<RawEmbedding> updated = list;
    // Only the first entry with a matching segmentId is removed.
    const auto found = std::find_if(updated.begin(), updated.end(),
                                    [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
    if (found == updated.end()) return {std::move(updated), std::nullopt, false};
    RawEmbedding removed = *found;
    updated.erase(found);
    // Recalculation is asked for only when entries remain after the removal.
    const bool shouldRecalculate = !updated.empty();
    return {std::move(updated), std::move(removed), shouldRecalculate};
}

std::optional<SpeakerUtilities::SpeakerUpdateResult> SpeakerUtilities::updateSpeakerWithSegment(
    const std::vector<float>& currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, float segmentDuration, const std::vector<float>& segmentEmbedding,
    const std::string& segmentId, float alpha, float minSegmentDuration) {
    // The negated comparison rejects a NaN segment duration.
    if (!(segmentDuration >= minSegmentDuration)) return std::nullopt;
    if (!validateEmbedding(segmentEmbedding, 0.1f)) return std::nullopt;
    // Normalised once here; addRawEmbedding and updateEmbedding normalise it again, which leaves a
    // unit vector unchanged up to rounding.
    const auto normalized = VDSPOperations::l2Normalize(segmentEmbedding);
    const auto timestamp = platform::Clock::current()->now();
    auto addition = addRawEmbedding(currentRawEmbeddings, segmentId, normalized, timestamp, 50);
    if (!addition) return std::nullopt;
    // updatedMainEmbedding can be nullopt while the result itself is present, when the current
    // main embedding is empty or differs in length from the segment's.
    return SpeakerUpdateResult{updateEmbedding(currentMainEmbedding, normalized, alpha), std::move(addition->updated),
                               currentDuration + segmentDuration, addition->shouldRecalculate};
}

SpeakerUtilities::MergedSpeakers SpeakerUtilities::mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                                 float speaker1Duration,
                                                                 const std::vector<RawEmbedding>& speaker2Raw,
                                                                 float speaker2Duration, int maxCapacity) {
    std::vector<RawEmbedding> combined = speaker1Raw;
    combined.insert(combined.end(), speaker2Raw.begin(), speaker2Raw.end());
    // A negative maxCapacity is treated as 0.
    const auto capacity = static_cast<std::size_t>(std::max(maxCapacity, 0));
    if (combined.size() > capacity) {
        // Over capacity, entries are sorted newest first and only the newest capacity entries
        // kept; the stable sort keeps speaker1's before speaker2's on equal timestamps. Otherwise
        // the list is speaker1's entries followed by speaker2's.
        std::stable_sort(combined.begin(), combined.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        combined.erase(combined.begin() + static_cast<std::ptrdiff_t>(capacity), combined.end());
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(combined.size());
    for (const auto& entry : combined) embeddings.push_back(entry.embedding);
    // An empty combined history gives no main embedding.
    auto mean = averageEmbeddings(embeddings);
    return {std::move(combined), speaker1Duration + speaker2Duration, std::move(mean)};
}

std::optional<std::vector<float>> SpeakerUtilities::averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const std::size_t dimension = embeddings.front().size();
    std::vector<float> sum(dimension, 0.0f);
    std::size_t counted = 0;
    for (const auto& embedding : embeddings) {
        // Entries of another length are skipped rather than failing the call. counted is at least
        // 1, because the first entry always matches.
        if (embedding.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += embedding[i];
        ++counted;
    }
    // For example, [1,0] and [0,1] average to [0.5,0.5], which normalises to about [0.707,0.707].
    for (float& value : sum) value /= static_cast<float>(counted);
    return VDSPOperations::l2Normalize(sum);
}

}  // namespace murmel
