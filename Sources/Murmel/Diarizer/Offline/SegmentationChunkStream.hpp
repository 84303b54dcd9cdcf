#pragma once
// The unbounded channel between the two preparation workers: the segmentation worker yields every
// decoded window without ever waiting, the embedding worker takes them in order and blocks while none
// is there. Finishing (normally or with an error) wakes the consumer; a consumer that sees an error
// rethrows it. Thread-safe.
#include "Murmel/Diarizer/Offline/SegmentationChunk.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

namespace murmel {

class SegmentationChunkStream {
public:
    enum class YieldResult { enqueued, terminated };

    // Appends a chunk; `terminated` (the chunk dropped) once the stream has been finished.
    YieldResult yield(SegmentationChunk chunk);
    // Ends the stream: consumers get the remaining chunks, then the end (or `error`, rethrown).
    // Only the first finish counts.
    void finish(std::exception_ptr error = nullptr);

    // The next chunk, waiting for one; nothing at the end of a normally finished stream. Rethrows the
    // error of a stream finished with one, once its buffered chunks are taken.
    std::optional<SegmentationChunk> next();

    bool isFinished() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<SegmentationChunk> buffer_;
    bool finished_ = false;
    std::exception_ptr error_;
};

}  // namespace murmel
