#pragma once
// Readers of CTC logits laid out batch × frames × vocabulary (Float32 or Float16; only the first batch
// entry is read).
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <vector>

namespace murmel {

class LogitsArgmax {
public:
    // The index of the largest of the vocabulary values of each frame 0 ... frames - 1 (on ties the
    // lowest index). Throws ANEMemoryError: invalidShape unless the logits have three dimensions (and
    // a vocabulary when frames are read), unsupportedDataType unless Float32 or Float16,
    // invalidArrayBounds when `frames` is negative or above the frame count.
    static std::vector<int> argmaxPerFrame(const platform::MLMultiArray& logits, std::int64_t frames);

    // The first min(frame count, count) frames as rows of vocabulary values; empty when that is below
    // 1. Throws ANEMemoryError like argmaxPerFrame for the shape and the element type.
    static std::vector<std::vector<float>> leadingRows(const platform::MLMultiArray& logits, std::int64_t count);
};

}  // namespace murmel
