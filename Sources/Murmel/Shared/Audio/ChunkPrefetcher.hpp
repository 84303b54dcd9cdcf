#pragma once
// Runs a chunk filler on a thread of its own, up to `depth` chunks ahead of the one its reader works on,
// so that reading (decoding) the next chunks overlaps converting this one. Each chunk is filled into a
// buffer of its own, which the reader uses in place: a chunk handed out goes back to the pool when the
// next is asked for. The filler runs on the prefetcher's thread only, one call at a time, from
// construction until it returns 0, throws, or the prefetcher is destroyed; it must touch nothing the
// reader uses meanwhile.
#include "Platform/AudioIO/AVAudioFormat.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
class AVAudioPCMBuffer;
}

namespace murmel {

class ChunkPrefetcher {
public:
    // Writes the next chunk's samples into `destination` (room for `capacity`) and returns how many; 0
    // at the end. May throw; its error reaches the reader.
    using Filler = std::function<std::uint32_t(float* destination, std::uint32_t capacity)>;

    // `depth` (at least 1) buffers of `capacity` frames in `format` (one channel of float, not
    // interleaved); what `fill` refers to must outlive the prefetcher. Throws AudioConverterError when a
    // buffer cannot be made, std::system_error when the thread cannot be started.
    ChunkPrefetcher(Filler fill, const platform::AVAudioFormat& format, std::uint32_t capacity, std::size_t depth);
    // Stops the filler after the chunk it is filling, if any, and waits for it.
    ~ChunkPrefetcher();
    ChunkPrefetcher(const ChunkPrefetcher&) = delete;
    ChunkPrefetcher& operator=(const ChunkPrefetcher&) = delete;

    // The next chunk in order (its frameLength the frames filled), valid until the next call; nullptr
    // after the last. The filler's error is rethrown once the chunks filled before it have been handed
    // out, and nullptr follows it.
    const platform::AVAudioPCMBuffer* next();

private:
    void run();

    Filler fill_;
    std::vector<std::unique_ptr<platform::AVAudioPCMBuffer>> buffers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<platform::AVAudioPCMBuffer*> free_;   // buffers the filler may fill
    std::deque<platform::AVAudioPCMBuffer*> ready_;  // filled chunks, in order
    platform::AVAudioPCMBuffer* handedOut_ = nullptr;
    bool ended_ = false;  // the filler returned 0 or threw
    bool cancelled_ = false;
    std::exception_ptr error_;
    std::thread worker_;  // last: started once everything above is in place
};

}  // namespace murmel
