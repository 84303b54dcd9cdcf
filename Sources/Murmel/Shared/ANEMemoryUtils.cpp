/*
 * Implements the neural-engine layout helpers. Overflow-checked arithmetic throws invalidShape
 * instead of wrapping. calculateOptimalStrides is the base: alignedByteCount and
 * createAlignedArray size their memory from it, and createZeroCopyView uses it as the default
 * layout. viewElementSpan bounds how far a layout reaches into memory. Allocated arrays own
 * posix_memalign memory released with free. Views share the source's memory and keep the source
 * alive. strideAwareCopy moves whole rows between layouts that differ only in padding.
 */
#include "Murmel/Shared/ANEMemoryUtils.hpp"

#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace murmel {
namespace {

using platform::MLMultiArray;
using ANEErrorCode = ANEMemoryError::Code;

std::int64_t multiplied(std::int64_t a, std::int64_t b) {
    std::int64_t product;
    if (__builtin_mul_overflow(a, b, &product)) throw ANEMemoryError(ANEErrorCode::invalidShape);
    return product;
}

std::int64_t added(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) throw ANEMemoryError(ANEErrorCode::invalidShape);
    return sum;
}

}  // namespace

ANEMemoryError::ANEMemoryError(ANEErrorCode code) : platform::RuntimeError(describe(code)), code_(code) {}

std::string ANEMemoryError::describe(ANEErrorCode code) {
    switch (code) {
        case ANEErrorCode::allocationFailed: return "Failed to allocate ANE-aligned memory.";
        case ANEErrorCode::invalidShape: return "Invalid shape for ANE-aligned array.";
        case ANEErrorCode::unsupportedDataType: return "Unsupported MLMultiArray data type for ANE memory operation.";
        case ANEErrorCode::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
    }
    // Reached only for a code value outside the enumerators, since every named case returns above.
    return "Unknown ANE memory error.";
}

// Example: shape [2, 3, 20] rounds the innermost 20 up to 32, giving strides [96, 32, 1].
ANEMemoryUtils::Shape ANEMemoryUtils::calculateOptimalStrides(const Shape& shape) {
    for (std::int64_t extent : shape) {
        if (extent < 0) throw ANEMemoryError(ANEErrorCode::invalidShape);
    }
    if (shape.empty()) return {};
    Shape strides(shape.size(), 1);
    const std::int64_t innermost = shape.back();
    std::int64_t row = added(innermost, aneTileSize - 1) / aneTileSize * aneTileSize;
    // Walks k from rank-2 down to 0; a one-dimensional shape skips the loop and keeps [1].
    for (std::size_t k = shape.size() - 1; k-- > 0;) {
        strides[k] = row;
        // After the last step row holds the whole padded element count, so the overflow check here
        // also covers the total size.
        row = multiplied(row, shape[k]);
    }
    return strides;
}

int ANEMemoryUtils::getElementSize(platform::MLMultiArrayDataType dataType) {
    switch (dataType) {
        case platform::MLMultiArrayDataType::float16: return 2;
        case platform::MLMultiArrayDataType::float64: return 8;
        default: return 4;
    }
}

