#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"

#include "Platform/HugePages.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace murmel {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Blocks from this size on are mappings of their own in huge pages (at most twice the memory for a
// block of 1 MiB, given back when the array is released).
constexpr std::size_t kokoroHugePageBlockBytes = std::size_t{1} << 20;

// The product of the dimensions; -1 for a negative dimension or a product past 64 bits, which no count
// matches and which the array type refuses.
std::int64_t kokoroArrayElementCount(const KokoroAneArrays::Shape& shape) {
    std::int64_t count = 1;
    for (const auto dimension : shape) {
        if (dimension < 0 || __builtin_mul_overflow(count, dimension, &count)) return -1;
    }
    return count;
}

// Element by element through both arrays' strides. The value goes over as read (a double), so a
// double-precision source is rounded once to the target's type rather than to single precision first.
void kokoroArrayGenericCopy(const MLMultiArray& source, MLMultiArray& target, std::int64_t count) {
    for (std::int64_t k = 0; k < count; ++k) target.setValue(k, source.value(k));
}

// A row-major array in one 64-byte-aligned block with the spare zero bytes after the elements. The
// elements themselves are zeroed only when `zeroElements`: a copy writes every one of them anyway, and
// zeroing them first would double the memory traffic of every re-packing between stages.
std::shared_ptr<MLMultiArray> kokoroArrayBlock(const KokoroAneArrays::Shape& shape, MLMultiArrayDataType dataType,
                                               bool zeroElements) {
    const std::int64_t count = kokoroArrayElementCount(shape);
    const auto elementSize = static_cast<std::size_t>(platform::elementByteSize(dataType));
    std::size_t elementBytes = 0;
    // A size past what a block can have would otherwise wrap around to a small block under a large array.
    if (count < 0 || __builtin_mul_overflow(static_cast<std::size_t>(count), elementSize, &elementBytes) ||
        elementBytes > static_cast<std::size_t>(INT64_MAX) - KokoroAneArrays::trailingBytes - 63) {
        return MLMultiArray::make(shape, dataType);  // refused there with its own message
    }
    const std::size_t rounded = (elementBytes + KokoroAneArrays::trailingBytes + 63) / 64 * 64;
    // The intermediates at a released model's widths are megabytes each, made for every chunk: in 4 KiB
    // pages their first writes cost more than the copies that fill them (a fault each, 5-30 us on the
    // virtual machines we measure on). A large block is a mapping of its own in huge pages, which the
    // system hands over zero-filled.
    if (rounded >= kokoroHugePageBlockBytes) {
        if (void* mapped = platform::makeHugePageBlock(rounded)) {
            try {
                return MLMultiArray::make(mapped, shape, dataType, MLMultiArray::contiguousStrides(shape),
                                          [rounded](void* pointer) { platform::releaseHugePageBlock(pointer, rounded); }, {},
                                          count);
            } catch (...) {
                platform::releaseHugePageBlock(mapped, rounded);  // a refused array leaves its memory with us
                throw;
            }
        }
    }
    auto* block = static_cast<unsigned char*>(std::aligned_alloc(64, rounded));
    if (block == nullptr) throw std::bad_alloc();
    if (zeroElements) {
        std::memset(block, 0, rounded);
    } else {
        std::memset(block + elementBytes, 0, rounded - elementBytes);
    }
    try {
        return MLMultiArray::make(block, shape, dataType, MLMultiArray::contiguousStrides(shape),
                                  [](void* pointer) { std::free(pointer); }, {}, count);
    } catch (...) {
        std::free(block);  // a refused array leaves its memory with us
        throw;
    }
}

