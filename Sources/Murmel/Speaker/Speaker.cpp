/*
 * Implements speaker records and their flat copies. A speaker keeps a main embedding and a history
 * capped at 50 raw embeddings. addRawEmbedding, removeRawEmbedding and mergeWith change the
 * history and then call recalculateMainEmbedding, which rebuilds the main embedding as the
 * normalised mean of the history. updateMainEmbedding goes through addRawEmbedding and then blends
 * the result with the new vector. Timestamps come from the platform clock and update counts add
 * with saturation. SendableSpeaker turns the string id into a 64-bit integer, parsed when it is
 * numeric and hashed otherwise.
 */
#include "Murmel/Speaker/Speaker.hpp"

#include "Murmel/Shared/RandomUUID.hpp"
#include "Murmel/Shared/VDSPOperations.hpp"
#include "Platform/Net/Clock.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace murmel {
namespace {

// Every timestamp in this file comes from this one call to the platform clock.
Speaker::TimePoint speakerNow() { return platform::Clock::current()->now(); }

float sumOfSquares(const std::vector<float>& values) {
    float sum = 0;
    for (const float value : values) sum += value * value;
    return sum;
}

// Update counts are read from files too, so any 64-bit value can meet an addition: the sum stops at
// the end of the range instead of overflowing.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // For example, INT64_MAX + 1 stops at INT64_MAX and INT64_MIN + (-1) stops at INT64_MIN; the
    // sign of b picks the end, since the overflow can only go that way.
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

RawEmbedding::RawEmbedding(std::string segmentId, const std::vector<float>& embedding,
                           std::chrono::system_clock::time_point timestamp)
    : segmentId(std::move(segmentId)), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration, std::optional<TimePoint> createdAt,
                 std::optional<TimePoint> updatedAt, bool isPermanent)
    : duration(duration), isPermanent(isPermanent) {
    // The time is read once, so a missing createdAt and a missing updatedAt get the same instant.
    const TimePoint current = speakerNow();
    this->id = id ? std::move(*id) : randomUUIDString();
    // The id must be set first because an unnamed speaker takes the id, generated or given, as its
    // name.
    this->name = name ? std::move(*name) : this->id;
    this->currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
    this->createdAt = createdAt.value_or(current);
    this->updatedAt = updatedAt.value_or(current);
}

void Speaker::updateMainEmbedding(float duration, const std::vector<float>& embedding, const std::string& segmentId,
                                  float alpha) {
    // The negated comparison also rejects a NaN sum, since NaN > 0.01 is false.
    if (!(sumOfSquares(embedding) > 0.01f)) return;
    const auto normalized = VDSPOperations::l2Normalize(embedding);
    // addRawEmbedding already rebuilds the main embedding as the history mean, so the blend below
    // mixes that mean with the new vector, e.g. alpha 0.7 gives 0.7 × mean + 0.3 × new before
    // normalising.
    addRawEmbedding(RawEmbedding(segmentId, normalized, speakerNow()));
    // A length mismatch skips the blend, but duration, updatedAt and the count still advance.
    if (currentEmbedding.size() == normalized.size()) {
        std::vector<float> blended(normalized.size());
        for (std::size_t i = 0; i < normalized.size(); ++i) {
            blended[i] = alpha * currentEmbedding[i] + (1 - alpha) * normalized[i];
        }
        currentEmbedding = VDSPOperations::l2Normalize(blended);
    }
    this->duration += duration;
    updatedAt = speakerNow();
    updateCount = saturatingSum(updateCount, 1);
}

void Speaker::addRawEmbedding(const RawEmbedding& rawEmbedding) {
    if (!(sumOfSquares(rawEmbedding.embedding) > 0.01f)) return;
    // Dropping the front entry keeps the 50 most recently appended entries.
    if (rawEmbeddings.size() >= rawEmbeddingCapacity) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(rawEmbedding);
    recalculateMainEmbedding();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const std::string& segmentId) {
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    // The entry is copied before erase because erase destroys the element the iterator points to.
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::recalculateMainEmbedding() {
    if (rawEmbeddings.empty()) return;
    const std::size_t dimension = rawEmbeddings.front().embedding.size();
    // When the first entry is empty, neither the main embedding nor updatedAt changes.
    if (dimension == 0) return;
    std::vector<float> sum(dimension, 0.0f);
    std::size_t counted = 0;
    for (const auto& entry : rawEmbeddings) {
        // Entries of another length are skipped and not counted: with lengths 192, 192 and 256,
        // the mean is taken over the two 192-long entries.
        if (entry.embedding.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += entry.embedding[i];
        ++counted;
    }
    if (counted == 0) return;
    for (float& value : sum) value /= static_cast<float>(counted);
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = speakerNow();
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    std::vector<RawEmbedding> combined = rawEmbeddings;
    combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (combined.size() > rawEmbeddingCapacity) {
        // Only when more than 50 entries are combined is the list sorted newest first and cut to
        // 50. stable_sort keeps equal timestamps in their combined order. At 50 or fewer entries,
        // this record's entries stay ahead of the other's.
        std::stable_sort(combined.begin(), combined.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        combined.erase(combined.begin() + static_cast<std::ptrdiff_t>(rawEmbeddingCapacity), combined.end());
    }
    rawEmbeddings = std::move(combined);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding();
    updatedAt = speakerNow();
    // The other record's count is added, with saturation, instead of adding one.
    updateCount = saturatingSum(updateCount, other.updateCount);
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

std::optional<std::int64_t> Speaker::numericId(std::string_view id) {
    std::string_view digits = id;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Only ASCII digits may follow the optional sign, so "", "+", " 7" and "--7" give nothing
    // before any parsing is done.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Parse with the sign so that the smallest 64-bit value is in range.
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto result = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // An out-of-range value such as 9223372036854775808 makes from_chars report an error, so
    // nothing is returned.
    if (result.ec != std::errc() || result.ptr != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : name(speaker.name),
      duration(speaker.duration),
      mainEmbedding(speaker.currentEmbedding),
      createdAt(speaker.createdAt),
      updatedAt(speaker.updatedAt) {
    if (const auto numeric = Speaker::numericId(speaker.id)) {
        id = *numeric;
    } else {
        // Clearing the top bit keeps a hashed id non-negative. Its value depends on the standard
        // library's string hash, which is not guaranteed to be the same across builds.
        id = static_cast<std::int64_t>(std::hash<std::string>{}(speaker.id) & 0x7FFF'FFFF'FFFF'FFFFull);
    }
}

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 Speaker::TimePoint createdAt, Speaker::TimePoint updatedAt)
    : id(id),
      name(std::move(name)),
      duration(duration),
      mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

// An empty name is shown as, e.g., "Speaker #42".
std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

}  // namespace murmel
