#pragma once
// The multi-arrays of the bucketed Kokoro pipeline, made and copied as the seven-model chain's are
// (KokoroAneArrays: fresh, 64-byte-aligned, row-major blocks with spare zero bytes after the elements);
// a wrong element count is refused as a "Kokoro v3 array" before anything is allocated.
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
    // Copies of `source` in `shape` (the same element count), converted to the element type: one block
    // copy (same type) or one vectorised conversion (single ↔ half) for a contiguous source, element by
    // element through the strides otherwise. Throws std::invalid_argument for another element count.
    static Pointer float32Array(const Shape& shape, const platform::MLMultiArray& source);
    static Pointer float16Array(const Shape& shape, const platform::MLMultiArray& source);

    // Every element as a float, in row-major order through the array's strides.
    static std::vector<float> readFloats(const platform::MLMultiArray& array);
    // Row-major without gaps, dimensions of size 0 or 1 skipped (as KokoroAneArrays::isContiguous).
    static bool isContiguous(const platform::MLMultiArray& array);
};

}  // namespace murmel
