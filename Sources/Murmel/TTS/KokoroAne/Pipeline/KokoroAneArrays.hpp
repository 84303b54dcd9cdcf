#pragma once
// The multi-arrays of the Kokoro model chains: every model input and every re-packed intermediate is a
// fresh, zero-filled, 64-byte-aligned, row-major block (16384 spare zero bytes after the elements),
// whatever type and layout a model returned its output in.
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace murmel {

class KokoroAneArrays {
public:
    KokoroAneArrays() = delete;

    using Shape = platform::MLMultiArray::Shape;

    // Spare zero bytes after the elements of every array made here.
    static constexpr std::size_t trailingBytes = 16384;

    // A zero-filled row-major array of `shape`; for Float16, Float32, Double and Int32 one 64-byte-aligned
    // block of (elements × element size + 16384) bytes that the array owns. Throws
    // platform::MLModelError for a shape the array type refuses, std::bad_alloc when memory runs out.
    static std::shared_ptr<platform::MLMultiArray> makeArray(const Shape& shape, platform::MLMultiArrayDataType dataType);

    // Arrays of `shape` holding `values` in order; half precision is rounded to nearest even. Throws
    // std::invalid_argument when the number of values is not the shape's element count.
    static std::shared_ptr<platform::MLMultiArray> int32Array(const Shape& shape, std::span<const std::int32_t> values);
    static std::shared_ptr<platform::MLMultiArray> float32Array(const Shape& shape, std::span<const float> values);
    static std::shared_ptr<platform::MLMultiArray> float16Array(const Shape& shape, std::span<const float> values);
    // Copies of `source` in `shape` (the same element count), converted to the element type: one block
    // copy or one vectorised conversion for contiguous Float16/Float32 sources, element by element
    // through the strides otherwise. Throws std::invalid_argument for another element count.
    static std::shared_ptr<platform::MLMultiArray> float32Array(const Shape& shape, const platform::MLMultiArray& source);
    static std::shared_ptr<platform::MLMultiArray> float16Array(const Shape& shape, const platform::MLMultiArray& source);

    // Throws std::invalid_argument ("<arrayName> of shape [..] given <count> values") unless `count` is
    // the element count of `shape` (the product of its dimensions; a negative dimension never matches).
    static void requireCount(const Shape& shape, std::size_t count, std::string_view arrayName = "Kokoro array");

    // Every element as a float, in row-major order through the array's strides.
    static std::vector<float> readFloats(const platform::MLMultiArray& array);

    // Row-major without gaps: walking the dimensions from last to first with an expected stride from 1,
    // a dimension of size 0 or 1 is skipped (counts as size 1) and any other must have exactly the
    // expected stride. Shape and strides lists of different lengths are not contiguous.
    static bool isContiguous(const platform::MLMultiArray& array);
};

}  // namespace murmel
