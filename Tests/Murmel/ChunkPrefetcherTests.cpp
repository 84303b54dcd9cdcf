#include "Murmel/Shared/Audio/ChunkPrefetcher.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

using murmel::ChunkPrefetcher;
using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;

namespace {

const AVAudioFormat& prefetchFormat() {
    static const AVAudioFormat format = *AVAudioFormat::standard(44100, 1);
    return format;
}

// The size of chunk `k` of a prefetch test: varied, never above the capacity of 64.
std::uint32_t prefetchChunkSize(std::uint32_t k) { return 1 + (k * 37) % 64; }

}  // namespace

// Every chunk arrives once, in order, with the frames its filler wrote, for pools of one buffer up to more
// than there are chunks; the filler is never handed the buffer the reader holds.
TEST(ChunkPrefetcherTest, HandsOutEveryChunkInOrderAndNeverRefillsTheOneHeld) {
    constexpr std::uint32_t chunks = 40;
    for (const std::size_t depth : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{50}}) {
        SCOPED_TRACE(depth);
        std::atomic<const float*> held{nullptr};
        std::atomic<bool> refilledHeld{false};
        std::uint32_t filled = 0;  // the filler's own count (its thread only)
        ChunkPrefetcher prefetcher(
            [&](float* destination, std::uint32_t capacity) -> std::uint32_t {
                if (destination == held.load()) refilledHeld = true;
                if (filled == chunks) return 0;
                const std::uint32_t size = prefetchChunkSize(filled);
                if (size > capacity) throw std::logic_error("chunk too large");
                for (std::uint32_t i = 0; i < size; ++i) destination[i] = static_cast<float>(filled * 1000 + i);
                ++filled;
                return size;
            },
            prefetchFormat(), 64, depth);
        for (std::uint32_t k = 0; k < chunks; ++k) {
            held = nullptr;  // next() gives the buffer held so far back to the filler
            const AVAudioPCMBuffer* chunk = prefetcher.next();
            ASSERT_NE(chunk, nullptr) << "chunk " << k;
            held = chunk->floatChannelData()[0];
            ASSERT_EQ(chunk->frameLength(), prefetchChunkSize(k));
            for (std::uint32_t i = 0; i < chunk->frameLength(); ++i) {
                ASSERT_EQ(chunk->floatChannelData()[0][i], static_cast<float>(k * 1000 + i)) << "chunk " << k << " frame " << i;
            }
        }
        held = nullptr;
        EXPECT_EQ(prefetcher.next(), nullptr);
        EXPECT_EQ(prefetcher.next(), nullptr);
        EXPECT_FALSE(refilledHeld.load());
    }
}

// A filler's error reaches the reader after the chunks filled before it, once; the end follows.
TEST(ChunkPrefetcherTest, TheFillersErrorFollowsTheChunksBeforeIt) {
    int calls = 0;
    ChunkPrefetcher prefetcher(
        [&](float* destination, std::uint32_t) -> std::uint32_t {
            if (++calls > 3) throw std::runtime_error("disk went away");
            destination[0] = static_cast<float>(calls);
            return 1;
        },
        prefetchFormat(), 8, 2);
    for (int k = 1; k <= 3; ++k) {
        const AVAudioPCMBuffer* chunk = prefetcher.next();
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->floatChannelData()[0][0], static_cast<float>(k));
    }
    try {
        prefetcher.next();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk went away");
    }
    EXPECT_EQ(prefetcher.next(), nullptr);
    EXPECT_EQ(calls, 4);
}

// A reader that stops early (its own error) destroys the prefetcher while the filler waits for a free
// buffer, or is still filling one: the destruction ends the filler's thread without asking it again.
TEST(ChunkPrefetcherTest, DestroyingItStopsTheFillerWithoutAnotherCall) {
    // One buffer, held by the reader: the filler cannot be asked again, and must not be after the end.
    std::atomic<int> calls{0};
    {
        ChunkPrefetcher prefetcher(
            [&](float*, std::uint32_t) -> std::uint32_t {
                ++calls;
                return 4;
            },
            prefetchFormat(), 8, 1);
        ASSERT_NE(prefetcher.next(), nullptr);
    }
    EXPECT_EQ(calls.load(), 1);

    // Two buffers, destroyed before the reader took anything while the filler is inside its second call:
    // the destruction waits for that call to return; the filler has no free buffer left for a third.
    std::latch inSecondCall(1);
    std::latch release(1);
    std::atomic<int> returned{0};
    auto prefetcher = std::make_unique<ChunkPrefetcher>(
        [&](float*, std::uint32_t) -> std::uint32_t {
            if (returned.load() == 1) {
                inSecondCall.count_down();
                release.wait();
            }
            ++returned;
            return 4;
        },
        prefetchFormat(), 8, 2);
    inSecondCall.wait();
    std::thread destroyer([&] {
        prefetcher.reset();
        EXPECT_EQ(returned.load(), 2) << "destroyed before the filler's call returned";
    });
    release.count_down();
    destroyer.join();
    EXPECT_EQ(returned.load(), 2);
}
