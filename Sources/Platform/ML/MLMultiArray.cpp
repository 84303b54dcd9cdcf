/*
 * Holds an n-dimensional numeric array as a shape, per-dimension strides counted in elements, a
 * data type and a data pointer. The memory is either owned (allocated zeroed and 64-byte aligned)
 * or supplied by the caller with a deallocator and a keep-alive. Both constructors run
 * `validateAndMeasure`, which sets the element count and checks that the strides stay inside the
 * storage. Element access maps a linear or per-dimension index through the strides and converts
 * through double. `copyValues` moves data between any two types and layouts by walking innermost
 * rows, with bulk moves where layouts allow and a snapshot when the two memories overlap.
 */
#include "Platform/ML/MLMultiArray.hpp"

#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModelError.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <locale>
#include <sstream>

namespace platform {
namespace {

// A distinct wrapper around raw half bits, so the templates below pick Float16 conversions instead
// of treating the value as an integer.
struct HalfBits {
    std::uint16_t bits;
};

MLModelError arrayError(const std::string& text) { return MLModelError(MLModelError::Code::generic, text); }

// Throws instead of wrapping around. `__builtin_mul_overflow` and `__builtin_add_overflow` are
// GCC/Clang builtins.
std::int64_t checkedProduct(std::int64_t a, std::int64_t b) {
    std::int64_t product;
    if (__builtin_mul_overflow(a, b, &product)) throw arrayError("Multi-array size exceeds 64-bit arithmetic");
    return product;
}

std::int64_t checkedSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) throw arrayError("Multi-array size exceeds 64-bit arithmetic");
    return sum;
}

// Half from double without double rounding: round to odd into float first (float keeps more than two
// extra bits beyond half precision), then round to nearest even into half.
std::uint16_t halfFromDouble(double value) {
    // NaN is handled first and maps to a half quiet NaN.
    if (std::isnan(value)) return Float16::fromFloat(std::numeric_limits<float>::quiet_NaN());
    float narrowed = static_cast<float>(value);
    if (static_cast<double>(narrowed) != value) {
        // If the cast rounded away from zero, step one float toward zero, so `narrowed` is the
        // truncation. Setting its lowest bit then marks it inexact, which keeps the later half
        // rounding from treating it as an exact tie.
        if (std::fabs(static_cast<double>(narrowed)) > std::fabs(value)) narrowed = std::nextafter(narrowed, 0.0f);
        std::uint32_t bits;
        std::memcpy(&bits, &narrowed, sizeof bits);
        bits |= 1u;
        std::memcpy(&narrowed, &bits, sizeof bits);
    }
    return Float16::fromFloat(narrowed);
}

