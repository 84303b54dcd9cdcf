/*
 * Drives AudioStream with ramps of numbered samples, so each delivered chunk shows which samples
 * it holds. It checks chunking and startup strategies, timestamped writes, delivery to bound
 * callbacks or pull reads, format conversion and argument checks, and ends with AudioBuffer on its
 * own. A stream test builds a stream, binds a Collector or pulls with readChunkIfAvailable or
 * withChunkIfAvailable, writes, and compares start times in seconds and sample values. At 16000 Hz
 * one second is 16000 samples, so a 0.5 s skip is 8000 samples.
 */
#include "Murmel/Shared/Audio/AudioBuffer.hpp"
#include "Murmel/Shared/Audio/AudioConverterError.hpp"
#include "Murmel/Shared/Audio/AudioSource.hpp"
#include "Murmel/Shared/Audio/AudioStream.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "Platform/AudioIO/CMSampleBuffer.hpp"
#include "Support/CapturingLogSink.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <unordered_map>

using murmel::AudioStream;
using murmel::AudioStreamChunkingStrategy;
using murmel::AudioStreamError;
using murmel::AudioStreamStartupStrategy;

namespace {

// 0, 1, 2, ... as floats, so every sample says where it came from.
std::vector<float> ramp(std::size_t count, float first = 0) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

// One delivery: the samples and the chunk's start in seconds, which can be negative when the
// stream starts with silence (-0.5 under startSilent).
struct Received {
    std::vector<float> samples;
    double start;
};

// Keeps every delivery in arrival order; the callback holds this, so a delivery after the
// Collector is destroyed would reach a dead object.
struct Collector {
    std::vector<Received> chunks;
    AudioStream::Callback callback() {
        return [this](std::vector<float> samples, double start) { chunks.push_back({std::move(samples), start}); };
    }
};

// A 1 s chunk every 0.5 s at 16000 Hz: chunks of 16000 samples, each starting 8000 samples after
// the previous one, so neighbours share half their samples.
AudioStream halfSecondSkip(AudioStreamChunkingStrategy chunking, AudioStreamStartupStrategy startup) {
    return AudioStream(1.0, 0.5, 0.0, chunking, startup, 16000);
}

}  // namespace

// Once the first full chunk exists, each further 8000 samples yield one more chunk under fixed
// skip; the startup strategy decides only what happens before 16000 real samples are held.
TEST(AudioStreamTest, FixedSkipChunksOverlapUnderEveryStartupStrategy) {
    {
        auto stream = halfSecondSkip(AudioStreamChunkingStrategy::useFixedSkip, AudioStreamStartupStrategy::waitForFullChunk);
        Collector got;
        stream.bind(got.callback());
        stream.write(ramp(16000));
        // Exactly 16000 samples fill one chunk that starts at time 0.
        ASSERT_EQ(got.chunks.size(), 1u);
        EXPECT_EQ(got.chunks[0].start, 0.0);
        EXPECT_EQ(got.chunks[0].samples, ramp(16000));
        // Samples 16000..23999 are the next 0.5 s, and with the last 8000 already held they
        // complete the chunk that starts at 0.5 s.
        stream.write(ramp(8000, 16000));
        ASSERT_EQ(got.chunks.size(), 2u);
        EXPECT_EQ(got.chunks[1].start, 0.5);
        EXPECT_EQ(got.chunks[1].samples, ramp(16000, 8000));  // its first half is the previous chunk's second
    }
    {
        auto stream = halfSecondSkip(AudioStreamChunkingStrategy::useFixedSkip, AudioStreamStartupStrategy::startSilent);
        Collector got;
        stream.bind(got.callback());
        // Half a chunk of real audio is enough because the stream starts with 8000 zeros (chunk
        // minus skip), so the first chunk starts at -0.5 s and the real samples, numbered from 1,
        // begin at index 8000.
        stream.write(ramp(8000, 1));
        ASSERT_EQ(got.chunks.size(), 1u);
        EXPECT_EQ(got.chunks[0].start, -0.5);
        EXPECT_EQ(std::vector<float>(got.chunks[0].samples.begin(), got.chunks[0].samples.begin() + 8000),
                  std::vector<float>(8000, 0.0f));
        EXPECT_EQ(got.chunks[0].samples[8000], 1.0f);
    }
    {
        auto stream = halfSecondSkip(AudioStreamChunkingStrategy::useFixedSkip, AudioStreamStartupStrategy::rampUpChunkSize);
        Collector got;
        stream.bind(got.callback());
        // The first chunk comes after one skip of audio and holds just those 8000 samples; the
        // second is the first full 16000 and still starts at 0 s; only the third moves on by 0.5
        // s.
        stream.write(ramp(8000));
        stream.write(ramp(8000, 8000));
        stream.write(ramp(8000, 16000));
        ASSERT_EQ(got.chunks.size(), 3u);
        EXPECT_EQ(got.chunks[0].samples.size(), 8000u);
        EXPECT_EQ(got.chunks[1].samples, ramp(16000));
        EXPECT_EQ(got.chunks[0].start, 0.0);
        EXPECT_EQ(got.chunks[1].start, 0.0);
        EXPECT_EQ(got.chunks[2].start, 0.5);
    }
    // Every chunk of a long write is delivered, in order.
    auto stream = halfSecondSkip(AudioStreamChunkingStrategy::useFixedSkip, AudioStreamStartupStrategy::waitForFullChunk);
    Collector got;
    stream.bind(got.callback());
    // Ten writes of 4000 make 40000 samples, so chunks start at samples 0, 8000, 16000 and 24000,
    // the last ending exactly at 40000; since sample values equal their positions, each chunk's
    // first value is its start sample.
    for (int i = 0; i < 10; ++i) stream.write(ramp(4000, static_cast<float>(4000 * i)));
    ASSERT_EQ(got.chunks.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got.chunks[i].samples.front(), 8000.0f * static_cast<float>(i));
}

