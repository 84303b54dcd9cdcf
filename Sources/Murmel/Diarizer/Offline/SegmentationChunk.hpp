#pragma once
// The segmentation of one analysis window, handed from the segmentation worker to the embedding worker
// as soon as it is decoded, and the answer a per-window consumer gives for it.
#include <cstdint>
#include <vector>

namespace murmel {

enum class SegmentationChunkContinuation { continue_, stop };

struct SegmentationChunk {
    std::int64_t chunkIndex = 0;     // window index in the recording, from 0
    double chunkOffsetSeconds = 0;   // the window's first sample ÷ the sample rate
    double frameDuration = 0;        // seconds per output frame: window seconds ÷ frames per window
    std::vector<std::vector<float>> logProbs;        // per frame, the normalised log-probability of every class
    std::vector<std::vector<float>> speakerWeights;  // per frame, 1 or 0 for each of the 3 local speakers
};

}  // namespace murmel
