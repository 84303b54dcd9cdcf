/*
 * Implements the prefetcher with two queues of buffer pointers under one mutex. The worker takes a
 * free buffer, fills it outside the lock, and queues it as ready; next() returns the previously
 * handed-out buffer to the free queue and takes the oldest ready one. The condition variable
 * changed_ wakes either side after every change, and ended_ with error_ tells the reader that no
 * more chunks will come.
 */
#include "Murmel/Shared/Audio/ChunkPrefetcher.hpp"

#include "Murmel/Shared/Audio/AudioConverterError.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"

#include <algorithm>
#include <utility>

namespace murmel {

ChunkPrefetcher::ChunkPrefetcher(Filler fill, const platform::AVAudioFormat& format, std::uint32_t capacity,
                                 std::size_t depth)
    : fill_(std::move(fill)) {
    // A depth of 0 still makes one buffer, because with no buffer the filler could never run.
    for (std::size_t i = 0; i < std::max<std::size_t>(depth, 1); ++i) {
        auto buffer = platform::AVAudioPCMBuffer::make(format, capacity);
        if (!buffer || !buffer->floatChannelData()) throw AudioConverterError::failedToCreateBuffer();
        free_.push_back(buffer.get());
        buffers_.push_back(std::move(buffer));
    }
    // The thread starts only after the buffers and queues exist, since run() uses them at once.
    worker_ = std::thread([this] { run(); });
}

ChunkPrefetcher::~ChunkPrefetcher() {
    {
        const std::lock_guard lock(mutex_);
        // The flag is set under the lock so the worker cannot miss it between its check and its
        // wait; a fill already running completes first.
        cancelled_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

const platform::AVAudioPCMBuffer* ChunkPrefetcher::next() {
    std::unique_lock lock(mutex_);
    // The previous chunk is returned before waiting. With depth 1 the filler would otherwise wait
    // for a free buffer while the reader waits for a ready one.
    if (handedOut_) {
        free_.push_back(std::exchange(handedOut_, nullptr));
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
    if (!ready_.empty()) {
        handedOut_ = ready_.front();
        ready_.pop_front();
        return handedOut_;
    }
    // The error is exchanged out, so it is rethrown once, and later calls return nullptr.
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return nullptr;
}

void ChunkPrefetcher::run() {
    for (;;) {
        platform::AVAudioPCMBuffer* buffer = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !free_.empty() || cancelled_; });
            if (cancelled_) return;
            buffer = free_.front();
            free_.pop_front();
        }
        std::uint32_t frames = 0;
        std::exception_ptr error;
        try {
            // The count is clamped, so a filler that reports more than the capacity cannot make
            // frameLength exceed the buffer.
            frames = std::min(fill_(buffer->floatChannelData()[0], buffer->frameCapacity()), buffer->frameCapacity());
        } catch (...) {
            error = std::current_exception();
        }
        // A throw or a zero count ends the stream, and the worker fills nothing after it.
        const bool last = error || frames == 0;
        {
            const std::lock_guard lock(mutex_);
            if (last) {
                // Moved, not copied: the reader alone holds the error from here on, so that it is
                // released on the reader's thread.
                error_ = std::move(error);
                ended_ = true;
            } else {
                buffer->setFrameLength(frames);
                ready_.push_back(buffer);
            }
        }
        changed_.notify_all();
        if (last) return;
    }
}

}  // namespace murmel
