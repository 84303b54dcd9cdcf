#pragma once
// A fixed-capacity ring of float samples: appended at the write position, handed out in chunks from the
// read position. When full, appending drops the oldest samples. Calls run one at a time (one mutex).
#include "Murmel/Shared/AppLogger.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace murmel {

class AudioBuffer {
public:
    // `capacity` samples, at least 1; throws std::invalid_argument otherwise.
    explicit AudioBuffer(std::int64_t capacity);

    // Appends the samples; when they do not fit, the oldest held samples are dropped (a warning is
    // logged), and of a block longer than the capacity only its newest samples are kept.
    void append(std::span<const float> samples);
    // The oldest `size` samples, removed from the ring; absent when fewer are held or size < 1.
    std::optional<std::vector<float>> getChunk(std::int64_t size);
    // Like getChunk; with `allowPartial` every held sample (at least one) is handed out when fewer than
    // `requestedSize` are held.
    std::optional<std::vector<float>> getChunkWithPartial(std::int64_t requestedSize, bool allowPartial);
    // Every held sample, oldest first, without removing any.
    std::vector<float> peekAvailable() const;
    std::int64_t availableSamples() const;
    // Empties the ring and forgets the chunks handed out.
    void clear();
    // Held samples relative to the capacity, 0 ... 1.
    double utilization() const;

    struct ChunkInfo {
        std::int64_t startSample = 0;  // position among all samples handed out
        std::int64_t endSample = 0;    // one past the chunk's last sample
        std::chrono::system_clock::time_point timestamp;
    };
    // Chunks handed out so far, oldest first.
    std::vector<ChunkInfo> processedChunks() const;

private:
    std::vector<float> takeLocked(std::int64_t size);

    AppLogger logger;
    mutable std::mutex mutex;
    std::vector<float> buffer;
    std::int64_t capacity;
    std::int64_t writePosition = 0;
    std::int64_t readPosition = 0;
    std::int64_t count = 0;
    std::vector<ChunkInfo> chunks;
};

}  // namespace murmel
