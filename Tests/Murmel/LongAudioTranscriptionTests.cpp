#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/ASR/ChunkProcessor.hpp"
#include "Murmel/ScriptedAsrSet.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/ArrayAudioSampleSource.hpp"
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Platform/Environment.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace murmel;
using asrtest::ScriptedAsrSet;

namespace {

// Five words, each sounded by a tone of its own pitch in one encoder frame.
const std::vector<std::pair<int, float>> kWords{{100, 600.0f}, {101, 1200.0f}, {102, 2000.0f}, {103, 3000.0f},
                                                {104, 4500.0f}};
const std::map<int, std::string> kLongAudioPieces{{100, "\u2581alpha"}, {101, "\u2581bravo"}, {102, "\u2581charlie"},
                                         {103, "\u2581delta"}, {104, "\u2581echo"}};

struct Recording {
    std::vector<float> samples;
    std::vector<int> frames;  // the frame of every word, in order
    std::string text;
};

// `seconds` of silence with a word every `spacing` frames from frame 5 on, cycling through the words.
Recording spokenRecording(double seconds, int spacing) {
    Recording recording;
    recording.samples.assign(static_cast<std::size_t>(seconds * 16000), 0.0f);
    const int frames = static_cast<int>(recording.samples.size() / 1280);
    for (int frame = 5, k = 0; frame < frames - 2; frame += spacing, ++k) {
        const auto& [token, pitch] = kWords[static_cast<std::size_t>(k) % kWords.size()];
        asrtest::addTone(recording.samples, frame, pitch);
        recording.frames.push_back(frame);
        recording.text += (recording.text.empty() ? "" : " ") + kLongAudioPieces.at(token).substr(3);
    }
    return recording;
}

class LongAudioTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory directory;
    ScriptedAsrSet set{ScriptedAsrSet::Options{.blank = 8192, .timeline = {}, .pieces = kLongAudioPieces, .confidence = 0.9f,
                                               .emptyUnlessFullMel = false}};

    void SetUp() override {
        for (const auto& [token, pitch] : kWords) set.bandTokens()[ScriptedAsrSet::dominantBand(pitch)] = token;
        ASSERT_EQ(set.bandTokens().size(), kWords.size());
        set.writeTo(directory / "parakeet-ultra");
    }

    std::shared_ptr<AsrManager> manager(ASRConfig config = ASRConfig::defaultConfig()) {
        return std::make_shared<AsrManager>(config, AsrModels::loadLocal(directory / "parakeet-ultra", AsrModelVersion::ultra));
    }
};

ASRConfig withConcurrency(int workers) {
    ASRConfig config;
    config.parallelChunkConcurrency = workers;
    return config;
}

TEST_F(LongAudioTest, FortySecondsDecodeToEveryWordOnceWithGlobalTimings) {
    const auto recording = spokenRecording(40, 11);
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        auto recogniser = manager(withConcurrency(workers));
        std::vector<AsrManager::WindowProgress> reported;
        std::mutex lock;
        recogniser->setWindowHandler([&](const AsrManager::WindowProgress& window) {
            std::lock_guard guard(lock);
            reported.push_back(window);
        });
        auto state = TdtDecoderState::make(2);
        const auto result = recogniser->transcribe(recording.samples, state);
        EXPECT_EQ(result.text, recording.text);
        EXPECT_DOUBLE_EQ(result.duration, 40.0);
        ASSERT_TRUE(result.tokenTimings);
        ASSERT_EQ(result.tokenTimings->size(), recording.frames.size());
        // Every word keeps its place on the recording's clock, before, across and after the seams.
        const double offset = (*result.tokenTimings)[0].startTime - recording.frames[0] * 0.08;
        EXPECT_LE(std::abs(offset), 0.08 + 1e-9);
        for (std::size_t i = 0; i < recording.frames.size(); ++i) {
            EXPECT_NEAR((*result.tokenTimings)[i].startTime, recording.frames[i] * 0.08 + offset, 1e-9) << i;
        }
        // Four windows of 15 s, their starts moved back into the earliest pause near the stride grid,
        // decode the recording; each reports its own words.
        ASSERT_EQ(reported.size(), 4u);
        std::sort(reported.begin(), reported.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
        EXPECT_EQ(reported[0].startSeconds, 0.0);
        EXPECT_TRUE(recording.text.starts_with(reported[0].text));
        EXPECT_TRUE(recording.text.ends_with(reported[3].text));
        for (const auto& window : reported) EXPECT_EQ(window.windowCount, 4);
    }
}

