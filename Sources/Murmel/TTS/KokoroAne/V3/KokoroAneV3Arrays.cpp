#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Arrays.hpp"

#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"
#include "Platform/ML/Float16.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace murmel {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

std::int64_t kokoroV3ArrayCount(const KokoroAneV3Arrays::Shape& shape) {
    std::int64_t count = 1;
    for (const auto dimension : shape) count *= dimension;
    return count;
}

void kokoroV3ArrayRequireCount(const KokoroAneV3Arrays::Shape& shape, std::size_t count) {
    const auto expected = kokoroV3ArrayCount(shape);
    if (expected < 0 || static_cast<std::size_t>(expected) != count) {
        throw std::invalid_argument("Kokoro v3 array of shape " + platform::shapeDescription(shape) + " given " +
                                    std::to_string(count) + " values");
    }
}

KokoroAneV3Arrays::Pointer kokoroV3ArrayCopy(const KokoroAneV3Arrays::Shape& shape, const MLMultiArray& source,
                                             MLMultiArrayDataType targetType) {
    kokoroV3ArrayRequireCount(shape, static_cast<std::size_t>(source.count()));
    if (!KokoroAneV3Arrays::isContiguous(source)) {
        const auto values = KokoroAneV3Arrays::readFloats(source);
        return targetType == MLMultiArrayDataType::float16 ? KokoroAneV3Arrays::float16Array(shape, values)
                                                           : KokoroAneV3Arrays::float32Array(shape, values);
    }
    auto target = KokoroAneArrays::makeArray(shape, targetType);
    const auto count = static_cast<std::size_t>(source.count());
    if (count == 0) return target;
    if (source.dataType() == targetType) {
        std::memcpy(target->dataPointer(), source.dataPointer(), count * platform::elementByteSize(targetType));
    } else if (source.dataType() == MLMultiArrayDataType::float32 && targetType == MLMultiArrayDataType::float16) {
        platform::Float16::fromFloats(source.data<float>(), target->data<std::uint16_t>(), count);
    } else if (source.dataType() == MLMultiArrayDataType::float16 && targetType == MLMultiArrayDataType::float32) {
        platform::Float16::toFloats(source.data<std::uint16_t>(), target->data<float>(), count);
    } else {
        KokoroAneV3Arrays::genericCopy(source, *target, source.count());
    }
    return target;
}

}  // namespace

KokoroAneV3Arrays::Pointer KokoroAneV3Arrays::int32Array(const Shape& shape, std::span<const std::int32_t> values) {
    kokoroV3ArrayRequireCount(shape, values.size());
    auto array = KokoroAneArrays::makeArray(shape, MLMultiArrayDataType::int32);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

KokoroAneV3Arrays::Pointer KokoroAneV3Arrays::float32Array(const Shape& shape, std::span<const float> values) {
    kokoroV3ArrayRequireCount(shape, values.size());
    auto array = KokoroAneArrays::makeArray(shape, MLMultiArrayDataType::float32);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

KokoroAneV3Arrays::Pointer KokoroAneV3Arrays::float16Array(const Shape& shape, std::span<const float> values) {
    kokoroV3ArrayRequireCount(shape, values.size());
    auto array = KokoroAneArrays::makeArray(shape, MLMultiArrayDataType::float16);
    if (!values.empty()) platform::Float16::fromFloats(values.data(), array->data<std::uint16_t>(), values.size());
    return array;
}

KokoroAneV3Arrays::Pointer KokoroAneV3Arrays::float32Array(const Shape& shape, const MLMultiArray& source) {
    return kokoroV3ArrayCopy(shape, source, MLMultiArrayDataType::float32);
}

KokoroAneV3Arrays::Pointer KokoroAneV3Arrays::float16Array(const Shape& shape, const MLMultiArray& source) {
    return kokoroV3ArrayCopy(shape, source, MLMultiArrayDataType::float16);
}

std::vector<float> KokoroAneV3Arrays::readFloats(const MLMultiArray& array) {
    return KokoroAneArrays::readFloats(array);
}

bool KokoroAneV3Arrays::isContiguous(const MLMultiArray& array) { return KokoroAneArrays::isContiguous(array); }

void KokoroAneV3Arrays::genericCopy(const MLMultiArray& source, MLMultiArray& target, std::int64_t count) {
    for (std::int64_t k = 0; k < count; ++k) target.setValue(k, source.value(k));
}

}  // namespace murmel
