/*
 * Implements AudioStream as one float buffer guarded by queue_: write() appends samples to it, and
 * takeChunkLocked() cuts chunks from it. writeIndex_ counts the buffered samples, and
 * bufferStartTime_ is the stream time of buffer_[0]; each step that drops samples from the front
 * advances that time by count ÷ rate. temporaryChunkSize_ is the size the next chunk needs, and it
 * grows toward chunkSize_ during ramp-up. write() releases the lock before it hands ready chunks
 * to the callback.
 */
#include "Murmel/Shared/Audio/AudioStream.hpp"

#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "Platform/AudioIO/CMSampleBuffer.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace murmel {

namespace {
// Seconds to samples: rounded to the nearest integer, halves away from zero.
std::int64_t rounded(double value) { return std::llround(value); }

bool isFinite(double value) { return std::isfinite(value); }
}  // namespace

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkingStrategy_(chunkingStrategy),
      converter_(isFinite(sampleRate) && sampleRate > 0 ? sampleRate : 16000.0, false) {
    using Code = AudioStreamError::Code;
    // Values that are not finite cannot make sample counts; they fail like the counts they would give.
    if (!isFinite(sampleRate) || sampleRate <= 0 || !isFinite(chunkDuration) || !isFinite(streamStartTime) ||
        std::fabs(chunkDuration * sampleRate) > 9.0e15) {
        throw AudioStreamError(Code::invalidChunkDuration);
    }
    chunkSize_ = rounded(chunkDuration_ * sampleRate_);
    // A chunk shorter than half a sample rounds to 0, for example 0.00001 s at 16000 Hz gives
    // 0.16, and is rejected here.
    if (chunkSize_ < 1) throw AudioStreamError(Code::invalidChunkDuration);
    if (!isFinite(chunkSkip_) || std::fabs(chunkSkip_ * sampleRate_) > 9.0e15) throw AudioStreamError(Code::invalidChunkSkip);
    skipSize_ = rounded(chunkSkip_ * sampleRate_);
    // At 16000 Hz, a 1 s chunk with a 0.5 s skip gives chunkSize_ 16000 and skipSize_ 8000, which
    // passes.
    if (skipSize_ < 1 || skipSize_ > chunkSize_) throw AudioStreamError(Code::invalidChunkSkip);
    const double capacitySeconds = bufferCapacitySeconds.value_or(chunkSkip_ + chunkDuration_);
    if (!isFinite(capacitySeconds)) throw AudioStreamError(Code::bufferTooSmall);
    const std::int64_t capacity = rounded(capacitySeconds * sampleRate_);
    if (capacity < chunkSize_) throw AudioStreamError(Code::bufferTooSmall);
    // The buffer is zero-filled so that, under startSilent, the overlap already counted by
    // writeIndex_ reads as silence.
    buffer_.assign(static_cast<std::size_t>(capacity), 0.0f);

    switch (startupStrategy) {
        case AudioStreamStartupStrategy::startSilent:
            // With 16000/8000, the buffer starts with 8000 zeros, so the first chunk is ready
            // after 8000 real samples and its start time lies 0.5 s before streamStartTime.
            writeIndex_ = chunkSize_ - skipSize_;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
            break;
        case AudioStreamStartupStrategy::rampUpChunkSize:
            writeIndex_ = 0;
            // The first chunk is only skipSize_ long; each chunk taken after it is skipSize_
            // longer, until the size reaches chunkSize_.
            temporaryChunkSize_ = skipSize_;
            bufferStartTime_ = streamStartTime;
            break;
        case AudioStreamStartupStrategy::waitForFullChunk:
            writeIndex_ = 0;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime;
            break;
    }
}

std::int64_t AudioStream::samplesOf(double seconds) const { return rounded(seconds * sampleRate_); }

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(queue_);
    return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::bind(Callback callback) {
    // The callback is allocated before the lock is taken, so the locked part is only a pointer
    // swap.
    auto shared = std::make_shared<const Callback>(std::move(callback));
    std::unique_lock lock(queue_);
    callback_ = std::move(shared);
}

void AudioStream::bind(TaskPriority, Callback callback) {
    auto task = std::make_shared<const Callback>(std::move(callback));
    // Each chunk copies the task pointer into a detached thread, so the callback outlives an
    // unbind or rebind while its tasks still run. The wrapper itself returns at once.
    bind(Callback([task](std::vector<float> chunk, double start) {
        std::thread([task, chunk = std::move(chunk), start]() mutable {
            try {
                (*task)(std::move(chunk), start);
            } catch (...) {
                // An independent task has no one to report to.
            }
        }).detach();
    }));
}

void AudioStream::unbind() {
    std::unique_lock lock(queue_);
    callback_.reset();
}

std::shared_ptr<const AudioStream::Callback> AudioStream::currentCallback() const {
    std::shared_lock lock(queue_);
    // The caller gets its own reference, so the callback it calls stays alive even if unbind()
    // runs meanwhile.
    return callback_;
}

// Drops the n oldest samples by shifting the rest to the front. When n exceeds writeIndex_,
// nothing is copied and writeIndex_ goes negative: that many of the next samples are still to be
// dropped.
void AudioStream::forgetOldestLocked(std::int64_t n) {
    if (n < writeIndex_) {
        std::copy(buffer_.begin() + n, buffer_.begin() + writeIndex_, buffer_.begin());
    }
    writeIndex_ -= n;
    bufferStartTime_ += static_cast<double>(n) / sampleRate_;
}