TEST(AudioStreamTest, MostRecentKeepsOnlyTheNewestChunk) {
    auto stream = halfSecondSkip(AudioStreamChunkingStrategy::useMostRecent, AudioStreamStartupStrategy::waitForFullChunk);
    Collector got;
    stream.bind(got.callback());
    // One 48000-sample write has enough audio for chunks at 0, 0.5, ... 2.0 s, but only the newest
    // full one is delivered: samples 32000..47999, starting at 2.0 s.
    stream.write(ramp(48000));
    ASSERT_EQ(got.chunks.size(), 1u);
    EXPECT_EQ(got.chunks[0].start, 2.0);
    EXPECT_EQ(got.chunks[0].samples, ramp(16000, 32000));
    stream.write(ramp(8000, 48000));  // half a chunk more makes the next one, overlapping by half
    ASSERT_EQ(got.chunks.size(), 2u);
    EXPECT_EQ(got.chunks[1].start, 2.5);
    EXPECT_EQ(got.chunks[1].samples, ramp(16000, 40000));
    // A callback may take the chunk as another collection.
    std::deque<float> asDeque;
    stream.bind(std::function<void(std::deque<float>, double)>([&](std::deque<float> chunk, double) { asDeque = std::move(chunk); }));
    stream.write(ramp(8000, 56000));
    // After the 2.5 s chunk, 8000 more samples give the 3.0 s chunk, samples 48000..63999, this
    // time as a deque.
    EXPECT_EQ(std::vector<float>(asDeque.begin(), asDeque.end()), ramp(16000, 48000));
}

TEST(AudioStreamTest, TimestampsInsertSilenceOrOverwriteBufferedAudio) {
    // Skip equals duration here, so chunks do not overlap; the seventh argument, 2.0, fills the
    // place the rejection cases call capacity. A timestamp marks where the written samples end:
    // 4000 samples stamped 0.25 s cover 0..0.25 s.
    auto stream = AudioStream(1.0, 1.0, 0.0, AudioStreamChunkingStrategy::useFixedSkip,
                              AudioStreamStartupStrategy::waitForFullChunk, 16000, 2.0);
    stream.write(ramp(4000, 1), 0.25);
    stream.write(ramp(8000, 10001), 1.0);  // ends 0.25 s after the expected end: 4000 zeros first
    // 4000 samples, 4000 inserted zeros and 8000 samples add up to 16000, exactly one chunk
    // starting at 0.
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunkStartTime, 0.0);
    EXPECT_EQ(chunk->chunk[3999], 4000.0f);
    EXPECT_EQ(chunk->chunk[4000], 0.0f);
    EXPECT_EQ(chunk->chunk[7999], 0.0f);
    EXPECT_EQ(chunk->chunk[8000], 10001.0f);

    auto overlapping = AudioStream(1.0, 1.0, 0.0, AudioStreamChunkingStrategy::useFixedSkip,
                                   AudioStreamStartupStrategy::waitForFullChunk, 16000, 2.0);
    overlapping.write(ramp(8000, 1), 0.5);
    // The second write should end at 0.5 + 9600/16000 = 1.1 s but is stamped 1.0 s, so the newest
    // 1600 of the 8000 buffered samples give way: 6400 old ones stay and 9600 new ones fill the
    // chunk to 16000.
    overlapping.write(ramp(9600, 50001), 1.0);  // ends 0.1 s early: overwrites the last 1600 samples
    chunk = overlapping.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk[6399], 6400.0f);
    EXPECT_EQ(chunk->chunk[6400], 50001.0f);
    // Overwritten samples are not counted twice, so nothing remains for a second chunk.
    EXPECT_FALSE(overlapping.readChunkIfAvailable());
}

