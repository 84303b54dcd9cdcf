/*
 * Builds model-sized multi-arrays from a model description: filled arrays of a given shape, zeroed
 * arrays for the inputs and preallocated backings for the outputs. Int32 is used only where the
 * constraint declares it; any other data type gets Float16.
 */
#include "Murmel/LFM3Audio/LFM3AudioArrays.hpp"

#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Platform/ML/Float16.hpp"

#include <algorithm>

namespace murmel {
namespace {

// Any declared type other than int32, such as float32, gets a Float16 array.
std::shared_ptr<platform::MLMultiArray> arrayFor(const platform::MLMultiArrayConstraint& constraint) {
    if (constraint.dataType == platform::MLMultiArrayDataType::int32) return LFM3AudioArrays::int32(constraint.shape, 0);
    return LFM3AudioArrays::float16(constraint.shape, 0.0f);
}

}  // namespace

std::shared_ptr<platform::MLMultiArray> LFM3AudioArrays::int32(const platform::MLMultiArray::Shape& shape,
                                                               std::int32_t fill) {
    auto array = platform::MLMultiArray::make(shape, platform::MLMultiArrayDataType::int32);
    std::fill_n(array->data<std::int32_t>(), array->count(), fill);
    return array;
}

std::shared_ptr<platform::MLMultiArray> LFM3AudioArrays::float16(const platform::MLMultiArray::Shape& shape, float fill) {
    auto array = platform::MLMultiArray::make(shape, platform::MLMultiArrayDataType::float16);
    // The fill is converted to half-precision bits once, and that bit pattern is written into
    // every element.
    std::fill_n(array->data<std::uint16_t>(), array->count(), platform::Float16::fromFloat(fill));
    return array;
}

LFM3AudioArrays::Arrays LFM3AudioArrays::zeroInputs(const platform::MLModelDescription& description) {
    Arrays arrays;
    for (const auto& [name, feature] : description.inputDescriptionsByName) {
        // Features without a multi-array constraint get no array.
        if (!feature.multiArrayConstraint) continue;
        arrays[name] = arrayFor(*feature.multiArrayConstraint);
    }
    return arrays;
}

LFM3AudioArrays::Arrays LFM3AudioArrays::outputBackings(const platform::MLModelDescription& description) {
    Arrays arrays;
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        if (!feature.multiArrayConstraint) continue;
        // Outputs need a static shape to be preallocated; inputs are not checked for one.
        if (feature.multiArrayConstraint->shape.empty()) {
            throw LFM3AudioError::invalidModel("output " + name + " has no static shape");
        }
        arrays[name] = arrayFor(*feature.multiArrayConstraint);
    }
    return arrays;
}

std::int64_t LFM3AudioArrays::elementCount(const platform::MLMultiArray::Shape& shape) {
    std::int64_t count = 1;
    for (const auto dimension : shape) {
        // The overflow test comes before the multiply; a zero dimension skips it and gives 0, and
        // an empty shape gives 1.
        if (dimension < 0 || (dimension > 0 && count > INT64_MAX / dimension)) return -1;
        count *= dimension;
    }
    return count;
}

}  // namespace murmel
