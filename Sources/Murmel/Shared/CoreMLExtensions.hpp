#pragma once
// Small operations on the runtime's arrays and models that the library uses everywhere: fill, copy and
// prefetch of multi-arrays, and the prediction shim.
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <memory>

namespace murmel {

// Sets every element to `value`: a byte fill for 0 over an array without padding, a typed fill for
// other values there (Int32 truncated and clamped, Float16 rounded to nearest even), and element by
// element through the strides otherwise. Never fails.
void resetData(platform::MLMultiArray& array, double value);

// Copies source elements 0 ... count - 1 (row-major) into this array's elements 0 ... count - 1,
// converting numbers: one block move when element type, shape and strides agree and the array has no
// padding. Throws ANEMemoryError::invalidArrayBounds when the source has fewer elements than
// `destination`.
void copyData(platform::MLMultiArray& destination, const platform::MLMultiArray& source);

// Touches the first and the last element (by row-major position) so the memory is paged in; an empty
// array is left alone.
void prefetchToNeuralEngine(const platform::MLMultiArray& array);

// The model's prediction with the same input and options; its errors pass on unchanged.
std::shared_ptr<platform::MLFeatureProvider> compatPrediction(const platform::MLModel& model,
                                                              const platform::MLFeatureProvider& input,
                                                              const platform::MLPredictionOptions& options = {});

}  // namespace murmel
