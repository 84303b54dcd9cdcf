/*
 * Builds model input arrays from flat float or int32 vectors and reads model outputs back as flat
 * floats. Both makers share one template: it checks the shape's element count against the vector
 * size, allocates through the runtime, and copies the values in one block. Extraction copies
 * straight from the buffer for a contiguous float32 array and otherwise lets the runtime convert.
 */
#include "Murmel/TTS/StyleTTS2/StyleTTS2MultiArray.hpp"

#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include <cstring>
#include <string>

namespace murmel {
namespace {

template <typename Value>
std::shared_ptr<platform::MLMultiArray> styleArrayMake(const std::vector<Value>& values, const platform::MLMultiArray::Shape& shape,
                                                       platform::MLMultiArrayDataType type) {
    // An empty shape leaves the product at 1, so a scalar needs exactly one value. A shape of [2,
    // 3] needs 6 values, and 5 or 7 throw.
    std::int64_t count = 1;
    for (const auto dimension : shape) count *= dimension;
    if (count != static_cast<std::int64_t>(values.size())) {
        throw StyleTTS2Error::invalidTensorShape("multiarray", platform::shapeDescription(shape),
                                                 std::to_string(values.size()) + " values");
    }
    // The runtime has no rank-0 array: a scalar is one element of shape [1].
    auto array = platform::MLMultiArray::make(shape.empty() ? platform::MLMultiArray::Shape{1} : shape, type);
    // The block copy relies on the new array being dense and row-major with elements of
    // sizeof(Value) bytes, which is why float is paired with float32 and int32_t with int32. The
    // guard skips the copy when a zero dimension leaves the vector empty.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(Value));
    return array;
}

}  // namespace

std::shared_ptr<platform::MLMultiArray> StyleTTS2MultiArray::makeFloat32(const std::vector<float>& values,
                                                                         const platform::MLMultiArray::Shape& shape) {
    return styleArrayMake(values, shape, platform::MLMultiArrayDataType::float32);
}

std::shared_ptr<platform::MLMultiArray> StyleTTS2MultiArray::makeInt32(const std::vector<std::int32_t>& values,
                                                                       const platform::MLMultiArray::Shape& shape) {
    return styleArrayMake(values, shape, platform::MLMultiArrayDataType::int32);
}

std::vector<float> StyleTTS2MultiArray::extractFloats(const platform::MLMultiArray& array) {
    // Only this combination lets the buffer be read as count() floats in row-major order.
    if (array.dataType() == platform::MLMultiArrayDataType::float32 && array.isContiguous()) {
        const float* data = array.data<float>();
        return std::vector<float>(data, data + array.count());
    }
    // Strided or other element types: the runtime's row-major walk through the strides converts.
    return array.floatValues();
}

}  // namespace murmel
