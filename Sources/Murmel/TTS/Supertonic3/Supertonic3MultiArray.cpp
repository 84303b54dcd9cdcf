/*
 * Builds model input arrays from flat float or 32-bit integer vectors, and reads any array back as
 * 32-bit floats. Both builders go through one template that checks the shape's element count
 * against the number of values, allocates an array of the requested type and fills it with a
 * single byte copy. extractFloats copies contiguous float32 data directly, converts other
 * contiguous types element by element, and leaves non-contiguous arrays to the array's own
 * floatValues.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3MultiArray.hpp"

#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Platform/ML/Float16.hpp"

#include <cstring>
#include <limits>

namespace murmel {
namespace {

// The element count of `shape` (1 when empty); nothing for a negative dimension or a count past 64 bits.
std::optional<std::int64_t> multiArrayElementCount(const std::vector<std::int64_t>& shape) {
    // Starts at 1, so an empty shape counts one element; [2, 3, 4] gives 24.
    std::int64_t count = 1;
    for (const auto dim : shape) {
        if (dim < 0) return std::nullopt;
        // Dividing the maximum by dim before multiplying catches overflow without performing it. A
        // zero dimension skips the test, which also avoids dividing by zero, and leaves count at 0
        // from then on.
        if (dim != 0 && count > std::numeric_limits<std::int64_t>::max() / dim) return std::nullopt;
        count *= dim;
    }
    return count;
}

template <typename Value>
std::shared_ptr<platform::MLMultiArray> multiArrayMake(const std::vector<Value>& values, const std::vector<std::int64_t>& shape,
                                                       platform::MLMultiArrayDataType type, const char* stage) {
    const auto count = multiArrayElementCount(shape);
    // An invalid shape and a count mismatch both throw. The expected text is the count when there
    // is one, or "a valid shape" when there is not.
    if (!count || *count != static_cast<std::int64_t>(values.size())) {
        throw Supertonic3Error::invalidTensorShape(
            stage, (count ? std::to_string(*count) : std::string("a valid shape")) + " (shape " + Supertonic3Error::bracketed(shape) + ")",
            std::to_string(values.size()));
    }
    // An empty shape becomes [1], which agrees with the count of 1 computed above, so exactly one
    // value fills it.
    auto array = platform::MLMultiArray::make(shape.empty() ? std::vector<std::int64_t>{1} : shape, type);
    // The byte count is the number of values times the element size. The copy is skipped for an
    // empty vector, whose data() may be null.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(Value));
    return array;
}

}  // namespace

std::shared_ptr<platform::MLMultiArray> Supertonic3MultiArray::makeFloat32(const std::vector<float>& values,
                                                                           const std::vector<std::int64_t>& shape) {
    return multiArrayMake(values, shape, platform::MLMultiArrayDataType::float32, "makeFloat32");
}

std::shared_ptr<platform::MLMultiArray> Supertonic3MultiArray::makeInt32(const std::vector<std::int32_t>& values,
                                                                         const std::vector<std::int64_t>& shape) {
    return multiArrayMake(values, shape, platform::MLMultiArrayDataType::int32, "makeInt32");
}

std::vector<float> Supertonic3MultiArray::extractFloats(const platform::MLMultiArray& array) {
    // A strided array is walked by the array itself rather than read as one block.
    if (!array.isContiguous()) return array.floatValues();
    const auto n = static_cast<std::size_t>(array.count());
    // Fast path: contiguous float32 data is copied as it is, with no conversion.
    if (array.dataType() == platform::MLMultiArrayDataType::float32) {
        const float* source = array.data<float>();
        return std::vector<float>(source, source + n);
    }
    std::vector<float> out(n);
    switch (array.dataType()) {
        // Already returned by the fast path above.
        case platform::MLMultiArrayDataType::float32:
            break;
        case platform::MLMultiArrayDataType::float16:
            // Half-precision elements are read as raw 16-bit patterns and widened in one bulk
            // call.
            platform::Float16::toFloats(array.data<std::uint16_t>(), out.data(), n);
            break;
        case platform::MLMultiArrayDataType::float64: {
            const double* source = array.data<double>();
            for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<float>(source[k]);
            break;
        }
        case platform::MLMultiArrayDataType::int32: {
            const std::int32_t* source = array.data<std::int32_t>();
            // Integers above 2^24 lose precision here; for example, 16777217 becomes 16777216.
            for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<float>(source[k]);
            break;
        }
    }
    return out;
}

}  // namespace murmel
