#pragma once
// Multi-arrays laid out for the neural engine: memory aligned to 64 bytes, rows padded to tiles of 16
// elements. Also zero-copy views into arrays, copies between arrays of different strides, and the
// conversion of Float32 arrays to half precision. Stateless; every operation may run on any thread.
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmel {

class ANEMemoryUtils {
public:
    using Shape = std::vector<std::int64_t>;

    static constexpr int aneAlignment = 64;  // bytes; also the granule allocation sizes round up to
    static constexpr int aneTileSize = 16;   // elements the innermost dimension is padded to

    class ANEMemoryError : public platform::RuntimeError {
    public:
        enum class Code { allocationFailed = 0, invalidShape = 1, unsupportedDataType = 2, invalidArrayBounds = 3 };

        explicit ANEMemoryError(Code code);
        Code code() const noexcept { return code_; }
        bool operator==(const ANEMemoryError& other) const noexcept { return code_ == other.code_; }

        // "Failed to allocate ANE-aligned memory.", "Invalid shape for ANE-aligned array.",
        // "Unsupported MLMultiArray data type for ANE memory operation.",
        // "Array bounds exceeded for zero-copy view."
        static std::string describe(Code code);

    private:
        Code code_;
    };

    // Strides in elements: innermost 1, the next the innermost extent rounded up to a multiple of 16,
    // then each the product of the one inside and its extent; a one-dimensional shape gets [1], an
    // empty one []. Throws invalidShape for a negative extent or a product beyond 64 bits.
    static Shape calculateOptimalStrides(const Shape& shape);

    // Bytes per element: Float16 2, Double 8, Float32 and Int32 4.
    static int getElementSize(platform::MLMultiArrayDataType dataType);

    // Bytes createAlignedArray reserves: stride(0) × d0 elements, rounded up to a multiple of 64, at
    // least 64. Failures as calculateOptimalStrides.
    static std::int64_t alignedByteCount(const Shape& shape, platform::MLMultiArrayDataType dataType);

    // A new array over 64-byte-aligned memory with the optimal strides, filled with zero bytes (padding
    // included) when `zeroClear`, freed when the array goes away. Throws allocationFailed when memory
    // cannot be had, invalidShape for a negative extent or a size beyond 64 bits, and the runtime's
    // MLModelError for a shape it refuses (an empty shape).
    static std::shared_ptr<platform::MLMultiArray> createAlignedArray(const Shape& shape,
                                                                      platform::MLMultiArrayDataType dataType,
                                                                      bool zeroClear);

    // A view of `shape` into `source`'s memory starting `offset` elements after its data pointer, with
    // `strides` (default: the optimal strides of `shape`) and the source's element type. The view holds
    // the source alive. Throws invalidShape when the offset is negative, the strides do not fit the
    // shape, or the view would reach past the source's memory; the runtime's error for an empty shape.
    static std::shared_ptr<platform::MLMultiArray> createZeroCopyView(const std::shared_ptr<platform::MLMultiArray>& source,
                                                                      std::int64_t offset, const Shape& shape,
                                                                      const std::optional<Shape>& strides = std::nullopt);

    // Copies every element of `source` to the same indices of `destination`: in one block when the
    // strides are equal (padding included), otherwise row by row. Throws invalidShape when the shapes
    // differ or an innermost stride is not 1, unsupportedDataType when the element types differ.
    static void strideAwareCopy(const platform::MLMultiArray& source, platform::MLMultiArray& destination);

    // A new aligned Float16 array of the source's shape holding every value rounded to nearest even.
    // Throws unsupportedDataType unless the source is Float32; allocation failures as createAlignedArray.
    static std::shared_ptr<platform::MLMultiArray> convertToFloat16(const platform::MLMultiArray& source);

    // The elements a layout reaches from its first element: the offset of its last element + 1; 0 for
    // an empty shape or one with a zero extent. Throws invalidShape for strides of another rank,
    // negative extents or strides, or a product beyond 64 bits.
    static std::int64_t viewElementSpan(const Shape& shape, const Shape& strides);
};

using ANEMemoryError = ANEMemoryUtils::ANEMemoryError;

}  // namespace murmel