// Empty writes emit nothing; a throwing callback ends the write with its exception, and the chunk
// it was given is not offered again.
TEST(AudioStreamTest, EmptyWritesAndFailingCallbacks) {
    auto stream = halfSecondSkip(AudioStreamChunkingStrategy::useFixedSkip, AudioStreamStartupStrategy::startSilent);
    Collector got;
    stream.bind(got.callback());
    // Even with the 8000 zeros of startSilent in place, an empty write brings no chunk closer.
    stream.write(std::vector<float>{});
    EXPECT_TRUE(got.chunks.empty());
    EXPECT_FALSE(stream.hasNewChunk());

    int calls = 0;
    stream.bind([&](std::vector<float> samples, double start) {
        if (++calls == 1) throw std::runtime_error("listener failed");
        got.chunks.push_back({std::move(samples), start});
    });
    // 8000 zeros plus 16000 samples make 24000, enough for the chunks at -0.5 s and 0 s; the first
    // delivery throws and leaves the second waiting, which hasNewChunk reports.
    EXPECT_THROW(stream.write(ramp(16000)), std::runtime_error);  // two chunks ready; the first fails
    EXPECT_TRUE(got.chunks.empty());
    EXPECT_TRUE(stream.hasNewChunk());
    // 100 samples are too few for a new chunk, so this delivery is the waiting 0 s chunk; the
    // failed -0.5 s chunk does not come back.
    stream.write(ramp(100, 16000));  // the next write goes on with the following chunk
    ASSERT_EQ(got.chunks.size(), 1u);
    EXPECT_EQ(got.chunks[0].start, 0.0);

    // Unbound, chunks stay in the stream until pulled: after the 0 s chunk 100 + 8000 samples
    // reach 24100, past the 24000 the 0.5 s chunk needs, and withChunkIfAvailable hands it to the
    // closure and wraps the closure's result in an optional.
    stream.unbind();
    stream.write(ramp(8000));
    EXPECT_EQ(got.chunks.size(), 1u);
    const auto pulled = stream.withChunkIfAvailable([](const std::vector<float>& samples, double start) {
        return std::make_pair(samples.size(), start);
    });
    ASSERT_TRUE(pulled);
    EXPECT_EQ(pulled->first, 16000u);
    EXPECT_EQ(pulled->second, 0.5);
}

TEST(AudioStreamTest, AsynchronousCallbacksRunApartFromTheWriter) {
    auto stream = halfSecondSkip(AudioStreamChunkingStrategy::useFixedSkip, AudioStreamStartupStrategy::waitForFullChunk);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<double> starts;
    // With a priority the callback runs apart from write, so write returns without the listener's
    // exception; the test does not rely on delivery order and sorts the starts.
    stream.bind(AudioStream::TaskPriority::medium, [&](std::vector<float>, double start) {
        std::lock_guard lock(mutex);
        starts.push_back(start);
        arrived.notify_all();
        if (start > 0) throw std::runtime_error("cannot reach the writer");
    });
    EXPECT_NO_THROW(stream.write(ramp(16000)));
    EXPECT_NO_THROW(stream.write(ramp(16000, 16000)));
    std::unique_lock lock(mutex);
    // 32000 samples give chunks at 0, 0.5 and 1.0 s; starts is read under the same mutex the
    // callback locks, and the wait gives up after 10 s instead of hanging.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return starts.size() == 3; }));
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<double>{0.0, 0.5, 1.0}));
}

TEST(AudioStreamTest, ConvertsBuffersOfOtherFormats) {
    // A 0.1 s chunk with no skip means no overlap: 1600 samples per chunk, 0 shared. 4800 frames
    // at 48000 Hz are 0.1 s, so once converted to the stream's 16000 Hz they fill exactly one
    // chunk.
    auto stream = AudioStream(0.1, std::nullopt, 0.0, AudioStreamChunkingStrategy::useFixedSkip,
                              AudioStreamStartupStrategy::waitForFullChunk, 16000);
    EXPECT_EQ(stream.chunkSize(), 1600);
    EXPECT_EQ(stream.overlapSize(), 0);
    const auto format = platform::AVAudioFormat::make(platform::AVAudioCommonFormat::pcmFormatInt16, 48000, 2, true);
    auto buffer = platform::AVAudioPCMBuffer::make(*format, 4800);
    buffer->setFrameLength(4800);
    stream.write(*buffer);
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk.size(), 1600u);
    // A sample buffer without a format cannot be converted and raises AudioConverterError.
    const platform::CMSampleBuffer unformatted(std::nullopt, 10, {});
    EXPECT_THROW(stream.write(unformatted), murmel::AudioConverterError);
}

