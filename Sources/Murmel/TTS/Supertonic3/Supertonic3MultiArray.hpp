#pragma once
// Conversions between flat arrays and model multi-arrays for the Supertonic-3 synthesizer.
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace murmel {

class Supertonic3MultiArray {
public:
    Supertonic3MultiArray() = delete;

    // A new contiguous array of `shape` holding `values` in order. The element count is the product of
    // the shape (1 for an empty shape, which gives a one-element array of shape [1]: the runtime has no
    // rank-0 arrays). Throws Supertonic3Error::invalidTensorShape (stage "makeFloat32" / "makeInt32",
    // expected "<count> (shape [..])", got the number of values) when the counts differ or a dimension
    // is negative.
    static std::shared_ptr<platform::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                               const std::vector<std::int64_t>& shape);
    static std::shared_ptr<platform::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                             const std::vector<std::int64_t>& shape);

    // Every element in row-major order as a 32-bit float, whatever the element type.
    static std::vector<float> extractFloats(const platform::MLMultiArray& array);
};

}  // namespace murmel
