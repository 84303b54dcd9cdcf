#pragma once
// The frames of one PocketTts synthesis or session as the caller reads them. The stream keeps what
// generates them (a streaming generator or a session) alive; generation runs on that owner's own
// thread and never waits for the reader, so unread frames queue without bound. Stopping to read
// (cancel(), or destroying the stream) cancels the generation: the frame being made is finished and
// dropped, and the destructor waits for the generation thread to end, so nothing outlives the stream.
// Destroyed on the generation thread itself (by a reader there), it cannot wait: that thread then ends
// after the frame in progress, on what it holds of its own.
#include "Murmel/Shared/UpdateStream.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsAudioFrame.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace murmel {

class PocketTtsFrameStream {
public:
    using Frames = UpdateStream<PocketTtsAudioFrame>;

    // Reads `frames`, the consumer end that `owner` holds; the stream keeps `owner` until it is destroyed.
    PocketTtsFrameStream(std::shared_ptr<void> owner, Frames& frames) : owner_(std::move(owner)), frames_(&frames) {}
    PocketTtsFrameStream(PocketTtsFrameStream&& other) noexcept
        : owner_(std::move(other.owner_)), frames_(std::exchange(other.frames_, nullptr)), stopped_(other.stopped_.load()) {}
    PocketTtsFrameStream& operator=(PocketTtsFrameStream&& other) noexcept {
        if (this != &other) {
            release();
            owner_ = std::move(other.owner_);
            frames_ = std::exchange(other.frames_, nullptr);
            stopped_ = other.stopped_.load();
        }
        return *this;
    }
    PocketTtsFrameStream(const PocketTtsFrameStream&) = delete;
    PocketTtsFrameStream& operator=(const PocketTtsFrameStream&) = delete;
    ~PocketTtsFrameStream() { release(); }

    // The next frame, waiting for it; nothing after the end (a normal end, or cancel()). An error that
    // ended the generation is thrown after the frames made before it.
    std::optional<PocketTtsAudioFrame> next() {
        if (!frames_ || stopped_) return std::nullopt;
        auto frame = frames_->next();
        return stopped_ ? std::nullopt : std::move(frame);
    }
    // Every remaining frame (throws the generation's error after them).
    std::vector<PocketTtsAudioFrame> collect() {
        std::vector<PocketTtsAudioFrame> all;
        while (auto frame = next()) all.push_back(std::move(*frame));
        return all;
    }
    // Stops reading and cancels the generation; queued frames are dropped. Safe from any thread, also
    // while another thread waits in next() (which then returns nothing).
    // A generation that already ended has queued all its frames; they are dropped all the same, which the
    // frame queue alone does only while the generation runs.
    void cancel() {
        stopped_ = true;
        if (frames_) frames_->cancel();
    }

private:
    void release() {
        cancel();
        frames_ = nullptr;
        owner_.reset();
    }

    std::shared_ptr<void> owner_;
    Frames* frames_ = nullptr;
    std::atomic<bool> stopped_{false};
};

}  // namespace murmel
