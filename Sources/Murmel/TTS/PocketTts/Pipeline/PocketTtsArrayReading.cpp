/*
 * Implements the checked readers. readFloats rejects an int32 array or one holding fewer than
 * `count` values before it reads any storage. It then copies contiguous float storage in one pass
 * suited to its element type, and reads every other layout one index at a time. firstValue is
 * readFloats with a count of 1.
 */
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsArrayReading.hpp"

#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Platform/ML/Float16.hpp"

#include <cstring>

namespace murmel::PocketTtsArrayReading {

void readFloats(const platform::MLMultiArray& array, std::size_t count, float* destination, std::string_view what) {
    using platform::MLMultiArrayDataType;
    const auto type = array.dataType();
    // int32 is rejected by its type alone, before the count is looked at, so a short int32 array
    // reports its type rather than its size.
    if (type == MLMultiArrayDataType::int32) {
        throw PocketTTSError::processingFailed(std::string(what) + " is " + std::string(platform::description(type)) +
                                               ", expected floating-point values");
    }
    if (array.count() < static_cast<std::int64_t>(count)) {
        throw PocketTTSError::processingFailed(std::string(what) + " holds " + std::to_string(array.count()) + " values, expected at least " +
                                               std::to_string(count));
    }
    // In contiguous storage the first `count` values sit next to each other in the buffer. The
    // int32 case cannot be reached here and only keeps the switch complete.
    if (array.isContiguous()) {
        switch (type) {
            case MLMultiArrayDataType::float32: std::memcpy(destination, array.data<float>(), count * sizeof(float)); return;
            case MLMultiArrayDataType::float16: platform::Float16::toFloats(array.data<std::uint16_t>(), destination, count); return;
            case MLMultiArrayDataType::float64:
                for (std::size_t i = 0; i < count; ++i) destination[i] = static_cast<float>(array.data<double>()[i]);
                return;
            case MLMultiArrayDataType::int32: break;
        }
    }
    // Strided arrays, including float16 and float64 ones, take this per-element path, which
    // converts each value to float.
    for (std::size_t i = 0; i < count; ++i) destination[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
}

float firstValue(const platform::MLMultiArray& array, std::string_view what) {
    float value = 0;
    // With a count of 1, an empty array throws "holds 0 values, expected at least 1".
    readFloats(array, 1, &value, what);
    return value;
}

}  // namespace murmel::PocketTtsArrayReading
