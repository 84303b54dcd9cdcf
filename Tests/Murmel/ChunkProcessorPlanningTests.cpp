/*
 * Checks how ChunkProcessor plans chunked transcription over an in-memory sample source: the chunk
 * layout for each model version and mel-context setting, regular and pause-aligned chunk starts,
 * the speech end, the latest pause cut, and the windows planned from a list of starts. Numbers are
 * samples at 16 kHz with 1280-sample frames, so the 239360-sample chunk is 187 frames and its
 * 207360-sample stride is 162 frames. A source whose reads always throw shows which planning calls
 * read audio and that their errors reach the caller.
 */
#include "Murmel/ASR/ChunkProcessor.hpp"
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/Shared/Audio/ArrayAudioSampleSource.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace murmel;
using Start = ChunkProcessor::ChunkStartDecision;
using Window = ChunkProcessor::PlannedWindow;

namespace {

// The default overlap of 2 s is the 32000-sample gap between the 239360 chunk and the 207360
// stride used below.
ChunkProcessor processorOver(std::vector<float> samples, double overlapSeconds = 2.0) {
    // The count is taken before the vector is moved into the source.
    const auto count = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::move(samples)), count, overlapSeconds);
}

// A tone of `amplitude` over samples [begin, end).
void sound(std::vector<float>& samples, std::int64_t begin, std::int64_t end, float amplitude = 0.3f) {
    // The phase advances by 0.3 rad a sample; samples outside [begin, end) keep their value.
    for (std::int64_t i = begin; i < end; ++i) samples[static_cast<std::size_t>(i)] = amplitude * std::sin(0.3f * i);
}

// Claims a million samples but throws from every copy, so any call that reads audio fails while
// calls that only work on the count still succeed.
class FailingSource : public AudioSampleSource {
public:
    std::int64_t sampleCount() const override { return 1000000; }
    void copySamples(float*, std::int64_t, std::int64_t) const override { throw std::runtime_error("disk gone"); }
};

TEST(ChunkProcessorPlanning, LayoutFollowsMelContextVersionAndOverlap) {
    const auto processor = processorOver(std::vector<float>(1000, 0.0f));
    using L = ChunkProcessor::Layout;
    EXPECT_EQ(processor.chunkLayout(false, AsrModelVersion::ultra), (L{239360, 207360, 0, 0}));
    // Mel context takes one 1280-sample frame off both the chunk and the stride and records it as
    // a 1280-sample prefix.
    EXPECT_EQ(processor.chunkLayout(true, AsrModelVersion::ultra), (L{238080, 206080, 1280, 0}));
    // With no version given, the layout matches ultra without mel context.
    EXPECT_EQ(processor.chunkLayout(false, std::nullopt), (L{239360, 207360, 0, 0}));
    // A 10 s overlap would be 160000 samples; the result, 119040, is 93 whole frames, just under
    // half of the 239360 chunk (119680).
    EXPECT_EQ(processorOver({}, 10.0).overlapSamples(239360), 119040);
    // A warm-up prefix only for the no-mel versions without mel context.
    const ChunkProcessor warm(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}), 0, 2.0, 1280, 4);
    // The constructor's last two arguments, 1280 and 4, give 4 · 1280 = 5120.
    EXPECT_EQ(warm.chunkLayout(false, AsrModelVersion::v3).warmupPrefixSamples, 5120);
    EXPECT_EQ(warm.chunkLayout(true, AsrModelVersion::v3).warmupPrefixSamples, 0);
    EXPECT_EQ(warm.chunkLayout(false, AsrModelVersion::v2).warmupPrefixSamples, 0);
}

TEST(ChunkProcessorPlanning, RegularStartsAndSpeechEnd) {
    auto samples = std::vector<float>(500000, 0.0f);
    // Starts step by the stride while below 500000: 0, 207360, 414720; the next, 622080, would
    // pass the end. None is a pause cut.
    EXPECT_EQ(processorOver(samples).regularChunkStarts(207360),
              (std::vector<Start>{{0, false, false}, {207360, false, false}, {414720, false, false}}));
    // Digital silence: the speech end is the audio's end.
    EXPECT_EQ(processorOver(samples).speechEndSamples(), 500000);
    // Frames are counted back from the end: 500000 − 3·1280 = 496160 is the end of the last loud frame.
    sound(samples, 490000, 495000);
    // The tone's last sample, 494999, lies in the frame [494880, 496160).
    EXPECT_EQ(processorOver(samples).speechEndSamples(), 496160);
}

