#pragma once
// Turns live audio arriving in blocks of any size into fixed-length, possibly overlapping chunks of mono
// float samples at one rate, each stamped with the stream time of its first sample. Audio is pushed with
// write(); chunks go to a bound callback or are pulled with readChunkIfAvailable(). Safe to use from
// several threads: a reader–writer lock guards the buffer, and callbacks run outside it.
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/AudioStreamError.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <vector>

namespace platform {
class AVAudioPCMBuffer;
class CMSampleBuffer;
}  // namespace platform

namespace murmel {

class AudioStream {
public:
    // Receives (samples, chunk start time in seconds); may throw, and write() passes the error on.
    using Callback = std::function<void(std::vector<float>, double)>;
    // Labels the task an asynchronous callback runs in; every task runs on its own thread.
    enum class TaskPriority { background, low, medium, high, userInitiated };

    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime = 0;  // seconds
    };

    // chunkDuration and chunkSkip in seconds (absent skip: chunkDuration, no overlap); streamStartTime
    // in seconds; sampleRate in Hz; bufferCapacitySeconds absent: chunkSkip + chunkDuration. Throws
    // AudioStreamError: invalidChunkDuration (under one sample, or a rate that is not finite and
    // positive), invalidChunkSkip (under one sample or longer than the chunk), bufferTooSmall (capacity
    // below one chunk).
    AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                double sampleRate, std::optional<double> bufferCapacitySeconds = std::nullopt);

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    std::int64_t chunkSize() const { return chunkSize_; }
    std::int64_t skipSize() const { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    std::int64_t overlapSize() const { return chunkSize_ - skipSize_; }
    bool hasNewChunk() const;

    // From now on write() hands every available chunk to `callback` on the writing thread.
    void bind(Callback callback);
    // The same, with the chunk converted to `Collection` (any container constructible from two float
    // iterators) first.
    template <typename Collection>
    void bind(std::function<void(Collection, double)> callback) {
        bind(Callback([callback = std::move(callback)](std::vector<float> chunk, double start) {
            callback(Collection(chunk.begin(), chunk.end()), start);
        }));
    }
    // Each chunk starts a new independent task that runs `callback`; write() does not wait for it, tasks
    // may finish out of order, and their failures cannot reach write().
    void bind(TaskPriority priority, Callback callback);
    // The same, with the chunk converted to `Collection` first.
    template <typename Collection>
    void bind(TaskPriority priority, std::function<void(Collection, double)> callback) {
        bind(priority, Callback([callback = std::move(callback)](std::vector<float> chunk, double start) {
            callback(Collection(chunk.begin(), chunk.end()), start);
        }));
    }
    void unbind();

    // Appends a block of samples at sampleRate. `atTime` (seconds) is the stream time just after the
    // block's last sample: a later time inserts silence, an earlier one overwrites buffered audio. Throws
    // the first failure of a bound callback (its chunk is consumed; later chunks stay buffered).
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    // A PCM buffer, converted to mono at sampleRate first when its format is another. Throws
    // AudioConverterError before touching the buffer, or a callback's failure.
    void write(const platform::AVAudioPCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
    // A sample buffer, always converted. Throws like the PCM-buffer form.
    void write(const platform::CMSampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

    // Takes the next chunk when one is available.
    std::optional<Chunk> readChunkIfAvailable();
    // Takes the next chunk and returns body(chunk, start time); absent when no chunk was available.
    // A failure of the body passes on.
    template <typename Body>
    auto withChunkIfAvailable(Body&& body)
        -> std::optional<std::invoke_result_t<Body, const std::vector<float>&, double>> {
        auto next = readChunkIfAvailable();
        if (!next) return std::nullopt;
        return std::forward<Body>(body)(next->chunk, next->chunkStartTime);
    }

private:
    std::int64_t samplesOf(double seconds) const;
    void forgetOldestLocked(std::int64_t n);
    std::int64_t prepareToAppendLocked(std::int64_t count, std::int64_t cap, std::int64_t shiftTo);
    void appendLocked(const float* samples, std::int64_t count);
    void appendZerosLocked(std::int64_t count, std::int64_t beforeAdding);
    std::optional<Chunk> takeChunkLocked();
    std::shared_ptr<const Callback> currentCallback() const;

    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    std::int64_t chunkSize_;
    std::int64_t skipSize_;
    AudioStreamChunkingStrategy chunkingStrategy_;
    std::int64_t writeIndex_ = 0;
    std::shared_ptr<const Callback> callback_;
    std::int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    mutable std::shared_mutex queue_;
    AudioConverter converter_;
};

}  // namespace murmel