// Saturates instead of overflowing, and truncates toward zero otherwise. For example, 3e9 gives
// 2147483647, -2.9 gives -2, and NaN gives 0.
std::int32_t int32FromDouble(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

template <class T>
double toDouble(T value) { return static_cast<double>(value); }
template <>
double toDouble<HalfBits>(HalfBits value) { return Float16::toFloat(value.bits); }

template <class T>
T fromDouble(double value);
template <>
float fromDouble<float>(double value) { return static_cast<float>(value); }
template <>
double fromDouble<double>(double value) { return value; }
template <>
std::int32_t fromDouble<std::int32_t>(double value) { return int32FromDouble(value); }
template <>
HalfBits fromDouble<HalfBits>(double value) { return HalfBits{halfFromDouble(value)}; }

// Same types pass through unchanged, and float to half uses the direct Float16 conversion. Every
// other pair goes through double, which holds float, half and int32 values exactly, so only the
// final step rounds.
template <class S, class D>
D convert(S value) {
    if constexpr (std::is_same_v<S, D>) {
        return value;
    } else if constexpr (std::is_same_v<S, float> && std::is_same_v<D, HalfBits>) {
        return HalfBits{Float16::fromFloat(value)};
    } else {
        return fromDouble<D>(toDouble(value));
    }
}

// `offset` counts elements, not bytes. The trailing return covers data type values outside the
// four cases.
double readElement(const void* base, MLMultiArrayDataType type, std::int64_t offset) {
    switch (type) {
        case MLMultiArrayDataType::float16: return Float16::toFloat(static_cast<const std::uint16_t*>(base)[offset]);
        case MLMultiArrayDataType::float32: return static_cast<const float*>(base)[offset];
        case MLMultiArrayDataType::float64: return static_cast<const double*>(base)[offset];
        case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(base)[offset];
    }
    return 0;
}

// Float32 is a plain cast, int32 saturates as in `int32FromDouble`, and float16 rounds once
// through `halfFromDouble`.
void writeElement(void* base, MLMultiArrayDataType type, std::int64_t offset, double value) {
    switch (type) {
        case MLMultiArrayDataType::float16: static_cast<std::uint16_t*>(base)[offset] = halfFromDouble(value); break;
        case MLMultiArrayDataType::float32: static_cast<float*>(base)[offset] = static_cast<float>(value); break;
        case MLMultiArrayDataType::float64: static_cast<double*>(base)[offset] = value; break;
        case MLMultiArrayDataType::int32: static_cast<std::int32_t*>(base)[offset] = int32FromDouble(value); break;
    }
}

// Visits every innermost row of `shape` in row-major order, handing the element offsets of the row's
// first element in the source and destination layouts.
template <class Visit>
void forEachRow(const MLMultiArray::Shape& shape, const MLMultiArray::Shape& sourceStrides,
                const MLMultiArray::Shape& destinationStrides, Visit&& visit) {
    // If any extent is zero there is no element, so `visit` is never called.
    const std::size_t rank = shape.size();
    for (std::int64_t extent : shape) {
        if (extent == 0) return;
    }
    std::vector<std::int64_t> index(rank, 0);
    std::int64_t sourceOffset = 0;
    std::int64_t destinationOffset = 0;
    while (true) {
        visit(sourceOffset, destinationOffset);
        // Advance the outer indices like an odometer, the last outer one fastest.
        std::size_t k = rank - 1;
        // For shape [2, 3, 4] with strides [12, 4, 1], the six calls receive source offsets 0, 4,
        // 8, 12, 16, 20. When an index reaches its extent it wraps to 0 and its stride times
        // extent is taken back off.
        while (k > 0) {
            --k;
            ++index[k];
            sourceOffset += sourceStrides[k];
            destinationOffset += destinationStrides[k];
            if (index[k] < shape[k]) break;
            sourceOffset -= sourceStrides[k] * shape[k];
            destinationOffset -= destinationStrides[k] * shape[k];
            index[k] = 0;
            // Dimension 0 has wrapped, so every row has been visited.
            if (k == 0) return;
        }
        // With rank 1 the loop above never runs, and the single row is the whole array.
        if (rank == 1) return;
    }
}

// Both arrays must have the same shape, which `copyValues` checks. Each row is copied along the
// last dimension's stride. When both last strides are 1 and a bulk routine exists for the type
// pair, the row goes in one call; otherwise it falls back to the element loop.
template <class S, class D>
void copyTyped(const MLMultiArray& source, MLMultiArray& destination) {
    const auto& shape = source.shape();
    // The shape is never empty, since `validateAndMeasure` refuses that, so `back()` is defined.
    const std::int64_t rowLength = shape.back();
    const std::int64_t sourceStep = source.strides().back();
    const std::int64_t destinationStep = destination.strides().back();
    const S* from = static_cast<const S*>(source.dataPointer());
    D* to = static_cast<D*>(destination.dataPointer());
    forEachRow(shape, source.strides(), destination.strides(), [&](std::int64_t s, std::int64_t d) {
        if constexpr (std::is_same_v<S, D>) {
            if (sourceStep == 1 && destinationStep == 1) {
                // `memmove` rather than `memcpy`, since it accepts overlapping ranges.
                std::memmove(to + d, from + s, static_cast<std::size_t>(rowLength) * sizeof(S));
                return;
            }
        } else if constexpr (std::is_same_v<S, float> && std::is_same_v<D, HalfBits>) {
            if (sourceStep == 1 && destinationStep == 1) {
                Float16::fromFloats(from + s, reinterpret_cast<std::uint16_t*>(to + d), static_cast<std::size_t>(rowLength));
                return;
            }
        } else if constexpr (std::is_same_v<S, HalfBits> && std::is_same_v<D, float>) {
            if (sourceStep == 1 && destinationStep == 1) {
                Float16::toFloats(reinterpret_cast<const std::uint16_t*>(from + s), to + d, static_cast<std::size_t>(rowLength));
                return;
            }
        }
        for (std::int64_t i = 0; i < rowLength; ++i) {
            to[d + i * destinationStep] = convert<S, D>(from[s + i * sourceStep]);
        }
    });
}

// `copyAll` switches on the source type and this switches on the destination, together choosing
// one of the 16 `copyTyped` instantiations.
template <class S>
void copyFrom(const MLMultiArray& source, MLMultiArray& destination) {
    switch (destination.dataType()) {
        case MLMultiArrayDataType::float16: copyTyped<S, HalfBits>(source, destination); break;
        case MLMultiArrayDataType::float32: copyTyped<S, float>(source, destination); break;
        case MLMultiArrayDataType::float64: copyTyped<S, double>(source, destination); break;
        case MLMultiArrayDataType::int32: copyTyped<S, std::int32_t>(source, destination); break;
    }
}

void copyAll(const MLMultiArray& source, MLMultiArray& destination) {
    switch (source.dataType()) {
        case MLMultiArrayDataType::float16: copyFrom<HalfBits>(source, destination); break;
        case MLMultiArrayDataType::float32: copyFrom<float>(source, destination); break;
        case MLMultiArrayDataType::float64: copyFrom<double>(source, destination); break;
        case MLMultiArrayDataType::int32: copyFrom<std::int32_t>(source, destination); break;
    }
}

// Compares half-open byte ranges over each array's whole storage, not only the elements its shape
// reaches. An array with no storage elements overlaps nothing.
bool sharesMemory(const MLMultiArray& a, const MLMultiArray& b) {
    const auto* aBegin = static_cast<const char*>(a.dataPointer());
    const auto* bBegin = static_cast<const char*>(b.dataPointer());
    const auto* aEnd = aBegin + a.storageElementCount() * elementByteSize(a.dataType());
    const auto* bEnd = bBegin + b.storageElementCount() * elementByteSize(b.dataType());
    return aBegin < bEnd && bBegin < aEnd;
}

}  // namespace

