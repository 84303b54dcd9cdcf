/*
 * Buffers floats and hands them out as padded chunks whose read position advances by the core
 * alone. The constructor converts item lengths to float counts and seeds the left context with
 * zeros. popNextChunk and popAllChunks return spans into the buffer, and those spans stay valid
 * only until makeRoom or reset changes it.
 */
#include "Murmel/Diarizer/LSEEND/StreamingChunkQueue.hpp"

#include <algorithm>

namespace murmel {

// For chunkLength 10, contexts 2 and 3, and stride 1: contextFloats is 5, chunkFloats 10,
// paddedChunkFloats 15, and the buffer starts as 2 zeros.
StreamingChunkQueue::StreamingChunkQueue(int chunkLength, int leftContextLength, int rightContextLength, int stride)
    : stride_(stride),
      contextFloats_((leftContextLength + rightContextLength) * stride),
      chunkFloats_(chunkLength * stride),
      paddedChunkFloats_(chunkFloats_ + contextFloats_),
      leftContextFloats_(leftContextLength * stride) {
    buffer_.reserve(static_cast<std::size_t>(2 * paddedChunkFloats_));
    buffer_.assign(static_cast<std::size_t>(leftContextFloats_), 0.0f);
}

int StreamingChunkQueue::readyChunks() const {
    return std::max(0, (unreadFloats() - contextFloats_) / chunkFloats_);
}

// Compacts only when the append would outgrow the current capacity. Erasing the consumed prefix
// resets head_ to 0, which invalidates earlier spans and any value head() returned before.
void StreamingChunkQueue::makeRoom(std::size_t count) {
    if (buffer_.capacity() >= buffer_.size() + count) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
    head_ = 0;
}

void StreamingChunkQueue::append(std::span<const float> values) {
    makeRoom(values.size());
    buffer_.insert(buffer_.end(), values.begin(), values.end());
}

void StreamingChunkQueue::append(std::size_t count, float value) {
    makeRoom(count);
    buffer_.insert(buffer_.end(), count, value);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (unreadFloats() < paddedChunkFloats_) return std::nullopt;
    const std::span<const float> chunk(buffer_.data() + head_, static_cast<std::size_t>(paddedChunkFloats_));
    head_ += chunkFloats_;
    return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (unreadFloats() < paddedChunkFloats_) return std::nullopt;
    // With 27 unread floats in the example above, 2 chunks fit, so the span holds 25 floats and
    // head_ moves by 20. That leaves the 5 context floats plus 2 more for the next chunk.
    const int chunks = (unreadFloats() - contextFloats_) / chunkFloats_;
    const std::span<const float> all(buffer_.data() + head_,
                                     static_cast<std::size_t>(chunks * chunkFloats_ + contextFloats_));
    head_ += chunks * chunkFloats_;
    return all;
}

// clear keeps the vector's capacity, so a queue that has been reset refills without reallocating.
void StreamingChunkQueue::reset() {
    head_ = 0;
    buffer_.clear();
    buffer_.insert(buffer_.end(), static_cast<std::size_t>(leftContextFloats_), 0.0f);
}

}  // namespace murmel
