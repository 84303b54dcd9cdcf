/*
 * Fill, copy and prefetch helpers for platform multi-arrays. When an array's storage is one packed
 * block they work on raw memory; otherwise they go element by element through value and setValue.
 * copyData tries a block move first, then the array's own copyValues for equal shapes, then a
 * buffered row-major copy.
 */
#include "Murmel/Shared/CoreMLExtensions.hpp"

#include "Murmel/Shared/ANEMemoryUtils.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace murmel {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// True when the array's memory is exactly its elements, row-major without padding.
bool isPacked(const MLMultiArray& array) { return array.isContiguous(); }

// NaN becomes 0, and other values are clamped before the cast so it never goes out of range. For
// example, 3e9 gives 2147483647 and -2.7 gives -2.
std::int32_t int32Value(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

}  // namespace

void resetData(MLMultiArray& array, double value) {
    const std::int64_t count = array.count();
    // Returning on an empty array also keeps `elements - 1` in the Float16 branch from wrapping
    // around.
    if (count == 0) return;
    if (isPacked(array)) {
        const auto elements = static_cast<std::size_t>(count);
        // All-zero bytes are zero in each of the four handled types; -0.0 also takes this path and
        // is stored as +0.
        if (value == 0.0) {
            std::memset(array.dataPointer(), 0, elements * static_cast<std::size_t>(ANEMemoryUtils::getElementSize(array.dataType())));
            return;
        }
        switch (array.dataType()) {
            case MLMultiArrayDataType::int32: std::fill_n(array.data<std::int32_t>(), elements, int32Value(value)); return;
            case MLMultiArrayDataType::float64: std::fill_n(array.data<double>(), elements, value); return;
            case MLMultiArrayDataType::float32: std::fill_n(array.data<float>(), elements, static_cast<float>(value)); return;
            case MLMultiArrayDataType::float16: {
                // The Float16 conversion is left to setValue on the first element, whose bit
                // pattern is then copied to the rest.
                array.setValue(0, value);  // rounds once, to nearest even
                std::fill_n(array.data<std::uint16_t>() + 1, elements - 1, array.data<std::uint16_t>()[0]);
                return;
            }
        }
    }
    // Reached for arrays with padding, and for any data type the switch does not return on.
    for (std::int64_t i = 0; i < count; ++i) array.setValue(i, value);
}

void copyData(MLMultiArray& destination, const MLMultiArray& source) {
    const std::int64_t count = destination.count();
    // Only the destination's count is copied; extra elements of a larger source are ignored.
    if (source.count() < count) throw ANEMemoryError(ANEMemoryError::Code::invalidArrayBounds);
    if (source.dataType() == destination.dataType() && source.shape() == destination.shape() &&
        source.strides() == destination.strides() && isPacked(destination)) {
        // memmove rather than memcpy, so overlapping source and destination memory is handled.
        std::memmove(destination.dataPointer(), source.dataPointer(),
                     static_cast<std::size_t>(count) * static_cast<std::size_t>(ANEMemoryUtils::getElementSize(source.dataType())));
        return;
    }
    if (source.shape() == destination.shape()) {
        destination.copyValues(source);
        return;
    }
    // Shapes differ: element i of the source (row-major) goes to element i of this array. Read first,
    // so arrays that share memory copy like separate ones.
    std::vector<double> values(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = source.value(i);
    for (std::int64_t i = 0; i < count; ++i) destination.setValue(i, values[static_cast<std::size_t>(i)]);
}

void prefetchToNeuralEngine(const MLMultiArray& array) {
    if (array.count() < 1) return;
    // The volatile target keeps both reads from being optimised away.
    volatile double sink = array.value(0);
    sink = array.value(array.count() - 1);
    (void)sink;
}

std::shared_ptr<platform::MLFeatureProvider> compatPrediction(const platform::MLModel& model,
                                                              const platform::MLFeatureProvider& input,
                                                              const platform::MLPredictionOptions& options) {
    // A plain pass-through to the model's prediction.
    return model.prediction(input, options);
}

}  // namespace murmel
