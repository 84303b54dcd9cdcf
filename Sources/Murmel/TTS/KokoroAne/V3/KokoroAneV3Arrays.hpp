#pragma once
// The multi-arrays of the bucketed Kokoro pipeline: the same fresh, zero-filled, 64-byte-aligned,
// row-major blocks as the seven-model chain's (KokoroAneArrays::makeArray), with one difference in the
// copies from another array: only the source's layout decides the path, and a strided source is first
// read into floats and then written as a new array.
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace murmel {

class KokoroAneV3Arrays {
public:
    KokoroAneV3Arrays() = delete;

    using Shape = platform::MLMultiArray::Shape;
    using Pointer = std::shared_ptr<platform::MLMultiArray>;

    // Arrays of `shape` holding `values` in row-major order (half precision rounded to nearest even).
    // Throws std::invalid_argument when the number of values is not the shape's element count.
    static Pointer int32Array(const Shape& shape, std::span<const std::int32_t> values);
    static Pointer float32Array(const Shape& shape, std::span<const float> values);
    static Pointer float16Array(const Shape& shape, std::span<const float> values);
    // Copies of `source` in `shape` (the same element count), converted to the element type: a strided
    // source is read with readFloats first; a contiguous one is one block copy (same type), one
    // vectorised conversion (single ↔ half) or an element-by-element copy (other types). Throws
    // std::invalid_argument for another element count.
    static Pointer float32Array(const Shape& shape, const platform::MLMultiArray& source);
    static Pointer float16Array(const Shape& shape, const platform::MLMultiArray& source);

    // Every element as a float, in row-major order through the array's strides.
    static std::vector<float> readFloats(const platform::MLMultiArray& array);
    // Row-major without gaps, dimensions of size 0 or 1 skipped (as KokoroAneArrays::isContiguous).
    static bool isContiguous(const platform::MLMultiArray& array);
    // For k in 0 ..< count: the source's element at row-major position k, as a float, into the same
    // position of the target (both through their strides).
    static void genericCopy(const platform::MLMultiArray& source, platform::MLMultiArray& target, std::int64_t count);
};

}  // namespace murmel
