#pragma once
// A known voice of the speaker database: its id and name, the main embedding new segments are compared
// with, the speech time gathered, an update counter and a history of at most 50 raw segment embeddings
// from which the main embedding is recomputed. Equal when the ids are equal.
#include "Murmel/Speaker/RawEmbedding.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct SendableSpeaker;

struct Speaker {
    using TimePoint = std::chrono::system_clock::time_point;

    // History entries kept by addRawEmbedding and mergeWith.
    static constexpr std::size_t rawEmbeddingCapacity = 50;

    std::string id;                     // the key of the speaker in a database
    std::string name;                   // display name
    std::vector<float> currentEmbedding;  // unit length after every operation of this type
    float duration = 0;                 // seconds of speech attributed
    TimePoint createdAt;
    TimePoint updatedAt;                // last update, merge or recomputation
    std::int64_t updateCount = 1;       // updates folded in
    std::vector<RawEmbedding> rawEmbeddings;  // oldest first (newest first after a capped merge)
    bool isPermanent = false;           // protected from removal and merging when the caller asks

    // Without an id a random UUID text; without a name the id; the embedding L2-normalised; missing
    // times are the current time (platform::Clock), read once.
    Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
            float duration = 0, std::optional<TimePoint> createdAt = std::nullopt,
            std::optional<TimePoint> updatedAt = std::nullopt, bool isPermanent = false);

    // Folds a segment's embedding in: ignored unless its sum of squares exceeds 0.01; otherwise the
    // normalised embedding joins the history, the main embedding becomes
    // normalise(alpha × mean of the history + (1 − alpha) × it), and duration, updatedAt and
    // updateCount move on. `alpha` weighs the old embedding.
    void updateMainEmbedding(float duration, const std::vector<float>& embedding, const std::string& segmentId,
                             float alpha);
    // Appends the entry (dropping the first one when 50 are held) and recomputes the main embedding;
    // ignored unless the entry's sum of squares exceeds 0.01.
    void addRawEmbedding(const RawEmbedding& rawEmbedding);
    // Removes the first entry with that segment id and recomputes; nothing when there is none.
    std::optional<RawEmbedding> removeRawEmbedding(const std::string& segmentId);
    // The main embedding becomes the normalised mean of the history entries that have the first entry's
    // length; nothing changes for an empty history or a first entry of length 0.
    void recalculateMainEmbedding();
    // Takes over the other record's history (the 50 newest, newest first, when both hold more), its
    // duration and update count, and `keepName` when given; recomputes. Id, createdAt and isPermanent
    // stay.
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);

    SendableSpeaker toSendable() const;

    // The value of an id that is a signed 64-bit decimal integer ("7", "+7", "-3"); nothing otherwise.
    static std::optional<std::int64_t> numericId(std::string_view id);

    friend bool operator==(const Speaker& a, const Speaker& b) { return a.id == b.id; }

    // One JSON object with the keys "id", "name", "currentEmbedding", "duration", "createdAt",
    // "updatedAt", "updateCount", "rawEmbeddings", "isPermanent"; times in seconds since
    // 2001-01-01 00:00:00 UTC.
    std::string toJSON() const;
    // Every key required; values stored as read (nothing normalised or capped). Throws JSONDecodingError.
    static Speaker fromJSON(std::string_view text);
};

// A flat, unchangeable copy of a speaker with an integer id.
struct SendableSpeaker {
    std::int64_t id = 0;  // the speaker's numeric id, or a non-negative hash of a non-numeric one
    std::string name;
    float duration = 0;
    std::vector<float> mainEmbedding;
    Speaker::TimePoint createdAt;
    Speaker::TimePoint updatedAt;

    explicit SendableSpeaker(const Speaker& speaker);
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    Speaker::TimePoint createdAt, Speaker::TimePoint updatedAt);

    // The name, or "Speaker #<id>" when it is empty.
    std::string label() const;

    friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) {
        return a.id == b.id && a.name == b.name;
    }
};

}  // namespace murmel

template <>
struct std::hash<murmel::Speaker> {
    std::size_t operator()(const murmel::Speaker& speaker) const noexcept { return std::hash<std::string>{}(speaker.id); }
};

template <>
struct std::hash<murmel::SendableSpeaker> {
    std::size_t operator()(const murmel::SendableSpeaker& speaker) const noexcept {
        return std::hash<std::int64_t>{}(speaker.id);
    }
};
