#pragma once
// Moves the StyleTTS2 chain's flat arrays into and out of model multi-arrays.
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace murmel {

struct StyleTTS2MultiArray {
    StyleTTS2MultiArray() = delete;

    // A new dense array of `shape` holding `values` in row-major order. Throws
    // StyleTTS2Error::invalidTensorShape("multiarray", ...) when the shape's element count (1 for an
    // empty shape) differs from the number of values, and the runtime's error when it cannot be made.
    static std::shared_ptr<platform::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                               const platform::MLMultiArray::Shape& shape);
    static std::shared_ptr<platform::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                             const platform::MLMultiArray::Shape& shape);
    // The elements in row-major order as 32-bit floats (float16 widened, float64 narrowed, int32
    // converted), read through the array's strides.
    static std::vector<float> extractFloats(const platform::MLMultiArray& array);
    static platform::MLMultiArray::Shape shape(const platform::MLMultiArray& array) { return array.shape(); }
};

}  // namespace murmel