// Each case must fail in the constructor with its own code; a constructor that returns is recorded
// as a failure, and any other exception ends the test.
TEST(AudioStreamTest, RejectsChunkingItCannotServe) {
    struct Case {
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        AudioStreamError::Code code;
    };
    // At 16000 Hz, 0.00003 s is 0.48 samples; a 1.5 s skip is longer than the 1 s chunk; a 0.00001
    // s skip is 0.16 samples; a 0.9 s capacity cannot hold a 1 s chunk; NaN is no duration at all.
    const std::vector<Case> cases = {
        {0.00003, std::nullopt, std::nullopt, AudioStreamError::Code::invalidChunkDuration},  // 0.48 samples
        {1.0, 1.5, std::nullopt, AudioStreamError::Code::invalidChunkSkip},
        {1.0, 0.00001, std::nullopt, AudioStreamError::Code::invalidChunkSkip},
        {1.0, 0.5, 0.9, AudioStreamError::Code::bufferTooSmall},
        {std::nan(""), std::nullopt, std::nullopt, AudioStreamError::Code::invalidChunkDuration},
    };
    for (const auto& c : cases) {
        try {
            AudioStream(c.duration, c.skip, 0.0, AudioStreamChunkingStrategy::useFixedSkip,
                        AudioStreamStartupStrategy::waitForFullChunk, 16000, c.capacity);
            ADD_FAILURE() << "no error for " << c.duration;
        } catch (const AudioStreamError& error) {
            EXPECT_EQ(error.code(), c.code);
        }
    }
}

TEST(AudioBufferTest, RingHandsOutChunksAndDropsTheOldestWhenFull) {
    testsupport::ScopedLogCapture capture;
    // A ring of 8 samples: getChunk hands out exactly n samples or nothing, getChunkWithPartial(n,
    // true) also hands out a shorter rest, and appending past capacity drops the oldest samples
    // and logs each drop.
    murmel::AudioBuffer buffer(8);
    buffer.append(ramp(5));
    EXPECT_EQ(buffer.getChunk(3), ramp(3));
    // Only 2 samples remain, so a chunk of 3 is refused and nothing is consumed.
    EXPECT_FALSE(buffer.getChunk(3));
    EXPECT_EQ(buffer.getChunkWithPartial(3, true), ramp(2, 3));
    buffer.append(ramp(10, 100));  // more than fits: only the newest 8 stay
    EXPECT_EQ(buffer.availableSamples(), 8);
    EXPECT_EQ(buffer.utilization(), 1.0);
    // peekAvailable does not consume: the next append still finds all eight and drops 102 and 103.
    EXPECT_EQ(buffer.peekAvailable(), ramp(8, 102));
    buffer.append(ramp(2, 200));  // wraps around and drops two more
    EXPECT_EQ(buffer.getChunk(8), (std::vector<float>{104, 105, 106, 107, 108, 109, 200, 201}));
    EXPECT_EQ(capture->messages("AudioBuffer"),
              (std::vector<std::string>{"Buffer overflow: dropped 2 oldest samples", "Buffer overflow: dropped 2 oldest samples"}));
    // The three handouts are recorded, and their positions count handed-out samples only, so the
    // four dropped samples do not shift them: 3 + 2 = 5, then 5 + 8 = 13.
    const auto chunks = buffer.processedChunks();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].startSample, 5);
    EXPECT_EQ(chunks[2].endSample, 13);
    buffer.clear();
    EXPECT_EQ(buffer.availableSamples(), 0);
    EXPECT_TRUE(buffer.processedChunks().empty());
    // A capacity of zero is refused.
    EXPECT_THROW(murmel::AudioBuffer(0), std::invalid_argument);

    // AudioSource can key an unordered_map and has a text name.
    std::unordered_map<murmel::AudioSource, int> streams{{murmel::AudioSource::microphone, 1}, {murmel::AudioSource::system, 2}};
    EXPECT_EQ(streams.at(murmel::AudioSource::system), 2);
    EXPECT_EQ(murmel::toString(murmel::AudioSource::microphone), "microphone");
}