// Strides are contiguous and the storage is exactly what they reach. At least one element is
// allocated, so shape [0] still gets memory. The byte count is rounded up to 64, so [3] float32
// (12 bytes) reserves 64, and all of it is zeroed.
MLMultiArray::MLMultiArray(Shape shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), strides_(contiguousStrides(shape_)), dataType_(dataType) {
    validateAndMeasure(std::nullopt);
    const std::int64_t bytes = checkedProduct(std::max<std::int64_t>(count_, 1), elementByteSize(dataType_));
    const std::int64_t rounded = (bytes + 63) / 64 * 64;
    void* memory = nullptr;
    if (posix_memalign(&memory, 64, static_cast<std::size_t>(rounded)) != 0 || memory == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(memory, 0, static_cast<std::size_t>(rounded));
    data_ = memory;
    deallocator_ = [](void* pointer) { std::free(pointer); };
}

// Validation runs before the deallocator is stored, so if it throws, the memory is never released
// here.
MLMultiArray::MLMultiArray(void* dataPointer, Shape shape, MLMultiArrayDataType dataType, Shape strides,
                           Deallocator deallocator, std::shared_ptr<const void> keepAlive,
                           std::optional<std::int64_t> storageElementCount)
    : data_(dataPointer), shape_(std::move(shape)), strides_(std::move(strides)), dataType_(dataType) {
    if (dataPointer == nullptr) throw arrayError("Multi-array data pointer must not be null");
    validateAndMeasure(storageElementCount);
    // Only now does the array take over the memory: a failed construction leaves it with the caller.
    deallocator_ = std::move(deallocator);
    keepAlive_ = std::move(keepAlive);
}

// The destructor body runs before members are destroyed, so the deallocator runs while
// `keepAlive_` is still held. A borrowed array without a deallocator frees nothing.
MLMultiArray::~MLMultiArray() {
    if (deallocator_) deallocator_(data_);
}

// `reached` is one past the furthest element the strides can touch. For shape [2, 3], strides [3,
// 1] give 1*3 + 2*1 + 1 = 6, while padded strides [4, 1] give 7. A supplied storage count must be
// at least that.
void MLMultiArray::validateAndMeasure(std::optional<std::int64_t> storageElementCount) {
    if (!dataTypeFromRawValue(rawValue(dataType_))) {
        throw arrayError("Unsupported multi-array data type " + std::to_string(rawValue(dataType_)));
    }
    if (shape_.empty()) throw arrayError("Multi-array shape must not be empty");
    if (strides_.size() != shape_.size()) {
        throw arrayError("Multi-array strides " + shapeDescription(strides_) + " do not match shape " +
                         shapeDescription(shape_));
    }
    std::int64_t count = 1;
    std::int64_t lastElement = 0;
    for (std::size_t k = 0; k < shape_.size(); ++k) {
        if (shape_[k] < 0) throw arrayError("Multi-array shape " + shapeDescription(shape_) + " has a negative dimension");
        if (strides_[k] < 0) throw arrayError("Multi-array strides " + shapeDescription(strides_) + " have a negative entry");
        count = checkedProduct(count, shape_[k]);
        // A zero-length dimension contributes no reach; the count then becomes 0, and `reached` is
        // 0 as well.
        if (shape_[k] > 0) lastElement = checkedSum(lastElement, checkedProduct(shape_[k] - 1, strides_[k]));
    }
    count_ = count;
    const std::int64_t reached = count == 0 ? 0 : checkedSum(lastElement, 1);
    // Byte sizes of everything the strides reach must stay representable too.
    checkedProduct(reached, elementByteSize(dataType_));
    if (storageElementCount) {
        if (*storageElementCount < reached) {
            throw arrayError("Multi-array strides " + shapeDescription(strides_) + " of shape " +
                             shapeDescription(shape_) + " reach past its " + std::to_string(*storageElementCount) +
                             " elements of memory");
        }
        storageElementCount_ = *storageElementCount;
    } else {
        storageElementCount_ = reached;
    }
}

std::shared_ptr<MLMultiArray> MLMultiArray::make(Shape shape, MLMultiArrayDataType dataType) {
    return std::make_shared<MLMultiArray>(std::move(shape), dataType);
}

std::shared_ptr<MLMultiArray> MLMultiArray::make(void* dataPointer, Shape shape, MLMultiArrayDataType dataType,
                                                 Shape strides, Deallocator deallocator,
                                                 std::shared_ptr<const void> keepAlive,
                                                 std::optional<std::int64_t> storageElementCount) {
    return std::make_shared<MLMultiArray>(dataPointer, std::move(shape), dataType, std::move(strides),
                                          std::move(deallocator), std::move(keepAlive), storageElementCount);
}

// `values` must hold exactly `count()` entries in row-major order; an empty vector fits only a
// zero-count shape. The vector is wrapped as a borrowed float64 array, which `copyValues` only
// reads despite the `const_cast`, and is converted into the new array's type.
std::shared_ptr<MLMultiArray> MLMultiArray::make(Shape shape, MLMultiArrayDataType dataType,
                                                 const std::vector<double>& values) {
    auto array = make(std::move(shape), dataType);
    if (static_cast<std::int64_t>(values.size()) != array->count()) {
        throw arrayError("Expected " + std::to_string(array->count()) + " values for shape " +
                         shapeDescription(array->shape()) + ", got " + std::to_string(values.size()));
    }
    if (!values.empty()) {
        MLMultiArray source(const_cast<double*>(values.data()), array->shape(), MLMultiArrayDataType::float64,
                            array->strides());
        array->copyValues(source);
    }
    return array;
}

// Row-major density is what counts. Size-1 dimensions may have any stride, so [2, 1, 3] with
// strides [3, 99, 1] passes. Any zero dimension makes the array count as contiguous.
bool MLMultiArray::isContiguous() const noexcept {
    std::int64_t expected = 1;
    for (std::size_t k = shape_.size(); k-- > 0;) {
        if (shape_[k] == 0) return true;
        if (shape_[k] > 1 && strides_[k] != expected) return false;
        expected *= shape_[k];
    }
    return true;
}

// Splits the index row-major, last dimension first. For shape [2, 3] and index 4: 4 % 3 = 1 then 1
// % 2 = 1, giving offset 1*1 + 1*3 = 4 with strides [3, 1], or 5 with [4, 1].
std::int64_t MLMultiArray::elementOffset(std::int64_t linearIndex) const {
    if (linearIndex < 0 || linearIndex >= count_) {
        throw arrayError("Index " + std::to_string(linearIndex) + " is out of range for a multi-array of " +
                         std::to_string(count_) + " elements");
    }
    std::int64_t offset = 0;
    for (std::size_t k = shape_.size(); k-- > 0;) {
        offset += (linearIndex % shape_[k]) * strides_[k];
        linearIndex /= shape_[k];
    }
    return offset;
}

// Each index is checked against its own extent, so no offset can leave the validated reach.
std::int64_t MLMultiArray::elementOffset(const Shape& indices) const {
    if (indices.size() != shape_.size()) {
        throw arrayError("Indices " + shapeDescription(indices) + " do not match shape " + shapeDescription(shape_));
    }
    std::int64_t offset = 0;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        if (indices[k] < 0 || indices[k] >= shape_[k]) {
            throw arrayError("Indices " + shapeDescription(indices) + " are out of range for shape " +
                             shapeDescription(shape_));
        }
        offset += indices[k] * strides_[k];
    }
    return offset;
}

