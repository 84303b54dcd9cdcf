#pragma once
// One speaker embedding of one local speaker in one window, with its PLDA projection.
#include <cstdint>
#include <vector>

namespace murmel {

struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;       // local speaker slot (0 to 2)
    std::int64_t startFrame = 0;         // first frame whose mask weight exceeds 0.001 (0 when none does)
    std::int64_t endFrame = 0;           // last such frame, inclusive
    std::vector<float> frameWeights;     // the mask that was embedded, one weight per window frame
    double startTime = 0;                // window offset + frame duration × startFrame, seconds
    double endTime = 0;                  // window offset + frame duration × (endFrame + 1), seconds
    std::vector<float> embedding256;     // the speaker embedding
    std::vector<double> rho128;          // its projection into the PLDA space
};

}  // namespace murmel