TEST_F(LongAudioTest, WindowsWithAMelContextFrameKeepTheirWordsOnTheRecordingsClock) {
    // The v2 model decodes every window after the first with one frame of audio before its start as
    // spectrogram context; a word's time must still be that of its frame (15.92 s, not 16.00 s).
    const auto recording = spokenRecording(40, 11);
    ScriptedAsrSet v2{ScriptedAsrSet::Options{.blank = 1024, .timeline = {}, .pieces = kLongAudioPieces, .confidence = 0.9f,
                                              .emptyUnlessFullMel = false}};
    v2.bandTokens() = set.bandTokens();
    v2.writeTo(directory / "parakeet-v2", AsrModelVersion::v2);
    auto recogniser = std::make_shared<AsrManager>(ASRConfig::defaultConfig(),
                                                   AsrModels::loadLocal(directory / "parakeet-v2", AsrModelVersion::v2));
    ASSERT_TRUE(recogniser->melChunkContext());
    auto state = TdtDecoderState::make(2);
    const auto result = recogniser->transcribe(recording.samples, state);
    EXPECT_EQ(result.text, recording.text);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), recording.frames.size());
    const double offset = (*result.tokenTimings)[0].startTime - recording.frames[0] * 0.08;
    EXPECT_LE(std::abs(offset), 0.08 + 1e-9);
    bool sawSecondWindow = false;
    for (std::size_t i = 0; i < recording.frames.size(); ++i) {
        // Windows after the first start at 206080 samples (frame 161) and later.
        sawSecondWindow = sawSecondWindow || recording.frames[i] > 186;
        EXPECT_NEAR((*result.tokenTimings)[i].startTime, recording.frames[i] * 0.08 + offset, 1e-9)
            << "word " << i << " at frame " << recording.frames[i];
    }
    EXPECT_TRUE(sawSecondWindow);
    // The word at frame 203 (16.24 s) lies only in the second window.
    const auto at203 = std::find(recording.frames.begin(), recording.frames.end(), 203);
    ASSERT_NE(at203, recording.frames.end());
    EXPECT_NEAR((*result.tokenTimings)[static_cast<std::size_t>(at203 - recording.frames.begin())].startTime,
                16.24 + offset, 1e-9);
}

TEST_F(LongAudioTest, ARepeatedWordInTwoCasesAwayFromTheSeamsIsKept) {
    // "Will will come" said 4 s into a 40 s dictation: far from any seam, both words are the speaker's.
    const std::map<int, std::string> pieces{{100, "\u2581Will"}, {101, "\u2581will"}, {102, "\u2581come"}};
    ScriptedAsrSet words{ScriptedAsrSet::Options{.blank = 8192, .timeline = {}, .pieces = pieces, .confidence = 0.9f,
                                                 .emptyUnlessFullMel = false}};
    for (std::size_t k = 0; k < 3; ++k) words.bandTokens()[ScriptedAsrSet::dominantBand(kWords[k].second)] = kWords[k].first;
    words.writeTo(directory / "will");
    std::vector<float> samples(640000, 0.0f);
    asrtest::addTone(samples, 50, kWords[0].second);
    asrtest::addTone(samples, 55, kWords[1].second);
    asrtest::addTone(samples, 60, kWords[2].second);
    AsrManager recogniser(ASRConfig::defaultConfig(), AsrModels::loadLocal(directory / "will", AsrModelVersion::ultra));
    auto state = TdtDecoderState::make(2);
    EXPECT_EQ(recogniser.transcribe(samples, state).text, "Will will come");
}

