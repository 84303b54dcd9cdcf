#pragma once
// The embedding of one local speaker of one chunk, for callers that cluster on their own.
#include <cstdint>
#include <string>
#include <vector>

namespace murmel {

struct ChunkEmbedding {
    std::string speakerId;            // the speaker it was assigned to
    std::int64_t chunkIndex = 0;      // 0-based
    std::int64_t speakerIndex = 0;    // local speaker slot within the chunk, 0-based
    double startTimeSeconds = 0;      // first active frame of the slot, on the segments' time scale
    double endTimeSeconds = 0;        // end of the last active frame, same scale
    std::vector<float> embedding256;  // the 256-value speaker embedding
    std::vector<double> rho128;       // the 128-value PLDA projection

    bool operator==(const ChunkEmbedding&) const = default;
};

}  // namespace murmel
