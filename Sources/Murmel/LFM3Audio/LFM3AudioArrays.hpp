#pragma once
// Model arrays made once per runner and reused for every prediction: filled multi-arrays, a zero-filled
// array for every multi-array input of a model, and a preallocated output backing for every multi-array
// output (32-bit integer arrays where the model declares them, half precision otherwise).
#include "Platform/ML/MLModelDescription.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace murmel {

struct LFM3AudioArrays {
    using Arrays = std::map<std::string, std::shared_ptr<platform::MLMultiArray>>;

    // A new Int32 array of `shape` with every element `fill`; throws the array's creation error.
    static std::shared_ptr<platform::MLMultiArray> int32(const platform::MLMultiArray::Shape& shape, std::int32_t fill);
    // A new Float16 array of `shape` with every element `fill` (given as a float, rounded to half).
    static std::shared_ptr<platform::MLMultiArray> float16(const platform::MLMultiArray::Shape& shape, float fill);
    // One zero-filled array per multi-array input (Int32 for Int32 inputs, Float16 otherwise).
    static Arrays zeroInputs(const platform::MLModelDescription& description);
    // The same for outputs; an output without a static shape throws LFM3AudioError::invalidModel
    // ("output <name> has no static shape").
    static Arrays outputBackings(const platform::MLModelDescription& description);
    // The number of elements of `shape`, or -1 when a dimension is negative or the product passes 64 bits
    // (shapes come from the model folders' manifests).
    static std::int64_t elementCount(const platform::MLMultiArray::Shape& shape);
};

}  // namespace murmel
