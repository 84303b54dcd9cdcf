#pragma once
// A validated view over one encoder output ([1, hidden, time] or [1, time, hidden], Float32, any
// strides) that copies single frames into the joint model's input without transposing or copying the
// whole output.
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace murmel {

struct EncoderFrameView {
    int hiddenSize = 0;                                     // values per frame
    int frameCount = 0;                                     // frames that may be read: min(time extent, validLength)
    std::shared_ptr<platform::MLMultiArray> encoderOutput;  // kept alive while the view is used
    int timeAxis = 2;                                       // 1 or 2
    int hiddenAxis = 1;                                     // the other one
    std::int64_t timeStride = 0;                            // elements between frames
    std::int64_t hiddenStride = 0;                          // elements between values of a frame
    std::int64_t baseOffset = 0;                            // element offset of frame 0
    const float* dataPointer = nullptr;

    // Throws ASRError processingFailed: "Invalid encoder output shape: " + shape (rank not 3),
    // "Unsupported batch dimension: " + n, "Encoder hidden size mismatch: " + shape + ", expected " +
    // size, "Encoder output has no frames", "Unsupported encoder output type: " + type name. The middle
    // axis is the hidden one when both could be.
    EncoderFrameView(std::shared_ptr<platform::MLMultiArray> encoderOutput, int validLength, int expectedHiddenSize);

    // Copies the `hiddenSize` values of frame `index` to destination[0], destination[stride], ...
    // Throws ASRError processingFailed: "Encoder frame index out of range: " + index (outside
    // 0 ..< frameCount), "Invalid hidden stride: 0", or a stride or size beyond 32 bits.
    //
    // When frames are adjacent in memory ([1, hidden, time] as the encoder writes it), one frame's
    // values lie a whole row apart, so reading one frame alone touches a cache line and a page per
    // value. The view then reads 16 frames at a time into a small frame-major block and serves the
    // following frames from it; the encoder output itself is only read, and must not change while the
    // view is used. A view serves one thread at a time.
    void copyFrame(int index, float* destination, std::int64_t destinationStride) const;

private:
    static constexpr int blockFrames = 16;
    void loadBlock(int firstFrame) const;
    // Asks the cache for part `slice` (0 ..< blockFrames) of the channels of the block after `first`.
    void prefetchNextBlock(int first, int slice) const;
    std::size_t blockRowStride() const;

    mutable std::vector<float> block_;  // blockFrames frames of hiddenSize values, frame-major, rows blockRowStride() apart
    mutable int blockStart_ = -1;       // first frame held in block_; -1 when none
};

}  // namespace murmel
