#pragma once
// One entry of a speaker's embedding history: the embedding of one segment.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct RawEmbedding {
    std::string segmentId;                            // the segment's UUID (upper-case text)
    std::vector<float> embedding;                     // unit length when made by the constructor
    std::chrono::system_clock::time_point timestamp;  // when the entry was made; orders merged histories

    // Stores the embedding L2-normalised (an empty one stays empty, an all-zero one zero).
    RawEmbedding(std::string segmentId, const std::vector<float>& embedding,
                 std::chrono::system_clock::time_point timestamp);

    // One JSON object with the keys "segmentId", "embedding", "timestamp" (seconds since
    // 2001-01-01 00:00:00 UTC).
    std::string toJSON() const;
    // Every key required; values stored as read. Throws JSONDecodingError.
    static RawEmbedding fromJSON(std::string_view text);
};

}  // namespace murmel
