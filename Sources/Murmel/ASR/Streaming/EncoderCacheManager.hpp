#pragma once
// The state tensors of cache-aware streaming encoders: all-zero arrays of given shapes, a zeroed cache
// triple (channel cache, time cache, cache length), and the updated triple pulled out of an encoder's
// output by feature name. Keeps nothing itself; the tensors belong to the recogniser that made them.
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace murmel {

namespace EncoderCacheManager {

struct CacheConfig {
    std::vector<std::int64_t> channelShape;  // shape of the channel cache (float)
    std::vector<std::int64_t> timeShape;     // shape of the time cache (float)
    std::vector<std::int64_t> lenShape;      // shape of the cache-length tensor (int32)
};

struct Caches {
    std::shared_ptr<platform::MLMultiArray> channel;
    std::shared_ptr<platform::MLMultiArray> time;
    std::shared_ptr<platform::MLMultiArray> len;
};

// A contiguous array of `shape` and `dataType`, every element 0. Throws platform::MLModelError for a
// shape it cannot allocate (empty, negative, beyond 64-bit) and std::bad_alloc.
std::shared_ptr<platform::MLMultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                                        platform::MLMultiArrayDataType dataType);
// Channel and time caches (float) and the length tensor (int32), all zero, made in that order; the
// first failure is passed on.
Caches createInitialCaches(const CacheConfig& config);
// The output's multi-arrays of the three names; a member is null when the output lacks that feature or
// it is not a multi-array. Never throws.
Caches extractCachesFromOutput(const platform::MLFeatureProvider& output, const std::string& channelKey,
                               const std::string& timeKey, const std::string& lenKey);

}  // namespace EncoderCacheManager

// The multi-array named `name` of a model output, or null when absent or of another kind.
std::shared_ptr<platform::MLMultiArray> outputArray(const platform::MLFeatureProvider& output, const std::string& name);
// A new contiguous copy of `source` (same shape and element type).
std::shared_ptr<platform::MLMultiArray> copyArray(const platform::MLMultiArray& source);
// A [1, 1] (or [1]) int32 array holding `value`.
std::shared_ptr<platform::MLMultiArray> int32Array(const std::vector<std::int64_t>& shape, std::int64_t value);

// The position of the largest element of `values` in row-major order (the first among equals), any
// element type. Throws ASRError::processingFailed for an empty array.
std::int64_t largestElementIndex(const platform::MLMultiArray& values);
// The same over `n` float values (0 for none).
std::int64_t largestFloatIndex(const float* values, std::int64_t n);
// Position 0 of the last axis of a float32 decoder output [1, H, U] as a new [1, H, 1]. Throws
// ASRError::processingFailed for another rank, element type or an empty last axis.
std::shared_ptr<platform::MLMultiArray> firstTimeStep(const platform::MLMultiArray& decoderOutput);
// The same written into `slot` (see reusableArray), which is returned.
const std::shared_ptr<platform::MLMultiArray>& firstTimeStep(const platform::MLMultiArray& decoderOutput,
                                                             std::shared_ptr<platform::MLMultiArray>& slot);
// Frames [from, from + count) of the float32 mel array `source` [1, N, T] into frames [at, at + count) of
// `target` [1, N', F], over the first min(N, N') bands, through both arrays' strides. The caller keeps the
// frame ranges inside both arrays.
void copyMelFrames(const platform::MLMultiArray& source, std::int64_t from, platform::MLMultiArray& target, std::int64_t at,
                   std::int64_t count);

}  // namespace murmel
