/*
 * Builds the pool, copy and view operations on top of ANEMemoryUtils. Every allocation goes
 * through createAlignedArray, which asks for zero-filled aligned memory and turns foreign failures
 * into ANEMemoryError. The pool maps a caller-chosen key to one array. Each pool method holds
 * bufferLock_ for its whole body, allocation included. getPooledBuffer reuses an entry only on an
 * exact shape-and-type match and otherwise replaces it. optimizedCopy writes Float32 values
 * through the destination's strides, and createZeroCopyView checks bounds before handing the view
 * to ANEMemoryUtils.
 */
#include "Murmel/Shared/ANEMemoryOptimizer.hpp"

#include <algorithm>
#include <cstring>

namespace murmel {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createAlignedArray(const Shape& shape, MLMultiArrayDataType dataType) {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const ANEMemoryError&) {
        // Rethrown unchanged so callers still see specific codes such as invalidShape from the
        // layout arithmetic.
        throw;
    } catch (const std::exception&) {
        // Any other standard exception, such as the array runtime refusing the shape, is reported
        // as allocationFailed.
        throw ANEMemoryError(ANEMemoryError::Code::allocationFailed);
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const Shape& shape,
                                                                  MLMultiArrayDataType dataType) {
    // The lock covers lookup, allocation and insertion, so two threads asking for one key cannot
    // each create and store a different array.
    std::lock_guard lock(bufferLock_);
    auto found = bufferPool_.find(key);
    // Both shape and element type must match; a key reused with another shape gets a fresh zeroed
    // array instead of the old contents.
    if (found != bufferPool_.end() && found->second->shape() == shape && found->second->dataType() == dataType) {
        return found->second;
    }
    // If this throws, the insertion below is never reached and the pool keeps its previous entry.
    auto array = createAlignedArray(shape, dataType);
    // Replaces a stale entry; callers already holding the old shared_ptr keep their array alive.
    bufferPool_.insert_or_assign(key, array);
    return array;
}

// Unconditionally replaces the entry, so the previous contents under this key are discarded even
// when the shape matches.
void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const Shape& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    bufferPool_.insert_or_assign(key, createAlignedArray(shape, dataType));
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_.clear();
}

std::size_t ANEMemoryOptimizer::pooledBufferCount() const {
    std::lock_guard lock(bufferLock_);
    return bufferPool_.size();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, MLMultiArray& destination, std::int64_t offset,
                                       bool pad) {
    // Non-Float32 destinations are skipped silently rather than reported.
    if (destination.dataType() != MLMultiArrayDataType::float32) return;
    const std::int64_t count = destination.count();
    if (offset < 0 || offset > count || destination.storageElementCount() < count) {
        throw ANEMemoryError(ANEMemoryError::Code::invalidArrayBounds);
    }
    // Example: count 10, offset 7, five source values copies 3, and the last two source values are
    // dropped.
    const std::int64_t copied = std::min<std::int64_t>(count - offset, static_cast<std::int64_t>(source.size()));
    float* slots = destination.data<float>();
    if (!destination.isContiguous()) {
        // An aligned array pads its rows: each value goes to its row-major position through the strides,
        // never into the padding (where the model would not see it, and the next row would be short).
        const std::int64_t end = pad ? count : offset + copied;
        // The innermost extent is the logical row length; padding beyond it is never written.
        const std::int64_t inner = destination.shape().back();
        const std::int64_t innerStride = destination.strides().back();
        for (std::int64_t position = offset; position < end;) {
            // Takes what is left of the current row, capped by the end. For inner 20 and position
            // 35, that is at most 5 values before moving to the next row.
            const std::int64_t take = std::min(inner - position % inner, end - position);
            float* row = slots + destination.elementOffset(position);
            for (std::int64_t k = 0; k < take; ++k) {
                // Positions past the copied values only occur when pad is set, and they receive 0.
                const std::int64_t from = position + k - offset;
                row[k * innerStride] = from < copied ? source[static_cast<std::size_t>(from)] : 0.0f;
            }
            position += take;
        }
        return;
    }
    // In contiguous storage the logical position equals the storage offset, so a single move and a
    // single fill are enough.
    if (copied > 0) std::memmove(slots + offset, source.data(), static_cast<std::size_t>(copied) * sizeof(float));
    if (pad && offset + copied < count) {
        std::memset(slots + offset + copied, 0, static_cast<std::size_t>(count - offset - copied) * sizeof(float));
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                                     const Shape& shape, std::int64_t offset) {
    const Shape strides = ANEMemoryUtils::calculateOptimalStrides(shape);
    const std::int64_t span = ANEMemoryUtils::viewElementSpan(shape, strides);
    // The test is written as span > storage - offset instead of offset + span > storage, so it
    // cannot overflow. Failing here gives callers invalidArrayBounds before ANEMemoryUtils would
    // report invalidShape.
    if (!source || offset < 0 || offset > source->storageElementCount() || span > source->storageElementCount() - offset) {
        throw ANEMemoryError(ANEMemoryError::Code::invalidArrayBounds);
    }
    return ANEMemoryUtils::createZeroCopyView(source, offset, shape, strides);
}

}  // namespace murmel