TEST(ChunkProcessorPlanning, PauseAlignedStartsPickTheQuietestBoundaryNearTheGrid) {
    // Silence everywhere: every candidate scores 0, the median is 0 and the earliest candidate wins
    // (target frame 162, radius 50: frame 112).
    const auto silent = processorOver(std::vector<float>(500000, 0.0f));
    // The third field of a start is set when the start was moved to a pause; even the all-silent
    // audio counts as one.
    const auto starts = silent.silenceAlignedChunkStarts(239360, 207360, false, false);
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[0], (Start{0, false, false}));
    EXPECT_EQ(starts[1], (Start{143360, false, true}));

    // Sound everywhere except a pause around sample 200000: the start moves into the pause.
    std::vector<float> samples(500000, 0.0f);
    sound(samples, 0, 196000);
    sound(samples, 204000, 500000);
    const auto paused = processorOver(samples).silenceAlignedChunkStarts(239360, 207360, false, false);
    ASSERT_GE(paused.size(), 2u);
    EXPECT_TRUE(paused[1].pauseCut);
    // The start keeps at least one frame clear of each edge of the 196000–204000 pause and falls
    // on a frame boundary.
    EXPECT_GE(paused[1].start, 196000 + 1280);
    EXPECT_LE(paused[1].start, 204000 - 1280);
    EXPECT_EQ(paused[1].start % 1280, 0);

    // Uniform sound: no quiet boundary, the grid point is used.
    std::vector<float> loud(500000, 0.0f);
    sound(loud, 0, 500000);
    const auto grid = processorOver(loud).silenceAlignedChunkStarts(239360, 207360, false, false);
    EXPECT_FALSE(grid[1].pauseCut);
    EXPECT_EQ(grid[1].start % 1280, 0);
    // Within six frames either side of the grid point 207360, which is frame 162.
    EXPECT_NEAR(static_cast<double>(grid[1].start), 207360.0, 6 * 1280.0);
}

TEST(ChunkProcessorPlanning, LatestPauseCutTakesTheMiddleOfTheLatestLongEnoughPause) {
    std::vector<float> samples(300000, 0.0f);
    sound(samples, 0, 300000);
    // Two pauses in the last 5 s of the first window: a 3-boundary one and a later 5-boundary one;
    // and a 2-boundary blip after them, which is too short.
    const auto quiet = [&](int firstFrame, int frames) {
        for (std::int64_t i = firstFrame * 1280; i < (firstFrame + frames) * 1280; ++i) samples[static_cast<std::size_t>(i)] = 0;
    };
    quiet(140, 4);   // boundaries 141..143 lie between two quiet frames
    quiet(160, 6);   // boundaries 161..165
    quiet(175, 3);   // boundaries 176..177: too short
    const auto processor = processorOver(samples);
    const auto energies = processor.frameEnergySums();
    ASSERT_EQ(energies.size(), 235u);  // ceil(300000 / 1280)
    // The window ends at frame 187; the latest pause with enough boundaries is 161..165, whose
    // middle, 163, gives 208640. The earlier pause at 141..143 loses because it is earlier, and
    // 176..177 is too short.
    EXPECT_EQ(processor.latestPauseCut(0, 239360, energies), std::optional<std::int64_t>(163 * 1280));
    // Without any pause there is no cut.
    std::vector<float> loud(300000, 0.0f);
    sound(loud, 0, 300000);
    const auto plain = processorOver(loud);
    EXPECT_EQ(plain.latestPauseCut(0, 239360, plain.frameEnergySums()), std::nullopt);
}