std::shared_ptr<MLMultiArray> kokoroArrayCopy(const KokoroAneArrays::Shape& shape, const MLMultiArray& source,
                                              MLMultiArrayDataType targetType) {
    // Checked before the block is made: a shape that cannot match is refused, not allocated first.
    if (source.count() != kokoroArrayElementCount(shape)) {
        throw platform::InvalidArgument("Kokoro array of shape " + platform::shapeDescription(shape) +
                                    " copied from one of shape " + platform::shapeDescription(source.shape()));
    }
    auto target = kokoroArrayBlock(shape, targetType, false);
    const auto count = static_cast<std::size_t>(source.count());
    if (!KokoroAneArrays::isContiguous(source)) {
        kokoroArrayGenericCopy(source, *target, source.count());
    } else if (source.dataType() == targetType) {
        std::memcpy(target->dataPointer(), source.dataPointer(), count * platform::elementByteSize(targetType));
    } else if (source.dataType() == MLMultiArrayDataType::float32 && targetType == MLMultiArrayDataType::float16) {
        platform::Float16::fromFloats(source.data<float>(), target->data<std::uint16_t>(), count);
    } else if (source.dataType() == MLMultiArrayDataType::float16 && targetType == MLMultiArrayDataType::float32) {
        platform::Float16::toFloats(source.data<std::uint16_t>(), target->data<float>(), count);
    } else {
        kokoroArrayGenericCopy(source, *target, source.count());
    }
    return target;
}

}  // namespace

std::shared_ptr<MLMultiArray> KokoroAneArrays::makeArray(const Shape& shape, MLMultiArrayDataType dataType) {
    return kokoroArrayBlock(shape, dataType, true);
}

std::shared_ptr<MLMultiArray> KokoroAneArrays::int32Array(const Shape& shape, std::span<const std::int32_t> values) {
    requireCount(shape, values.size());
    auto array = kokoroArrayBlock(shape, MLMultiArrayDataType::int32, false);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

std::shared_ptr<MLMultiArray> KokoroAneArrays::float32Array(const Shape& shape, std::span<const float> values) {
    requireCount(shape, values.size());
    auto array = kokoroArrayBlock(shape, MLMultiArrayDataType::float32, false);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

std::shared_ptr<MLMultiArray> KokoroAneArrays::float16Array(const Shape& shape, std::span<const float> values) {
    requireCount(shape, values.size());
    auto array = kokoroArrayBlock(shape, MLMultiArrayDataType::float16, false);
    platform::Float16::fromFloats(values.data(), array->data<std::uint16_t>(), values.size());
    return array;
}

std::shared_ptr<MLMultiArray> KokoroAneArrays::float32Array(const Shape& shape, const MLMultiArray& source) {
    return kokoroArrayCopy(shape, source, MLMultiArrayDataType::float32);
}

std::shared_ptr<MLMultiArray> KokoroAneArrays::float16Array(const Shape& shape, const MLMultiArray& source) {
    return kokoroArrayCopy(shape, source, MLMultiArrayDataType::float16);
}

void KokoroAneArrays::requireCount(const Shape& shape, std::size_t count, std::string_view arrayName) {
    const auto expected = kokoroArrayElementCount(shape);
    if (expected < 0 || static_cast<std::size_t>(expected) != count) {
        throw platform::InvalidArgument(std::string(arrayName) + " of shape " + platform::shapeDescription(shape) + " given " +
                                    std::to_string(count) + " values");
    }
}

std::vector<float> KokoroAneArrays::readFloats(const MLMultiArray& array) {
    const auto count = static_cast<std::size_t>(array.count());
    std::vector<float> values(count);
    if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
        if (count) std::memcpy(values.data(), array.dataPointer(), count * sizeof(float));
    } else if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
        platform::Float16::toFloats(array.data<std::uint16_t>(), values.data(), count);
    } else {
        for (std::size_t k = 0; k < count; ++k) values[k] = static_cast<float>(array.value(static_cast<std::int64_t>(k)));
    }
    return values;
}

bool KokoroAneArrays::isContiguous(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        if (shape[k] <= 1) continue;
        if (strides[k] != expected) return false;
        expected *= shape[k];
    }
    return true;
}

}  // namespace murmel
