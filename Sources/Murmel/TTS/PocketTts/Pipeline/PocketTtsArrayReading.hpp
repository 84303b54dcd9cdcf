#pragma once
// Reading values out of model outputs without trusting them: the element type must be a floating-point
// type, the array must hold the values wanted, and strided storage is walked through its strides.
#include "Platform/ML/MLMultiArray.hpp"

#include <cstddef>
#include <string_view>

namespace murmel::PocketTtsArrayReading {

// Copies the first `count` values of `array` (row-major) into `destination` as 32-bit floats. Throws
// PocketTTSError.processingFailed naming `what` when the array is not Float32, Float16 or Double, or
// holds fewer than `count` values.
// The message is built only on failure, so a frame that reads its outputs allocates nothing here.
void readFloats(const platform::MLMultiArray& array, std::size_t count, float* destination, std::string_view what);

// Element 0 of `array` as a float, with the same checks.
float firstValue(const platform::MLMultiArray& array, std::string_view what);

}  // namespace murmel::PocketTtsArrayReading
