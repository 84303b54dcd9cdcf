#pragma once
// A component's pool of neural-engine-aligned arrays, looked up by a name the component chooses, plus
// the copy and view operations the components use on such arrays. Pool operations hold one lock for
// their whole duration, so two threads asking for one key get the same array; the arrays themselves
// are not guarded.
#include "Murmel/Shared/ANEMemoryUtils.hpp"

#include <map>
#include <mutex>
#include <span>
#include <string>

namespace murmel {

class ANEMemoryOptimizer {
public:
    using Shape = ANEMemoryUtils::Shape;

    static constexpr int aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr int aneTileSize = ANEMemoryUtils::aneTileSize;

    ANEMemoryOptimizer() = default;
    ANEMemoryOptimizer(const ANEMemoryOptimizer&) = delete;
    ANEMemoryOptimizer& operator=(const ANEMemoryOptimizer&) = delete;

    // A new zero-filled aligned array. An ANEMemoryError passes on as it is; any other failure (the
    // runtime refusing the shape) becomes allocationFailed.
    std::shared_ptr<platform::MLMultiArray> createAlignedArray(const Shape& shape, platform::MLMultiArrayDataType dataType);

    // The pooled array under `key` when it has this shape and type, as its last user left it; otherwise
    // a new zero-filled one, stored under the key. Failures as createAlignedArray (the pool unchanged).
    std::shared_ptr<platform::MLMultiArray> getPooledBuffer(const std::string& key, const Shape& shape,
                                                            platform::MLMultiArrayDataType dataType);
    // Stores a new zero-filled array under `key`, whatever was there. Failures as createAlignedArray.
    void initializePooledBuffer(const std::string& key, const Shape& shape, platform::MLMultiArrayDataType dataType);
    void clearBufferPool();
    // The number of pooled arrays.
    std::size_t pooledBufferCount() const;

    // Copies min(count - offset, source size) values into the destination's row-major positions offset,
    // offset + 1, ... (through its strides: an aligned array's row padding is skipped) and, with `pad`,
    // sets the positions after them to 0. A destination that is not Float32 is left alone. Throws
    // invalidArrayBounds for an offset below 0 or above the destination's count, or a destination whose
    // memory holds fewer than `count` elements.
    void optimizedCopy(std::span<const float> source, platform::MLMultiArray& destination, std::int64_t offset, bool pad);

    // A view of `shape` with its optimal strides, `offset` elements into `source`; holds the source
    // alive. Throws invalidArrayBounds when it would reach outside the source (or the offset is
    // negative), invalidShape for a negative extent, the runtime's error for an empty shape.
    std::shared_ptr<platform::MLMultiArray> createZeroCopyView(const std::shared_ptr<platform::MLMultiArray>& source,
                                                               const Shape& shape, std::int64_t offset);

private:
    std::map<std::string, std::shared_ptr<platform::MLMultiArray>> bufferPool_;
    mutable std::mutex bufferLock_;
};

}  // namespace murmel
