#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"

#include "Murmel/ASR/Streaming/StreamingModelInputs.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"

#include <algorithm>
#include <cmath>

namespace murmel {
namespace EncoderCacheManager {

std::shared_ptr<platform::MLMultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                                        platform::MLMultiArrayDataType dataType) {
    // Owned arrays start zero-filled.
    return platform::MLMultiArray::make(shape, dataType);
}

Caches createInitialCaches(const CacheConfig& config) {
    Caches caches;
    caches.channel = createZeroArray(config.channelShape, platform::MLMultiArrayDataType::float32);
    caches.time = createZeroArray(config.timeShape, platform::MLMultiArrayDataType::float32);
    caches.len = createZeroArray(config.lenShape, platform::MLMultiArrayDataType::int32);
    return caches;
}

Caches extractCachesFromOutput(const platform::MLFeatureProvider& output, const std::string& channelKey,
                               const std::string& timeKey, const std::string& lenKey) {
    return {outputArray(output, channelKey), outputArray(output, timeKey), outputArray(output, lenKey)};
}

}  // namespace EncoderCacheManager

std::shared_ptr<platform::MLMultiArray> outputArray(const platform::MLFeatureProvider& output, const std::string& name) {
    // A prediction's outputs are read where they are: a copy of the value, made and dropped for every
    // output of every step, cost two more counts of the array's owners.
    if (const auto* dictionary = dynamic_cast<const platform::MLDictionaryFeatureProvider*>(&output)) {
        const auto found = dictionary->dictionary().find(name);
        return found == dictionary->dictionary().end() ? nullptr : found->second.multiArrayValue();
    }
    const auto value = output.featureValue(name);
    if (!value) return nullptr;
    return value->multiArrayValue();
}

std::shared_ptr<platform::MLMultiArray> copyArray(const platform::MLMultiArray& source) {
    auto copy = platform::MLMultiArray::make(source.shape(), source.dataType());
    copy->copyValues(source);
    return copy;
}

std::shared_ptr<platform::MLMultiArray> int32Array(const std::vector<std::int64_t>& shape, std::int64_t value) {
    auto array = platform::MLMultiArray::make(shape, platform::MLMultiArrayDataType::int32);
    array->setValue(0, static_cast<double>(value));
    return array;
}

std::int64_t largestFloatIndex(const float* v, std::int64_t n) {
    // What std::max_element finds (a NaN first stays, later NaNs are passed over, the first of equals
    // wins, -0 and +0 equal), in two passes the compiler can run eight lanes wide: the largest value,
    // then its first place. A joint's logits are searched once a step: one at a time, a thousand
    // values took as long as a tiny decoder's call.
    if (n < 1) return 0;
    if (std::isnan(v[0])) return 0;
    float lanes[8];
    std::fill_n(lanes, 8, v[0]);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; ++k) lanes[k] = v[i + k] > lanes[k] ? v[i + k] : lanes[k];
    }
    float largest = lanes[0];
    for (int k = 1; k < 8; ++k) largest = lanes[k] > largest ? lanes[k] : largest;
    for (; i < n; ++i) largest = v[i] > largest ? v[i] : largest;
    for (i = 0; i < n; ++i) {
        if (v[i] == largest) return i;
    }
    return 0;
}

std::int64_t largestElementIndex(const platform::MLMultiArray& values) {
    if (values.count() < 1) throw ASRError::processingFailed("Cannot take the largest element of an empty array");
    if (values.dataType() == platform::MLMultiArrayDataType::float32 && values.isContiguous()) {
        return largestFloatIndex(values.data<float>(), values.count());
    }
    const auto all = values.floatValues();
    return std::max_element(all.begin(), all.end()) - all.begin();
}

std::shared_ptr<platform::MLMultiArray> firstTimeStep(const platform::MLMultiArray& decoderOutput) {
    std::shared_ptr<platform::MLMultiArray> step;
    firstTimeStep(decoderOutput, step);
    return step;
}

const std::shared_ptr<platform::MLMultiArray>& firstTimeStep(const platform::MLMultiArray& decoderOutput,
                                                             std::shared_ptr<platform::MLMultiArray>& slot) {
    const auto& shape = decoderOutput.shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[2] < 1 || decoderOutput.dataType() != platform::MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("The decoder output must be float32 [1, H, U], got " + platform::shapeDescription(shape));
    }
    const std::int64_t h = shape[1];
    float* t = reusableArray(slot, {1, h, 1}, platform::MLMultiArrayDataType::float32).data<float>();
    const float* s = decoderOutput.data<float>();
    for (std::int64_t i = 0; i < h; ++i) t[i] = s[i * decoderOutput.strides()[1]];
    return slot;
}

void copyMelFrames(const platform::MLMultiArray& source, std::int64_t from, platform::MLMultiArray& target, std::int64_t at,
                   std::int64_t count) {
    const std::int64_t bands = std::min(source.shape()[1], target.shape()[1]);
    const float* s = source.data<float>();
    float* t = target.data<float>();
    const auto& ss = source.strides();
    const auto& ts = target.strides();
    if (ss[2] == 1 && ts[2] == 1) {
        // Frames next to each other in both: a band's run is one copy.
        for (std::int64_t m = 0; m < bands; ++m) std::copy_n(s + m * ss[1] + from, count, t + m * ts[1] + at);
        return;
    }
    for (std::int64_t m = 0; m < bands; ++m) {
        for (std::int64_t j = 0; j < count; ++j) t[m * ts[1] + (at + j) * ts[2]] = s[m * ss[1] + (from + j) * ss[2]];
    }
}

}  // namespace murmel
