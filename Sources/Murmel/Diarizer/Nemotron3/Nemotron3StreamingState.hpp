#pragma once
// What the Nemotron 3 model remembers between calls: the speaker cache of chosen past frames and the
// FIFO of the most recent ones, each with the speaker probabilities of its frames. Buffers keep their
// full capacity (row-major, preEncoderDims or numSpeakers floats per frame); only the leading
// `spkcacheLength` and `fifoLength` frames are live, the rest are zeros.
#include "Murmel/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include <vector>

namespace murmel {

struct Nemotron3StreamingState {
    std::vector<float> spkcache;       // spkcacheLen × preEncoderDims
    int spkcacheLength = 0;            // live cache frames, 0 ... spkcacheLen
    std::vector<float> spkcachePreds;  // spkcacheLen × numSpeakers
    bool spkcacheCompressed = false;   // the cache has been compressed at least once
    std::vector<float> fifo;           // fifoLen × preEncoderDims
    int fifoLength = 0;                // live FIFO frames, 0 ... fifoLen
    std::vector<float> fifoPreds;      // fifoLen × numSpeakers

    Nemotron3StreamingState() = default;
    // The empty state: all buffers zero, both lengths 0.
    explicit Nemotron3StreamingState(const Nemotron3Config& config);

    bool operator==(const Nemotron3StreamingState&) const = default;
};

// The 10 ms speaker probabilities of one processed chunk, frame-major.
struct Nemotron3ChunkResult {
    std::vector<float> probabilities;  // frameCount × numSpeakers
    int frameCount = 0;
    int numSpeakers = 0;

    bool operator==(const Nemotron3ChunkResult&) const = default;
};

// One speaker's run of activity.
struct Nemotron3Segment {
    int speakerIndex = 0;
    float startSeconds = 0;
    float endSeconds = 0;

    bool operator==(const Nemotron3Segment&) const = default;
};

}  // namespace murmel
