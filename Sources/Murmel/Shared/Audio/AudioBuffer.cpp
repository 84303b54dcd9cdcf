/*
 * Implements the sample ring. append writes at writePosition in runs that wrap at the end of the
 * storage, first moving readPosition past the oldest samples when the block would not fit.
 * takeLocked reads runs from readPosition and records the span and time of each chunk it hands
 * out. Every public method holds the one mutex for its whole body, and takeLocked expects it held.
 */
#include "Murmel/Shared/Audio/AudioBuffer.hpp"

#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace murmel {

AudioBuffer::AudioBuffer(std::int64_t capacity_) : logger("AudioBuffer"), capacity(capacity_) {
    if (capacity_ < 1) throw platform::InvalidArgument("AudioBuffer capacity must be at least 1, got " + std::to_string(capacity_));
    buffer.assign(static_cast<std::size_t>(capacity_), 0.0f);
}

void AudioBuffer::append(std::span<const float> samples) {
    std::lock_guard lock(mutex);
    std::int64_t n = static_cast<std::int64_t>(samples.size());
    // A block longer than the capacity keeps only its last `capacity` samples: with capacity 4 and
    // a block of 6, the first 2 are skipped.
    const std::int64_t trimmed = std::max<std::int64_t>(0, n - capacity);
    if (trimmed > 0) {
        samples = samples.subspan(static_cast<std::size_t>(trimmed));
        n = capacity;
    }
    // Room is made by discarding the oldest held samples: with capacity 4, 3 held and 2 new,
    // overflow is 1, so readPosition moves one place and count drops to 2 before the write.
    const std::int64_t overflow = std::max<std::int64_t>(0, count + n - capacity);
    const std::int64_t dropped = overflow + trimmed;
    if (overflow > 0) {
        readPosition = (readPosition + overflow) % capacity;
        count -= overflow;
    }
    for (std::int64_t i = 0; i < n;) {
        // Each run ends at the end of the storage or at the end of the block; as n never exceeds
        // the capacity, a block is copied in at most two runs.
        const std::int64_t run = std::min(n - i, capacity - writePosition);
        std::copy_n(samples.begin() + i, run, buffer.begin() + writePosition);
        writePosition = (writePosition + run) % capacity;
        i += run;
    }
    count += n;
    if (dropped > 0) logger.warning("Buffer overflow: dropped " + std::to_string(dropped) + " oldest samples");
}

std::vector<float> AudioBuffer::takeLocked(std::int64_t size) {
    std::vector<float> out(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size;) {
        const std::int64_t run = std::min(size - i, capacity - readPosition);
        std::copy_n(buffer.begin() + readPosition, run, out.begin() + i);
        readPosition = (readPosition + run) % capacity;
        i += run;
    }
    count -= size;
    // Chunk positions continue from the last recorded chunk, so they count samples handed out
    // since the last clear, not samples appended.
    const std::int64_t start = chunks.empty() ? 0 : chunks.back().endSample;
    chunks.push_back({start, start + size, std::chrono::system_clock::now()});
    return out;
}

std::optional<std::vector<float>> AudioBuffer::getChunk(std::int64_t size) {
    std::lock_guard lock(mutex);
    if (size < 1 || count < size) return std::nullopt;
    return takeLocked(size);
}

std::optional<std::vector<float>> AudioBuffer::getChunkWithPartial(std::int64_t requestedSize, bool allowPartial) {
    std::lock_guard lock(mutex);
    if (requestedSize < 1) return std::nullopt;
    if (count >= requestedSize) return takeLocked(requestedSize);
    // A partial request takes everything held, which also leaves the ring empty.
    if (allowPartial && count > 0) return takeLocked(count);
    return std::nullopt;
}

std::vector<float> AudioBuffer::peekAvailable() const {
    std::lock_guard lock(mutex);
    std::vector<float> out(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = buffer[static_cast<std::size_t>((readPosition + i) % capacity)];
    return out;
}

std::int64_t AudioBuffer::availableSamples() const {
    std::lock_guard lock(mutex);
    return count;
}

void AudioBuffer::clear() {
    std::lock_guard lock(mutex);
    writePosition = 0;
    readPosition = 0;
    count = 0;
    chunks.clear();
}

double AudioBuffer::utilization() const {
    std::lock_guard lock(mutex);
    return static_cast<double>(count) / static_cast<double>(capacity);
}

std::vector<AudioBuffer::ChunkInfo> AudioBuffer::processedChunks() const {
    std::lock_guard lock(mutex);
    return chunks;
}

}  // namespace murmel
