#pragma once
// Reading model outputs safely: whatever element type and layout an output array has, its values come
// back as dense row-major floats, so a model that answers in another type or with padded rows is read
// correctly instead of as raw memory.
#include "Platform/ML/MLMultiArray.hpp"

#include <vector>

namespace murmel {

// Every element of `array` in row-major order as 32-bit floats (copied straight when the array already
// is dense Float32).
std::vector<float> denseFloatValues(const platform::MLMultiArray& array);

}  // namespace murmel
