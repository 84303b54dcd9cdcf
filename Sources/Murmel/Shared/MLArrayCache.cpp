/*
 * Pools aligned MLMultiArray buffers per (shape, element type) key behind one mutex. getArray pops
 * the array most recently kept for its key, or else allocates a zero-filled aligned one.
 * returnArray pushes an array back under its own shape and type, within a per-key share of
 * maxCacheSize_, and prewarm fills keys ahead of use. Arrays travel as shared_ptr, so dropping one
 * from the pool only drops the pool's reference.
 */
#include "Murmel/Shared/MLArrayCache.hpp"

#include "Murmel/Shared/ANEMemoryUtils.hpp"

#include <algorithm>
#include <functional>

namespace murmel {

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
    std::size_t hash = 0;
    auto feed = [&hash](std::int64_t value) {
        // Each value is mixed into the running hash through the shifts, so the result depends on
        // the order in which values are fed.
        hash ^= std::hash<std::int64_t>{}(value) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    };
    // The rank goes in first, so shapes of different rank feed different sequences.
    feed(static_cast<std::int64_t>(key.shape.size()));
    for (std::int64_t extent : key.shape) feed(extent);
    feed(platform::rawValue(key.dataType));
    return hash;
}

MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize_(maxCacheSize) {}

std::shared_ptr<platform::MLMultiArray> MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                                               platform::MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(CacheKey{shape, dataType});
    if (found != cache_.end() && !found->second.empty()) {
        // Taking from the back reuses the array returned most recently.
        auto array = std::move(found->second.back());
        found->second.pop_back();
        return array;
    }
    // A miss, or a key whose list is empty, allocates; the new array is not recorded until it
    // comes back through returnArray.
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(std::shared_ptr<platform::MLMultiArray> array) {
    if (!array) return;
    std::lock_guard lock(mutex_);
    // The limit is computed from the key count before this array's key may be added. Example:
    // capacity 100 with 4 keys gives 25 per key; a negative capacity gives 0, and no new key is
    // created while the limit is 0.
    const std::size_t limit = static_cast<std::size_t>(std::max(maxCacheSize_, 0)) / std::max<std::size_t>(cache_.size(), 1);
    CacheKey key{array->shape(), array->dataType()};
    auto found = cache_.find(key);
    if (found == cache_.end()) {
        if (limit > 0) cache_.emplace(std::move(key), std::vector<std::shared_ptr<platform::MLMultiArray>>{std::move(array)});
        return;
    }
    auto& list = found->second;
    // Pointers are compared, so only the same object counts as already kept.
    if (std::find(list.begin(), list.end(), array) != list.end()) return;  // given back twice
    if (list.size() < limit) list.push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<ShapeAndType>& shapes) {
    if (shapes.empty()) return;
    std::lock_guard lock(mutex_);
    // Example: capacity 100 and 3 pairs give min(5, 33) = 5 arrays each; 30 pairs give 3; more
    // than 100 pairs give 0.
    const std::size_t perPair = std::min<std::size_t>(5, static_cast<std::size_t>(std::max(maxCacheSize_, 0)) / shapes.size());
    for (const auto& [shape, dataType] : shapes) {
        std::vector<std::shared_ptr<platform::MLMultiArray>> arrays;
        try {
            // Arrays are collected locally and enter the map only once every allocation for the
            // pair has succeeded.
            for (std::size_t i = 0; i < perPair; ++i) arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (...) {
            continue;  // this pair stays as it was; the next one is prewarmed
        }
        // insert_or_assign replaces any arrays already kept under the key, so prewarm can shrink a
        // list, down to empty when perPair is 0.
        cache_.insert_or_assign(CacheKey{shape, dataType}, std::move(arrays));
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::arrayCount(const CacheKey& key) const {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(key);
    return found == cache_.end() ? 0 : found->second.size();
}

std::size_t MLArrayCache::keyCount() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

MLArrayCache& sharedMLArrayCache() {
    // Function-local static, constructed once on the first call.
    static MLArrayCache instance(100);
    return instance;
}

}  // namespace murmel
