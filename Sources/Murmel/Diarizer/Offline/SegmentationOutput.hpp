#pragma once
// The segmentation of a whole recording: every window's log-probabilities and speaker weights, in
// window order. Consumers do not trust the invariants blindly: a window without an offset is placed at
// window seconds × its index, and windows without speaker weights are skipped.
#include <cstdint>
#include <vector>

namespace murmel {

struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;        // windows × frames × classes
    std::vector<std::vector<std::vector<float>>> speakerWeights;  // windows × frames × speakers
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;    // frames per window
    std::int64_t numSpeakers = 0;  // local speaker slots per window (3 from the segmentation processor)
    std::vector<double> chunkOffsets;  // window starts, seconds
    double frameDuration = 0;          // seconds per frame
};

}  // namespace murmel
