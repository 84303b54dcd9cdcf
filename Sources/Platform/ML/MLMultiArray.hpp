#pragma once
// A multi-dimensional array of numbers for model inputs, outputs and states: a shape and strides
// (both in elements, outermost dimension first), an element type and memory that the array owns or that
// the caller lends it with a deallocator. Arrays are shared by reference (std::shared_ptr): a model
// that writes an output into a caller's array writes into that very object.
#include "Platform/ML/MLMultiArrayDataType.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class MLMultiArray {
public:
    using Shape = std::vector<std::int64_t>;
    // Releases caller memory when the array goes away; receives the data pointer given at creation.
    using Deallocator = std::function<void(void* dataPointer)>;

    // An owned, contiguous (row-major, no padding) array filled with zeros. Throws MLModelError
    // (generic) for an empty shape, a negative dimension or a size beyond 64-bit arithmetic, and
    // std::bad_alloc when memory runs out.
    MLMultiArray(Shape shape, MLMultiArrayDataType dataType);

    // An array over caller memory. `strides` has one non-negative entry per dimension, in elements.
    // `deallocator` (may be empty) runs once when the array is destroyed; `keepAlive` is held as long
    // as the array lives (a view holds its source this way). `storageElementCount` is how many
    // elements from `dataPointer` the memory holds, when the caller knows it; by default it is the
    // elements the strides reach. Throws MLModelError (generic) for a null pointer, an empty shape, a
    // negative dimension or stride, a strides list of another length, or memory too small for the
    // strides; the deallocator does not run when construction fails.
    MLMultiArray(void* dataPointer, Shape shape, MLMultiArrayDataType dataType, Shape strides,
                 Deallocator deallocator = {}, std::shared_ptr<const void> keepAlive = {},
                 std::optional<std::int64_t> storageElementCount = std::nullopt);

    ~MLMultiArray();
    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;

    // Shared-pointer forms of the constructors above, with the same failures.
    static std::shared_ptr<MLMultiArray> make(Shape shape, MLMultiArrayDataType dataType);
    static std::shared_ptr<MLMultiArray> make(void* dataPointer, Shape shape, MLMultiArrayDataType dataType,
                                              Shape strides, Deallocator deallocator = {},
                                              std::shared_ptr<const void> keepAlive = {},
                                              std::optional<std::int64_t> storageElementCount = std::nullopt);
    // An owned contiguous array holding `values` in row-major order (converted to the element type);
    // throws MLModelError (generic) when the number of values is not the element count.
    static std::shared_ptr<MLMultiArray> make(Shape shape, MLMultiArrayDataType dataType,
                                              const std::vector<double>& values);

    const Shape& shape() const noexcept { return shape_; }
    const Shape& strides() const noexcept { return strides_; }
    MLMultiArrayDataType dataType() const noexcept { return dataType_; }
    // The number of elements: the product of the shape.
    std::int64_t count() const noexcept { return count_; }
    void* dataPointer() const noexcept { return data_; }
    template <class T>
    T* data() const noexcept { return static_cast<T*>(data_); }
    // Elements, from the data pointer, that the memory is known to hold (padding included).
    std::int64_t storageElementCount() const noexcept { return storageElementCount_; }
    // True when the elements lie row-major with no gaps (dimensions of extent 1 may have any stride).
    bool isContiguous() const noexcept;

    // Element offset from the data pointer of the element at row-major position `linearIndex` (0 to
    // count - 1), through the strides. Throws MLModelError (generic) when the index is out of range.
    std::int64_t elementOffset(std::int64_t linearIndex) const;
    // Element offset of the element at `indices` (one per dimension); throws MLModelError (generic)
    // for a wrong number of indices or an index out of range.
    std::int64_t elementOffset(const Shape& indices) const;

    // Reads or writes one element by row-major position or by indices, converting numbers: Float16 is
    // rounded to nearest even, Int32 takes the value truncated toward zero and clamped to its range
    // (NaN gives 0). Failures as elementOffset.
    double value(std::int64_t linearIndex) const;
    void setValue(std::int64_t linearIndex, double value);
    double valueAt(const Shape& indices) const;
    void setValueAt(const Shape& indices, double value);

    // All elements in row-major order, converted to 32-bit float.
    std::vector<float> floatValues() const;

    // Copies every element of `source` to the same indices of this array, converting the element
    // type (Float32 to Float16 rounds to nearest even). Memory that the two arrays share is handled as
    // if the source were read completely first. Throws MLModelError (featureType) when the shapes
    // differ.
    void copyValues(const MLMultiArray& source);

    // The contiguous row-major strides of `shape` ([2, 3, 4] gives [12, 4, 1]); throws MLModelError
    // (generic) when they exceed 64-bit arithmetic.
    static Shape contiguousStrides(const Shape& shape);

private:
    void validateAndMeasure(std::optional<std::int64_t> storageElementCount);

    void* data_ = nullptr;
    Shape shape_;
    Shape strides_;
    MLMultiArrayDataType dataType_;
    std::int64_t count_ = 0;
    std::int64_t storageElementCount_ = 0;
    Deallocator deallocator_;
    std::shared_ptr<const void> keepAlive_;
};

// A shape or strides list as text: "[1, 640, 1]".
std::string shapeDescription(const MLMultiArray::Shape& shape);

}  // namespace platform
