#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"

#include "Platform/ML/MLFeatureValue.hpp"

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

}  // namespace murmel