// Returns how many of the newest `count` samples to copy at writeIndex_, forgetting old ones first
// so the append ends at shiftTo when it would pass cap. Example: cap 24000, shiftTo 16000,
// writeIndex_ 10000, count 20000 forgets 14000, writeIndex_ becomes −4000, reset to 0, and the
// result is 16000.
std::int64_t AudioStream::prepareToAppendLocked(std::int64_t count, std::int64_t cap, std::int64_t shiftTo) {
    std::int64_t end = writeIndex_ + count;
    if (end > cap) {
        forgetOldestLocked(end - shiftTo);
        end = shiftTo;
    }
    // Everything forgotten reaches past this block, so none of it is kept and the remaining
    // deficit carries over.
    if (end < 1) {
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ < 0) {
        const std::int64_t old = writeIndex_;
        writeIndex_ = 0;
        return count + old;
    }
    return count;
}

void AudioStream::appendLocked(const float* samples, std::int64_t count) {
    const auto capacity = static_cast<std::int64_t>(buffer_.size());
    const std::int64_t shiftTo =
        chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity;
    const std::int64_t added = prepareToAppendLocked(count, capacity, shiftTo);
    if (added < 1) return;
    // Skips the block's leading samples that were dropped, keeping the time of buffer_[0]
    // consistent.
    std::copy_n(samples + (count - added), added, buffer_.begin() + writeIndex_);
    writeIndex_ += added;
}

void AudioStream::appendZerosLocked(std::int64_t count, std::int64_t beforeAdding) {
    const auto capacity = static_cast<std::int64_t>(buffer_.size());
    // Both the cap and the target shrink by `beforeAdding`, so the silence leaves room for the
    // block that write() appends next.
    const std::int64_t shiftTo =
        (chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity) - beforeAdding;
    const std::int64_t added = prepareToAppendLocked(count, capacity - beforeAdding, shiftTo);
    if (added < 1) return;
    std::fill_n(buffer_.begin() + writeIndex_, added, 0.0f);
    writeIndex_ += added;
}

std::optional<AudioStream::Chunk> AudioStream::takeChunkLocked() {
    // In useFixedSkip the chunk is the oldest temporaryChunkSize_ samples, and only a full chunk
    // advances the buffer by skipSize_. Example: writeIndex_ 20000 yields [0, 16000) and leaves
    // 12000.
    if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
    Chunk result;
    const bool full = temporaryChunkSize_ == chunkSize_;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        result.chunk.assign(buffer_.begin(), buffer_.begin() + temporaryChunkSize_);
        result.chunkStartTime = bufferStartTime_;
        if (full) forgetOldestLocked(skipSize_);
    } else {
        // useMostRecent takes the newest samples instead; after a full chunk, overlapSize()
        // samples stay as the head of the next one.
        const std::int64_t start = writeIndex_ - temporaryChunkSize_;
        result.chunk.assign(buffer_.begin() + start, buffer_.begin() + writeIndex_);
        result.chunkStartTime = bufferStartTime_ + static_cast<double>(start) / sampleRate_;
        if (full) forgetOldestLocked(writeIndex_ - (chunkSize_ - skipSize_));
    }
    // Ramp-up chunks forget nothing, so each next, longer chunk still covers all audio seen so
    // far.
    if (!full) temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
    return result;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    const auto n = static_cast<std::int64_t>(samples.size());
    if (n == 0) return;
    {
        std::unique_lock lock(queue_);
        if (atTime && std::isfinite(*atTime)) {
            // Positions are compared in whole samples. Example: rate 16000, bufferStartTime_ 1.0,
            // writeIndex_ 8000, n 1600, atTime 1.5 gives 24000 − 25600 = −1600, so the block
            // overwrites the last 1600 samples.
            const std::int64_t gap = samplesOf(*atTime) - (samplesOf(bufferStartTime_) + writeIndex_ + n);
            if (gap > 0) {
                appendZerosLocked(gap, n);
            } else if (gap < 0) {
                writeIndex_ += gap;
                if (writeIndex_ < 0) {
                    // A rewind before buffer_[0] moves the buffer's start time back by the excess
                    // instead of indexing below 0.
                    bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        appendLocked(samples.data(), n);
    }
    auto callback = currentCallback();
    // Without a bound callback, chunks stay buffered for readChunkIfAvailable(). Each chunk is
    // taken under its own short lock, so other writers and readers can interleave between calls.
    while (callback) {
        std::optional<Chunk> chunk;
        {
            std::unique_lock lock(queue_);
            chunk = takeChunkLocked();
        }
        if (!chunk) return;
        (*callback)(std::move(chunk->chunk), chunk->chunkStartTime);
        // The callback is read again on each pass, so an unbind or rebind made by a callback
        // applies to the next chunk.
        callback = currentCallback();
    }
}

void AudioStream::write(const platform::AVAudioPCMBuffer& buffer, std::optional<double> atTime) {
    // Samples already in the target format are copied out as they are; any other format goes
    // through the converter.
    const auto samples = converter_.isTargetFormat(buffer.format())
                             ? AudioConverter::extractFloatArray(buffer)
                             : converter_.convertBuffer(buffer, converter_.targetFormat(), AudioConverter::outputSliceFrames);
    write(std::span<const float>(samples), atTime);
}

void AudioStream::write(const platform::CMSampleBuffer& sampleBuffer, std::optional<double> atTime) {
    const auto buffer = converter_.extractAVAudioPCMBuffer(sampleBuffer);
    const auto samples = converter_.convertBuffer(*buffer, converter_.targetFormat(), AudioConverter::outputSliceFrames);
    write(std::span<const float>(samples), atTime);
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    // A unique lock is needed because taking a chunk changes writeIndex_ and bufferStartTime_.
    std::unique_lock lock(queue_);
    return takeChunkLocked();
}

}  // namespace murmel