std::int64_t ANEMemoryUtils::alignedByteCount(const Shape& shape, platform::MLMultiArrayDataType dataType) {
    const Shape strides = calculateOptimalStrides(shape);
    // Example: [2, 3, 20] Float32 gives 96 × 2 = 192 elements, 768 bytes, already a multiple of
    // 64.
    const std::int64_t elements = shape.empty() ? 0 : multiplied(strides.front(), shape.front());
    const std::int64_t bytes = multiplied(elements, getElementSize(dataType));
    // A zero extent still allocates 64 bytes, so posix_memalign is never asked for zero bytes.
    if (bytes <= 0) return aneAlignment;
    return multiplied(added(bytes, aneAlignment - 1) / aneAlignment, aneAlignment);
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createAlignedArray(const Shape& shape,
                                                                 platform::MLMultiArrayDataType dataType,
                                                                 bool zeroClear) {
    const Shape strides = calculateOptimalStrides(shape);
    const std::int64_t bytes = alignedByteCount(shape, dataType);
    void* memory = nullptr;
    if (posix_memalign(&memory, aneAlignment, static_cast<std::size_t>(bytes)) != 0 || memory == nullptr) {
        throw ANEMemoryError(ANEErrorCode::allocationFailed);
    }
    // Clearing covers the padding too, so padded row tails read as zero.
    if (zeroClear) std::memset(memory, 0, static_cast<std::size_t>(bytes));
    // The element count given to the array excludes the byte rounding; alignedByteCount has
    // already checked that this product fits.
    const std::int64_t reserved = shape.empty() ? 0 : strides.front() * shape.front();
    try {
        // The free deleter matches posix_memalign, and ownership of the memory passes to the array
        // here.
        return MLMultiArray::make(memory, shape, dataType, strides, [](void* pointer) { std::free(pointer); }, nullptr,
                                  reserved);
    } catch (...) {
        std::free(memory);  // the array refused the memory; nothing stays allocated
        throw;
    }
}

std::int64_t ANEMemoryUtils::viewElementSpan(const Shape& shape, const Shape& strides) {
    if (strides.size() != shape.size()) throw ANEMemoryError(ANEErrorCode::invalidShape);
    if (shape.empty()) return 0;
    std::int64_t last = 0;
    bool empty = false;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] < 0 || strides[k] < 0) throw ANEMemoryError(ANEErrorCode::invalidShape);
        // A zero extent makes the span 0, but the loop continues so that every remaining stride is
        // still validated.
        if (shape[k] == 0) empty = true;
        else last = added(last, multiplied(shape[k] - 1, strides[k]));
    }
    if (empty) return 0;
    // Example: [2, 3, 20] with strides [96, 32, 1] reaches 96 + 64 + 19 = 179, giving a span of
    // 180. The 12 padding elements after the last row are not counted.
    return added(last, 1);
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                                 std::int64_t offset, const Shape& shape,
                                                                 const std::optional<Shape>& strides) {
    if (!source || offset < 0) throw ANEMemoryError(ANEErrorCode::invalidShape);
    const Shape viewStrides = strides ? *strides : calculateOptimalStrides(shape);
    const std::int64_t span = viewElementSpan(shape, viewStrides);
    // An offset past the end makes this negative, so any view, even a span of 0, is rejected
    // below.
    const std::int64_t available = source->storageElementCount() - offset;
    if (span > available) throw ANEMemoryError(ANEErrorCode::invalidShape);
    // The view may use the source's memory up to its own padded block (stride(0) × d0), never further.
    std::int64_t block = 0;
    // If the padded block overflows, it is capped at what the source still has.
    if (!shape.empty() && __builtin_mul_overflow(viewStrides.front(), shape.front(), &block)) block = available;
    // Example: 1000 elements of storage, offset 0, shape [2, 3, 20] gives min(1000, max(180, 192))
    // = 192.
    const std::int64_t storage = std::min(available, std::max(span, block));
    // The offset is in elements and is converted to bytes using the source's element type.
    auto* start = static_cast<char*>(source->dataPointer()) + offset * getElementSize(source->dataType());
    // An empty deleter, because the view does not own the memory; passing source as the owner
    // keeps that memory alive.
    return MLMultiArray::make(start, shape, source->dataType(), viewStrides, {}, source, storage);
}

void ANEMemoryUtils::strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination) {
    if (source.shape() != destination.shape()) throw ANEMemoryError(ANEErrorCode::invalidShape);
    if (source.dataType() != destination.dataType()) throw ANEMemoryError(ANEErrorCode::unsupportedDataType);
    const Shape& shape = source.shape();
    if (shape.empty()) return;
    // Rows are moved as contiguous runs of bytes, which requires unit innermost strides on both
    // sides.
    if (source.strides().back() != 1 || destination.strides().back() != 1) throw ANEMemoryError(ANEErrorCode::invalidShape);
    const std::size_t size = static_cast<std::size_t>(getElementSize(source.dataType()));
    const auto* from = static_cast<const char*>(source.dataPointer());
    auto* to = static_cast<char*>(destination.dataPointer());

    // Equal layouts move as one block, padding included, when both memories hold that block.
    const std::int64_t block = source.strides().front() * shape.front();
    if (source.strides() == destination.strides() && block <= source.storageElementCount() &&
        block <= destination.storageElementCount()) {
        std::memmove(to, from, static_cast<std::size_t>(block) * size);
        return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(shape.back()) * size;
    if (shape.size() == 1) {
        std::memmove(to, from, rowBytes);
        return;
    }
    // A zero outer extent means there is nothing to copy; without this the odometer's first pass
    // would still move row 0.
    for (std::size_t k = 0; k + 1 < shape.size(); ++k) {
        if (shape[k] == 0) return;
    }
    const std::size_t outer = shape.size() - 1;
    // An odometer over every index except the innermost, advanced last-dimension-first so that
    // rows are visited in row-major order.
    std::vector<std::int64_t> index(outer, 0);
    while (true) {
        std::int64_t sourceOffset = 0;
        std::int64_t destinationOffset = 0;
        for (std::size_t k = 0; k < outer; ++k) {
            sourceOffset += index[k] * source.strides()[k];
            destinationOffset += index[k] * destination.strides()[k];
        }
        std::memmove(to + destinationOffset * static_cast<std::int64_t>(size),
                     from + sourceOffset * static_cast<std::int64_t>(size), rowBytes);
        // Example for [2, 3, x]: it visits (0,0) through (1,2), then dimension 0 reaches 2 and the
        // copy ends.
        std::size_t k = outer;
        while (k > 0) {
            --k;
            if (++index[k] < shape[k]) break;
            index[k] = 0;
            if (k == 0) return;
        }
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::convertToFloat16(const MLMultiArray& source) {
    if (source.dataType() != platform::MLMultiArrayDataType::float32) throw ANEMemoryError(ANEErrorCode::unsupportedDataType);
    // Allocated without zero filling, with the source's shape and optimal padded strides.
    auto result = createAlignedArray(source.shape(), platform::MLMultiArrayDataType::float16, false);
    // Reads the source through its strides and writes through the padded strides, row by row
    // (one run of `count` values when both are contiguous).
    result->copyValues(source);
    return result;
}

}  // namespace murmel
