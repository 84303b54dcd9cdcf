/*
 * A mutex-guarded deque with one condition variable: yield appends and wakes one waiter, finish
 * sets the flag and wakes every waiter, and next drains the buffer before it reports the end or
 * rethrows the stored error.
 */
#include "Murmel/Diarizer/Offline/SegmentationChunkStream.hpp"

namespace murmel {

SegmentationChunkStream::YieldResult SegmentationChunkStream::yield(SegmentationChunk chunk) {
    {
        std::lock_guard lock(mutex_);
        // After finish the chunk is dropped, so nothing is queued behind the end.
        if (finished_) return YieldResult::terminated;
        buffer_.push_back(std::move(chunk));
    }
    available_.notify_one();
    return YieldResult::enqueued;
}

void SegmentationChunkStream::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        error_ = std::move(error);
    }
    available_.notify_all();
}

std::optional<SegmentationChunk> SegmentationChunkStream::next() {
    std::unique_lock lock(mutex_);
    // The predicate handles spurious wake-ups; buffered chunks still come out after an error
    // finish.
    available_.wait(lock, [this] { return !buffer_.empty() || finished_; });
    if (!buffer_.empty()) {
        auto chunk = std::move(buffer_.front());
        buffer_.pop_front();
        return chunk;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
}

bool SegmentationChunkStream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

}  // namespace murmel