TEST_F(LongAudioTest, ProgressRisesOncePerWindowAndTheSessionFinishes) {
    const auto recording = spokenRecording(40, 23);
    auto recogniser = manager();
    auto stream = recogniser->transcriptionProgressStream();
    auto state = TdtDecoderState::make(2);
    EXPECT_EQ(recogniser->transcribe(recording.samples, state).text, recording.text);
    std::vector<double> values;
    while (const auto value = stream.next()) values.push_back(*value);
    ASSERT_EQ(values.size(), 5u);  // 0, three started windows that are not the last, 1
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_GT(values[1], 0.3);
    EXPECT_LT(values[1], values[2]);
    EXPECT_LT(values[2], values[3]);
    EXPECT_LT(values[3], 1.0);
    EXPECT_EQ(values.back(), 1.0);
}

TEST_F(LongAudioTest, ALongFileIsServedFromDiskThroughTheLongAudioPath) {
    const auto recording = spokenRecording(40, 17);
    const auto wav = directory / "long.wav";
    const auto bytes = AudioWAV::data(recording.samples, 16000, false);
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    auto recogniser = manager();
    auto state = TdtDecoderState::make(2);
    EXPECT_EQ(recogniser->transcribe(wav, state).text, recording.text);
    EXPECT_EQ(recogniser->transcribeDiskBacked(wav).text, recording.text);

    // A short file on the disk-backed route still goes through the long-audio path.
    const auto shortBytes = AudioWAV::data(std::span<const float>(recording.samples).first(48000), 16000, false);
    std::ofstream(directory / "short.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(shortBytes.data()), static_cast<std::streamsize>(shortBytes.size()));
    EXPECT_FALSE(recogniser->transcribeDiskBacked(directory / "short.wav").text.empty());

    EXPECT_THROW(AsrManager().transcribeDiskBacked(wav), ASRError);
}

TEST_F(LongAudioTest, AConvertedFileLeavesNoTemporarySampleFileBehind) {
    // At 8 kHz the file is converted into a temporary sample file first.
    const auto recording = spokenRecording(40, 17);
    std::vector<float> halfRate(recording.samples.size() / 2);
    for (std::size_t i = 0; i < halfRate.size(); ++i) halfRate[i] = recording.samples[2 * i];
    const auto bytes = AudioWAV::data(halfRate, 8000, false);
    const auto wav = directory / "long-8k.wav";
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    const auto temporary = directory / "tmp";
    std::filesystem::create_directories(temporary);
    platform::Environment::Scoped tmpdir("TMPDIR", temporary.string());
    auto recogniser = manager();
    auto state = TdtDecoderState::make(2);
    EXPECT_NO_THROW(recogniser->transcribe(wav, state));
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    // Too short for the recogniser: refused after the temporary file was removed.
    const auto tiny = AudioWAV::data(std::vector<float>(2000, 0.1f), 8000, false);
    std::ofstream(directory / "tiny.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(tiny.data()), static_cast<std::streamsize>(tiny.size()));
    try {
        recogniser->transcribeDiskBacked(directory / "tiny.wav");
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::invalidAudioData);
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

TEST_F(LongAudioTest, CancellationEndsTheTranscriptionAndFailsTheProgressStream) {
    const auto recording = spokenRecording(40, 11);
    auto recogniser = manager();
    auto stream = recogniser->transcriptionProgressStream();
    auto state = TdtDecoderState::make(2);
    platform::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(recogniser->transcribe(recording.samples, state, std::nullopt, cancelled), platform::CancellationError);
    EXPECT_EQ(stream.next(), 0.0);
    EXPECT_THROW(stream.next(), platform::CancellationError);
    // The recogniser stays usable.
    EXPECT_EQ(recogniser->transcribe(recording.samples, state).text, recording.text);
}

TEST_F(LongAudioTest, CancellingWhileWindowsAreInFlightWaitsForThemAndFails) {
    const auto recording = spokenRecording(40, 11);
    auto recogniser = manager(withConcurrency(2));
    platform::CancellationToken cancellation;
    int reports = 0;
    recogniser->setWindowHandler([&](const AsrManager::WindowProgress&) {
        ++reports;
        cancellation.cancel();
    });
    auto state = TdtDecoderState::make(2);
    EXPECT_THROW(recogniser->transcribe(recording.samples, state, std::nullopt, cancellation), platform::CancellationError);
    EXPECT_EQ(reports, 1);  // no window is collected after the cancellation
}

TEST_F(LongAudioTest, ATenMinuteFileIsDecodedOnNoMoreThreadsThanThePoolHasWorkers) {
    const auto recording = spokenRecording(600, 23);
    std::mutex lock;
    std::set<std::thread::id> decodingThreads;
    set.onEncode() = [&] {
        std::lock_guard guard(lock);
        decodingThreads.insert(std::this_thread::get_id());
    };
    ASRConfig config = withConcurrency(4);
    config.seamGapRepair = false;  // the windows alone
    auto recogniser = manager(config);
    int windows = 0;
    recogniser->setWindowHandler([&](const AsrManager::WindowProgress& window) {
        windows = window.windowCount;
        std::lock_guard guard(lock);
        EXPECT_LE(decodingThreads.size(), 4u) << "after window " << window.index;
    });
    auto state = TdtDecoderState::make(2);
    const auto result = recogniser->transcribe(recording.samples, state);
    set.onEncode() = nullptr;
    EXPECT_EQ(result.text, recording.text);
    EXPECT_GE(windows, 40);
    // Every window ran on one of the pool's four threads: none was started per window.
    EXPECT_GE(decodingThreads.size(), 1u);
    EXPECT_LE(decodingThreads.size(), 4u);
    EXPECT_EQ(decodingThreads.count(std::this_thread::get_id()), 0u);
}

TEST_F(LongAudioTest, WorkerPoolsShareTheRecognisersModels) {
    auto recogniser = manager();
    EXPECT_EQ(ChunkProcessor::makeWorkerPool(recogniser, 0), std::nullopt);
    const auto one = ChunkProcessor::makeWorkerPool(recogniser, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, ChunkProcessor::Workers{recogniser});
    const auto four = ChunkProcessor::makeWorkerPool(recogniser, 4);
    ASSERT_TRUE(four);
    ASSERT_EQ(four->size(), 4u);
    EXPECT_EQ(four->front(), recogniser);
    for (const auto& worker : *four) EXPECT_TRUE(worker->isAvailable());
    EXPECT_EQ(ChunkProcessor::makeWorkerPool(std::make_shared<AsrManager>(), 2), std::nullopt);
}

TEST_F(LongAudioTest, SeamGapRepairRecoversAWordNoWindowEmitted) {
    // A word at frame 30 inside 0.7 s of other sound; the merged list lacks it.
    std::vector<float> samples(80000, 0.0f);
    for (int frame = 26; frame <= 34; ++frame) asrtest::addTone(samples, frame, 250.0f, 0.2f);
    asrtest::addTone(samples, 10, 600.0f);
    asrtest::addTone(samples, 30, 1200.0f);
    asrtest::addTone(samples, 50, 2000.0f);
    auto recogniser = manager();
    const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(samples), 80000);
    const TokenVocabulary vocabulary = recogniser->vocabulary();
    const auto splice = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const std::vector<TimedToken> merged{{100, 10, 0.9f, 1}, {102, 50, 0.9f, 1}};

    testsupport::ScopedLogCapture capture;
    const auto repaired = processor.repairSeamGaps(merged, {recogniser}, 2, 240000, {}, 0.5, 0.01f, splice, vocabulary,
                                                   std::nullopt);
    EXPECT_EQ(repaired, (std::vector<TimedToken>{{100, 10, 0.9f, 1}, {101, 30, 0.9f, 1}, {102, 50, 0.9f, 1}}));
    EXPECT_EQ(capture->messages("ChunkProcessor"),
              std::vector<std::string>{"Seam-gap repair: recovered 1 tokens in 0.88s\u20134.00s gap"});

    // Below the speech threshold, or with too short a gap, nothing is probed.
    EXPECT_EQ(processor.repairSeamGaps(merged, {recogniser}, 2, 240000, {}, 0.5, 0.5f, splice, vocabulary, std::nullopt),
              merged);
    EXPECT_EQ(processor.repairSeamGaps(merged, {recogniser}, 2, 240000, {}, 3.5, 0.01f, splice, vocabulary, std::nullopt),
              merged);
}

}  // namespace