double MLMultiArray::value(std::int64_t linearIndex) const {
    return readElement(data_, dataType_, elementOffset(linearIndex));
}

void MLMultiArray::setValue(std::int64_t linearIndex, double value) {
    writeElement(data_, dataType_, elementOffset(linearIndex), value);
}

double MLMultiArray::valueAt(const Shape& indices) const {
    return readElement(data_, dataType_, elementOffset(indices));
}

void MLMultiArray::setValueAt(const Shape& indices, double value) {
    writeElement(data_, dataType_, elementOffset(indices), value);
}

// Returns early for a count of 0, because an empty vector may have a null `data()`, which the
// borrowing constructor refuses.
std::vector<float> MLMultiArray::floatValues() const {
    std::vector<float> values(static_cast<std::size_t>(count_));
    if (count_ == 0) return values;
    MLMultiArray destination(values.data(), shape_, MLMultiArrayDataType::float32, contiguousStrides(shape_));
    destination.copyValues(*this);
    return values;
}

// Shapes must match exactly, and the types may differ. Copying into itself or copying nothing is a
// no-op. Same-typed contiguous arrays take one `memmove`. Otherwise, overlapping memory goes
// through a snapshot so no element is read after being overwritten.
void MLMultiArray::copyValues(const MLMultiArray& source) {
    if (source.shape() != shape_) {
        throw MLModelError(MLModelError::Code::featureType, "Cannot copy a multi-array of shape " +
                                                                shapeDescription(source.shape()) + " into shape " +
                                                                shapeDescription(shape_));
    }
    if (&source == this || count_ == 0) return;
    if (dataType_ == source.dataType() && isContiguous() && source.isContiguous()) {
        // One move of the whole (an output into its backing: a decoder's cache is megabytes of rows).
        std::memmove(data_, source.dataPointer(), static_cast<std::size_t>(count_) * static_cast<std::size_t>(elementByteSize(dataType_)));
        return;
    }
    if (sharesMemory(source, *this)) {
        // An owned contiguous copy in the source's own type, so this first pass is exact and only
        // the second converts.
        MLMultiArray snapshot(source.shape(), source.dataType());
        copyAll(source, snapshot);
        copyAll(snapshot, *this);
        return;
    }
    copyAll(source, *this);
}

// Zero extents count as 1 in the running product, so shape [2, 0, 3] gives strides [3, 3, 1]
// without overflowing to zero.
MLMultiArray::Shape MLMultiArray::contiguousStrides(const Shape& shape) {
    Shape strides(shape.size(), 1);
    std::int64_t running = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        strides[k] = running;
        running = checkedProduct(running, std::max<std::int64_t>(shape[k], 1));
    }
    return strides;
}

std::string shapeDescription(const MLMultiArray::Shape& shape) {
    std::ostringstream text;
    // Messages read the same under any process locale: no "1.024" for 1024.
    text.imbue(std::locale::classic());
    text << '[';
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (k > 0) text << ", ";
        text << shape[k];
    }
    text << ']';
    return text.str();
}

}  // namespace platform
