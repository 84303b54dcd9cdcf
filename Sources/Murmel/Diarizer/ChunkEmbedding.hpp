#pragma once
// The embedding of one local speaker of one chunk, for callers that cluster on their own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct ChunkEmbedding {
    std::string speakerId;            // the speaker it was assigned to
    std::int64_t chunkIndex = 0;      // 0-based, per diarization call
    std::int64_t speakerIndex = 0;    // local speaker slot within the chunk, 0-based
    double startTimeSeconds = 0;      // first active frame of the slot, on the segments' time scale
    double endTimeSeconds = 0;        // end of the last active frame, same scale
    std::vector<float> embedding256;  // the 256-value speaker embedding
    std::vector<double> rho128;       // the 128-value PLDA projection; empty from the online diarizer

    bool operator==(const ChunkEmbedding&) const = default;

    // One JSON object with the seven keys above, in that order.
    std::string toJSON() const;
    // Every key required; throws JSONDecodingError for bad JSON, a missing key or a wrong type.
    static ChunkEmbedding fromJSON(std::string_view text);
};

}  // namespace murmel
