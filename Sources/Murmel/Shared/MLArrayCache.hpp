#pragma once
// A cache of aligned arrays keyed by shape and element type, from which arrays are taken and to which
// they are given back, so repeated predictions reuse their buffers. Operations run one at a time (one
// lock). An array handed out belongs to the caller until it gives it back. Arrays come back as their
// last user left them: callers overwrite them.
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace murmel {

class MLArrayCache {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        platform::MLMultiArrayDataType dataType = platform::MLMultiArrayDataType::float32;
        bool operator==(const CacheKey&) const = default;
    };
    // Feeds the shape's length, each dimension in order, then the data type's raw value.
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept;
    };
    using ShapeAndType = std::pair<std::vector<std::int64_t>, platform::MLMultiArrayDataType>;

    // `maxCacheSize`: the number of arrays the whole cache aims to hold.
    explicit MLArrayCache(int maxCacheSize = 100);

    // The last array kept under (shape, type), taken out of the cache as it is; otherwise a new
    // zero-filled aligned array. Throws the allocation errors of ANEMemoryUtils::createAlignedArray.
    std::shared_ptr<platform::MLMultiArray> getArray(const std::vector<std::int64_t>& shape,
                                                     platform::MLMultiArrayDataType dataType);
    // Keeps `array` under its (shape, type) while that key holds fewer than maxCacheSize ÷ (number of
    // keys, at least 1) arrays; otherwise drops it. An array that is already kept, or null, is ignored.
    void returnArray(std::shared_ptr<platform::MLMultiArray> array);
    // For each pair, replaces its key's list by min(5, maxCacheSize ÷ pairs) new zero-filled arrays
    // (an empty list when that is 0). A pair whose allocation fails is left as it was; never fails.
    void prewarm(const std::vector<ShapeAndType>& shapes);
    // Drops every kept array (arrays handed out stay with their holders).
    void clear();

    int maxCacheSize() const noexcept { return maxCacheSize_; }
    // Arrays kept under `key`, and the number of keys (including keys with empty lists).
    std::size_t arrayCount(const CacheKey& key) const;
    std::size_t keyCount() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<CacheKey, std::vector<std::shared_ptr<platform::MLMultiArray>>, CacheKeyHash> cache_;
    int maxCacheSize_;
};

// The one process-wide cache, capacity 100, made on first use.
MLArrayCache& sharedMLArrayCache();

}  // namespace murmel