TEST(ChunkProcessorPlanning, WindowPlansTable) {
    const std::int64_t chunk = 239360, stride = 207360;
    struct Case {
        const char* name;
        std::vector<Start> starts;
        std::int64_t total, speechEnd;
        bool endAligned, pauseCutWindows;
        std::vector<Window> expected;
    };
    // Expected windows read as index, start, warm-up samples, mel-context samples, end, a second
    // end (the next start for pause-cut windows, the speech end when end-aligned) and whether the
    // window is last.
    const std::vector<Case> cases{
        {"no starts: one window from 0", {}, 100000, 100000, false, false, {{0, 0, 0, 0, 100000, 100000, true}}},
        {"regular starts with mel context after the first",
         {{0, false, false}, {207360, false, false}},
         400000, 400000, false, false,
         {{0, 0, 0, 0, 239360, 239360, false}, {1, 207360, 0, 1280, 400000, 400000, true}}},
        {"pause-cut windows end at the next start",
         {{0, false, false}, {200000, false, true}},
         400000, 400000, false, true,
         {{0, 0, 0, 0, 239360, 200000, false}, {1, 200000, 0, 1280, 400000, 400000, true}}},
        {"end alignment fills the last window backward with warm-up",
         {{0, false, false}, {207360, false, false}},
         400000, 380000, true, false,
         {{0, 0, 0, 0, 239360, 239360, false}, {1, 207360, 66560, 0, 400000, 380000, true}}},
        {"a first start beyond the audio plans nothing", {{500000, false, false}}, 400000, 400000, false, false, {}},
        {"the window covering the speech end is the last",
         {{0, false, false}, {207360, false, false}, {414720, false, false}},
         600000, 230000, true, false,
         {{0, 0, 0, 0, 600000, 230000, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChunkProcessor::planWindows(c.starts, chunk, stride, 0, 1280, c.total, c.speechEnd, c.endAligned,
                                              c.pauseCutWindows),
                  c.expected);
    }
    // Warm-up never reaches before sample 0 and is a whole number of frames.
    EXPECT_EQ(ChunkProcessor::lastChunkWarmupSamples(2560, 0, chunk, 100000, 100000), 2560);
    // 207360 + 239360 − 380000 = 66720, rounded down to 52 whole frames, gives 66560.
    EXPECT_EQ(ChunkProcessor::lastChunkWarmupSamples(207360, 0, chunk, 380000, 380000), 66560);
    EXPECT_EQ(ChunkProcessor::lastChunkWarmupSamples(0, 0, chunk, 100000, 100000), 0);
    // 110 = (207360 − 66560) / 1280, and 296 = 380000 / 1280 rounded down.
    EXPECT_EQ(ChunkProcessor::WindowFrames::of({1, 207360, 66560, 0, 380000, 380000, true}),
              (ChunkProcessor::WindowFrames{110, 296}));
}

TEST(ChunkProcessorPlanning, ReadFailuresReachTheCaller) {
    // Regular starts 0 and 500000 come from the million-sample count alone; every other call here
    // reads audio and must rethrow.
    const ChunkProcessor processor(std::make_shared<FailingSource>(), 1000000);
    EXPECT_THROW(processor.speechEndSamples(), std::runtime_error);
    EXPECT_THROW(processor.frameEnergySums(), std::runtime_error);
    EXPECT_THROW(processor.silenceAlignedChunkStarts(239360, 207360, false, false), std::runtime_error);
    EXPECT_THROW(processor.adaptiveSpeechRmsThreshold(), std::runtime_error);
    // Regular starts read nothing.
    EXPECT_EQ(processor.regularChunkStarts(500000).size(), 2u);
}

TEST(ChunkProcessorPlanning, ARecordingOfMoreSamplesThanAnIntHoldsKeepsItsDuration) {
    // 2^31 + 16000 samples, about 37 hours: a length that only 64 bits hold.
    const std::int64_t count = (std::int64_t{1} << 31) + 16000;
    const ChunkProcessor processor(std::make_shared<FailingSource>(), count);
    AsrManager manager(ASRConfig::defaultConfig(), std::nullopt);
    // With no chunk results, finishing does not read from the failing source; the duration must
    // come from the 64-bit count: 2147499648 / 16000 = 134218.728 s.
    const ASRResult result = processor.finishTranscription(manager, {}, std::chrono::steady_clock::now());
    EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(count) / 16000.0);
}

}  // namespace
