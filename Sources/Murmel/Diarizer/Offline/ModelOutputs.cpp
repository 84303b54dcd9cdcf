/*
 * Returns an output array's values as floats, copying raw memory only when it is contiguous
 * Float32 and using floatValues otherwise.
 */
#include "Murmel/Diarizer/Offline/ModelOutputs.hpp"

namespace murmel {

std::vector<float> denseFloatValues(const platform::MLMultiArray& array) {
    if (array.dataType() == platform::MLMultiArrayDataType::float32 && array.isContiguous()) {
        const float* data = array.data<float>();
        return std::vector<float>(data, data + array.count());
    }
    return array.floatValues();
}

}  // namespace murmel
