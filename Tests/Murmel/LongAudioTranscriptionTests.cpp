/*
 * Checks the recogniser's long-audio path against a scripted model set that emits a word wherever
 * a tone of that word's pitch sounds in one encoder frame. `spokenRecording` lays tones at known
 * frames of silence, so every test knows the exact text and each word's frame. Tests run the audio
 * through `AsrManager::transcribe`, the disk-backed route or `ChunkProcessor` directly. They then
 * compare the text, token times, per-window reports, the progress stream, temporary files,
 * cancellation, thread use, seam-gap repair and the dual-decode plan choice against those known
 * values. The fixture writes the scripted models to a temporary directory before each test, and
 * `manager` loads them from there.
 */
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
// Token id to vocabulary piece. Each piece starts with U+2581, which is three bytes in UTF-8;
// `spokenRecording` strips those bytes with `substr(3)` to build the expected text.
const std::map<int, std::string> kLongAudioPieces{{100, "\u2581alpha"}, {101, "\u2581bravo"}, {102, "\u2581charlie"},
                                         {103, "\u2581delta"}, {104, "\u2581echo"}};

// A synthetic recording together with the answer the recogniser should give for it.
struct SpokenRecording {
    std::vector<float> samples;
    std::vector<int> frames;  // the frame of every word, in order
    std::string text;
};

// `seconds` of silence with a word every `spacing` frames from frame 5 on, cycling through the words.
SpokenRecording spokenRecording(double seconds, int spacing) {
    // Frames are 1280 samples, which is 0.08 s at 16 kHz. 40 s gives 640000 samples and 500
    // frames, and with spacing 11 the words fall on frames 5, 16, 27 and so on, up to the last
    // frame below 498.
    SpokenRecording recording;
    recording.samples.assign(static_cast<std::size_t>(seconds * 16000), 0.0f);
    const int frames = static_cast<int>(recording.samples.size() / 1280);
    for (int frame = 5, k = 0; frame < frames - 2; frame += spacing, ++k) {
        const auto& [token, pitch] = kWords[static_cast<std::size_t>(k) % kWords.size()];
        asrtest::addTone(recording.samples, frame, pitch);
        recording.frames.push_back(frame);
        // Words are joined by single spaces, with none before the first, which matches the text
        // the recogniser returns.
        recording.text += (recording.text.empty() ? "" : " ") + kLongAudioPieces.at(token).substr(3);
    }
    return recording;
}

// Before each test the fixture writes an ultra-version scripted model set to `parakeet-ultra` in a
// fresh temporary directory; `manager` loads a new recogniser from it with whatever config the
// test passes.
class LongAudioTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory directory;
    // The blank id sits apart from the word ids 100 to 104. A confidence of 0.9 is what the
    // dual-decode log line later reports for every plan.
    ScriptedAsrSet set{ScriptedAsrSet::Options{.blank = 8192, .timeline = {}, .pieces = kLongAudioPieces, .confidence = 0.9f,
                                               .emptyUnlessFullMel = false}};

    void SetUp() override {
        // Maps the dominant band of each pitch to its word. The size check that follows fails if
        // two pitches share a band, because then one token would overwrite another.
        for (const auto& [token, pitch] : kWords) set.bandTokens()[ScriptedAsrSet::dominantBand(pitch)] = token;
        ASSERT_EQ(set.bandTokens().size(), kWords.size());
        set.writeTo(directory / "parakeet-ultra");
    }

    std::shared_ptr<AsrManager> manager(ASRConfig config = ASRConfig::defaultConfig()) {
        return std::make_shared<AsrManager>(config, AsrModels::loadLocal(directory / "parakeet-ultra", AsrModelVersion::ultra));
    }
};

// A default config that differs only in the number of windows decoded in parallel.
ASRConfig withConcurrency(int workers) {
    ASRConfig config;
    config.parallelChunkConcurrency = workers;
    return config;
}

// Runs the same recording with one worker and with four, so the merged text and timings must not
// depend on the order in which windows finish.
TEST_F(LongAudioTest, FortySecondsDecodeToEveryWordOnceWithGlobalTimings) {
    const auto recording = spokenRecording(40, 11);
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        auto recogniser = manager(withConcurrency(workers));
        std::vector<AsrManager::WindowProgress> reported;
        std::mutex lock;
        // With four workers the handler can be called from several threads, so `reported` is only
        // touched under the mutex.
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
        // Reports can arrive out of order when windows run in parallel, so they are sorted by
        // index before the first and last are compared with the ends of the text.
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
    // A v2 model set built from the same band mapping, but with blank id 1024, loaded from its own
    // directory.
    ScriptedAsrSet v2{ScriptedAsrSet::Options{.blank = 1024, .timeline = {}, .pieces = kLongAudioPieces, .confidence = 0.9f,
                                              .emptyUnlessFullMel = false}};
    v2.bandTokens() = set.bandTokens();
    v2.writeTo(directory / "parakeet-v2", AsrModelVersion::v2);
    auto recogniser = std::make_shared<AsrManager>(ASRConfig::defaultConfig(),
                                                   AsrModels::loadLocal(directory / "parakeet-v2", AsrModelVersion::v2));
    // Guards the premise of the test: without mel context this would only repeat the previous
    // test.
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
    // A separate model set in which only the first three pitches map to tokens, so "Will" and
    // "will" are different tokens.
    ScriptedAsrSet words{ScriptedAsrSet::Options{.blank = 8192, .timeline = {}, .pieces = pieces, .confidence = 0.9f,
                                                 .emptyUnlessFullMel = false}};
    for (std::size_t k = 0; k < 3; ++k) words.bandTokens()[ScriptedAsrSet::dominantBand(kWords[k].second)] = kWords[k].first;
    words.writeTo(directory / "will");
    // 640000 samples are 40 s at 16 kHz. The tones at frames 50, 55 and 60 start at 4.0 s, 4.4 s
    // and 4.8 s.
    std::vector<float> samples(640000, 0.0f);
    asrtest::addTone(samples, 50, kWords[0].second);
    asrtest::addTone(samples, 55, kWords[1].second);
    asrtest::addTone(samples, 60, kWords[2].second);
    AsrManager recogniser(ASRConfig::defaultConfig(), AsrModels::loadLocal(directory / "will", AsrModelVersion::ultra));
    auto state = TdtDecoderState::make(2);
    // Both "Will" and "will" must remain in the output, so two neighbouring tokens with the same
    // word in a different case are not removed as a duplicate.
    EXPECT_EQ(recogniser.transcribe(samples, state).text, "Will will come");
}

TEST_F(LongAudioTest, ProgressRisesOncePerWindowAndTheSessionFinishes) {
    // Spacing 23 gives fewer words over the same 40 s; the test is about the progress values, not
    // word density.
    const auto recording = spokenRecording(40, 23);
    auto recogniser = manager();
    // The stream is opened before `transcribe` and is read only after it returns. It must buffer
    // every value and then end, since the loop below stops when `next` yields nothing.
    auto stream = recogniser->transcriptionProgressStream();
    auto state = TdtDecoderState::make(2);
    EXPECT_EQ(recogniser->transcribe(recording.samples, state).text, recording.text);
    std::vector<double> values;
    while (const auto value = stream.next()) values.push_back(*value);
    ASSERT_EQ(values.size(), 5u);  // 0, three started windows that are not the last, 1
    EXPECT_EQ(values.front(), 0.0);
    // The first window-start value is already above 0.3, and each later value is strictly larger,
    // yet still below 1 until the final report.
    EXPECT_GT(values[1], 0.3);
    EXPECT_LT(values[1], values[2]);
    EXPECT_LT(values[2], values[3]);
    EXPECT_LT(values[3], 1.0);
    EXPECT_EQ(values.back(), 1.0);
}

TEST_F(LongAudioTest, ALongFileIsServedFromDiskThroughTheLongAudioPath) {
    const auto recording = spokenRecording(40, 17);
    const auto wav = directory / "long.wav";
    // Builds the WAV bytes at 16 kHz; the `false` flag is passed the same way in every call in
    // this file.
    const auto bytes = AudioWAV::data(recording.samples, 16000, false);
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    auto recogniser = manager();
    auto state = TdtDecoderState::make(2);
    EXPECT_EQ(recogniser->transcribe(wav, state).text, recording.text);
    // Both routes, `transcribe` on the path and `transcribeDiskBacked`, must give the same text as
    // the recording.
    EXPECT_EQ(recogniser->transcribeDiskBacked(wav).text, recording.text);

    // A short file on the disk-backed route still goes through the long-audio path.
    const auto shortBytes = AudioWAV::data(std::span<const float>(recording.samples).first(48000), 16000, false);
    std::ofstream(directory / "short.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(shortBytes.data()), static_cast<std::streamsize>(shortBytes.size()));
    EXPECT_FALSE(recogniser->transcribeDiskBacked(directory / "short.wav").text.empty());

    // A default-constructed manager has no models loaded, so the disk-backed call is expected to
    // throw `ASRError`.
    EXPECT_THROW(AsrManager().transcribeDiskBacked(wav), ASRError);
}

TEST_F(LongAudioTest, AConvertedFileLeavesNoTemporarySampleFileBehind) {
    // At 8 kHz the file is converted into a temporary sample file first.
    const auto recording = spokenRecording(40, 17);
    std::vector<float> halfRate(recording.samples.size() / 2);
    // Taking every second sample halves the rate to 8 kHz: 640000 samples become 320000. This
    // makes the recogniser convert the file, which needs the temporary sample file.
    for (std::size_t i = 0; i < halfRate.size(); ++i) halfRate[i] = recording.samples[2 * i];
    const auto bytes = AudioWAV::data(halfRate, 8000, false);
    const auto wav = directory / "long-8k.wav";
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    const auto temporary = directory / "tmp";
    std::filesystem::create_directories(temporary);
    // Points TMPDIR at an empty directory of the test's own, so any file left behind shows up in
    // the `is_empty` checks; the scoped object restores the variable at the end of the test.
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
        // Reached only if the call returns normally; the expected outcome is an `ASRError` with
        // code `invalidAudioData`.
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::invalidAudioData);
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    // A transcription that fails part-way removes it too.
    platform::CancellationToken cancelled;
    // Cancelled before the call, so the disk-backed transcription fails after the temporary file
    // has been made. The emptiness check then covers the error path.
    cancelled.cancel();
    EXPECT_THROW(recogniser->transcribeDiskBacked(wav, std::nullopt, cancelled), platform::CancellationError);
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

TEST_F(LongAudioTest, CancellationEndsTheTranscriptionAndFailsTheProgressStream) {
    const auto recording = spokenRecording(40, 11);
    auto recogniser = manager();
    auto stream = recogniser->transcriptionProgressStream();
    auto state = TdtDecoderState::make(2);
    platform::CancellationToken cancelled;
    // The token is cancelled before `transcribe` starts. The stream still yields its opening 0.0,
    // then rethrows the cancellation instead of ending quietly.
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
    // The handler cancels on the first window it sees. `reports == 1` then shows that no later
    // window reaches the handler, even though two workers may still be decoding when the
    // cancellation happens.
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
    // The scripted set calls this hook on every encode, from whichever thread runs it; the set of
    // thread ids records which threads did any decoding.
    set.onEncode() = [&] {
        std::lock_guard guard(lock);
        decodingThreads.insert(std::this_thread::get_id());
    };
    ASRConfig config = withConcurrency(4);
    // Repair would probe gaps with extra encodes, so it is turned off to count only the threads
    // that decode windows.
    config.seamGapRepair = false;  // the windows alone
    auto recogniser = manager(config);
    int windows = 0;
    recogniser->setWindowHandler([&](const AsrManager::WindowProgress& window) {
        windows = window.windowCount;
        std::lock_guard guard(lock);
        // Checked at every window, so exceeding four threads is caught as soon as it happens, not
        // just at the end.
        EXPECT_LE(decodingThreads.size(), 4u) << "after window " << window.index;
    });
    auto state = TdtDecoderState::make(2);
    const auto result = recogniser->transcribe(recording.samples, state);
    // Cleared before the locals it captures go out of scope, because the fixture's `set` outlives
    // this test body.
    set.onEncode() = nullptr;
    EXPECT_EQ(result.text, recording.text);
    EXPECT_GE(windows, 40);
    // Every window ran on one of the pool's four threads: none was started per window.
    EXPECT_GE(decodingThreads.size(), 1u);
    EXPECT_LE(decodingThreads.size(), 4u);
    // The calling thread must never have encoded: all decoding ran on pool threads.
    EXPECT_EQ(decodingThreads.count(std::this_thread::get_id()), 0u);
}

TEST_F(LongAudioTest, WorkerPoolsShareTheRecognisersModels) {
    auto recogniser = manager();
    // A pool of zero workers is refused with `nullopt`. A pool of one is just the recogniser
    // itself, and with four the recogniser is the first member.
    EXPECT_EQ(ChunkProcessor::makeWorkerPool(recogniser, 0), std::nullopt);
    const auto one = ChunkProcessor::makeWorkerPool(recogniser, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, ChunkProcessor::Workers{recogniser});
    const auto four = ChunkProcessor::makeWorkerPool(recogniser, 4);
    ASSERT_TRUE(four);
    ASSERT_EQ(four->size(), 4u);
    EXPECT_EQ(four->front(), recogniser);
    for (const auto& worker : *four) EXPECT_TRUE(worker->isAvailable());
    // A manager with no models loaded cannot seed a pool, so `nullopt` is expected here too.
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
    // The merged result holds the words at frames 10 and 50 but not the one at frame 30. Fields
    // are id, frame, confidence and the last value 1 used throughout.
    const std::vector<TimedToken> merged{{100, 10, 0.9f, 1}, {102, 50, 0.9f, 1}};

    // Captures log output for the lifetime of `capture`, so the repair's report line can be
    // compared below.
    testsupport::ScopedLogCapture capture;
    const auto repaired = processor.repairSeamGaps(merged, {recogniser}, 2, 240000, {}, 0.5, 0.01f, splice, vocabulary,
                                                   std::nullopt);
    EXPECT_EQ(repaired, (std::vector<TimedToken>{{100, 10, 0.9f, 1}, {101, 30, 0.9f, 1}, {102, 50, 0.9f, 1}}));
    // The gap runs from 0.88 s, one frame (11 × 0.08) after the token at frame 10, to 4.00 s, the
    // token at frame 50 (50 × 0.08).
    EXPECT_EQ(capture->messages("ChunkProcessor"),
              std::vector<std::string>{"Seam-gap repair: recovered 1 tokens in 0.88s\u20134.00s gap"});

    // Below the speech threshold, or with too short a gap, nothing is probed.
    EXPECT_EQ(processor.repairSeamGaps(merged, {recogniser}, 2, 240000, {}, 0.5, 0.5f, splice, vocabulary, std::nullopt),
              merged);
    // The gap of 4.00 − 0.88 = 3.12 s is shorter than the 3.5 passed here, so nothing is probed.
    // In the call above, 0.5f in place of 0.01f likewise leaves the merged list unchanged.
    EXPECT_EQ(processor.repairSeamGaps(merged, {recogniser}, 2, 240000, {}, 3.5, 0.01f, splice, vocabulary, std::nullopt),
              merged);
}

// MARK: - Dual-decode arbitration

// `count` tokens with ids from `firstId`, one every 3 frames from `firstFrame`, all of `confidence`.
std::vector<TimedToken> probeTokens(int count, int firstId, float confidence, int firstFrame = 200) {
    // For example, `probeTokens(3, 0, 0.5f)` gives ids 0, 1, 2 at frames 200, 203, 206, each with
    // confidence 0.5.
    std::vector<TimedToken> tokens;
    for (int i = 0; i < count; ++i) tokens.push_back({firstId + i, firstFrame + 3 * i, confidence, 1});
    return tokens;
}

// `a` is taken by value and extended, so the caller's vector is left unchanged.
std::vector<TimedToken> joined(std::vector<TimedToken> a, const std::vector<TimedToken>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DualDecodeArbitration, ThePlanIsChosenByTokenCountConfidenceAndAgreement) {
    using Windows = std::vector<std::vector<TimedToken>>;
    // Each of `a`, `b` and `c` holds one token list per seam for plans A, B and C. `choice` is
    // only used when `line` is empty; otherwise the expected choice is the last character of
    // `line`.
    struct Case {
        std::string name;
        Windows a, b, c;
        char choice;
        std::string line;  // the debug line after "[dual-decode probe] ", when checked
    };
    const auto a10 = probeTokens(10, 0, 0.5f);
    const auto a20 = probeTokens(20, 0, 0.5f);
    // Plan C: 15 of plan A's 20 tokens (same ids, 12 frames later at most) and 8 others.
    const auto c23 = joined(probeTokens(15, 0, 0.5f, 212), probeTokens(8, 500, 0.5f, 400));
    // Shifted one frame further, to 213, so each of the 15 matching ids is 13 frames late, past
    // the 12 passed to `arbitrateProbe`, and none counts as agreeing.
    const auto c23Late = joined(probeTokens(15, 0, 0.5f, 213), probeTokens(8, 500, 0.5f, 400));
    // Only 14 of C's tokens match A's ids and frames, giving 14/20 = 0.7 agreement.
    const auto c23Shy = joined(probeTokens(14, 0, 0.5f), probeTokens(9, 500, 0.5f, 400));
    const std::vector<Case> cases{
        {"no tokens", {{}, {}}, {{}, {}}, {{}, {}}, 'A',
         "A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 C-agree=1.0 -> A"},
        {"B keeps 6 of 10, surer", {a10}, {probeTokens(6, 0, 0.75f)}, {a10}, 'B',
         "A=(n=10, conf=0.5) B=(n=6, conf=0.75) C=(n=10, conf=0.5) B/A=0.6 C/A=1.0 C-agree=1.0 -> B"},
        {"B keeps 9 of 10, surer", {a10}, {probeTokens(9, 0, 0.75f)}, {a10}, 'B', ""},
        {"B keeps 5 of 10", {a10}, {probeTokens(5, 0, 0.75f)}, {a10}, 'A',
         "A=(n=10, conf=0.5) B=(n=5, conf=0.75) C=(n=10, conf=0.5) B/A=0.5 C/A=1.0 C-agree=1.0 -> A"},
        {"B keeps 10 of 10", {a10}, {probeTokens(10, 0, 0.75f)}, {a10}, 'A', ""},
        {"B not surer by more than 0.001", {a10}, {probeTokens(6, 0, 0.5009f)}, {a10}, 'A', ""},
        {"C grows 1.15 with 0.75 agreement, over B", {a20}, {probeTokens(12, 0, 0.75f)}, {c23}, 'C',
         "A=(n=20, conf=0.5) B=(n=12, conf=0.75) C=(n=23, conf=0.5) B/A=0.6 C/A=1.15 C-agree=0.75 -> C"},
        {"C's tokens too late", {a20}, {probeTokens(12, 0, 0.9f)}, {c23Late}, 'B', ""},
        {"C confirms 14 of 20", {a20}, {a20}, {c23Shy}, 'A', ""},
        {"C grows 1.1", {a20}, {a20}, {joined(probeTokens(20, 0, 0.5f), probeTokens(2, 500, 0.5f))}, 'A', ""},
        {"C less sure by 0.04", {a20}, {a20}, {joined(probeTokens(15, 0, 0.46f), probeTokens(8, 500, 0.46f))}, 'A',
         ""},
        // Counts and agreement add up over the probed seams.
        {"three seams", {a10, a10, {}}, {a10, probeTokens(1, 0, 0.9f), {}}, {a10, a10, probeTokens(3, 50, 0.5f)}, 'C',
         "A=(n=20, conf=0.5) B=(n=11, conf=0.53636366) C=(n=23, conf=0.5) B/A=0.55 C/A=1.15 C-agree=1.0 -> C"},
    };
    // The cases trace the ratios. B keeping 6 of 10 gives 0.6 and B wins; keeping 5 gives 0.5 and
    // A stays, as it does when B keeps all 10. C with 23 of 20 and 15 agreeing gives 1.15 and 0.75
    // and wins; 22 of 20 (1.1) keeps A. In the three-seam case the counts are A 10+10+0 = 20, B
    // 10+1+0 = 11 and C 10+10+3 = 23, and B's confidence is (10 × 0.5 + 0.9)/11 ≈ 0.5364.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument, 12, is the largest number of frames a plan C token may trail plan A's
        // token with the same id and still count as agreeing.
        const auto probe = ChunkProcessor::arbitrateProbe(c.a, c.b, c.c, 12);
        const auto line = ChunkProcessor::dualDecodeProbeLine(probe);
        if (!c.line.empty()) {
            EXPECT_EQ(line, "[dual-decode probe] " + c.line);
            EXPECT_EQ(probe.choice, c.line.back());
        } else {
            EXPECT_EQ(probe.choice, c.choice) << line;
        }
    }
}

// A default config with only the dual-decode switch set.
ASRConfig withDualDecode(bool on) {
    ASRConfig config;
    config.dualDecodeArbitration = on;
    return config;
}

TEST_F(LongAudioTest, WithDualDecodeOnAMinuteDecodesEveryWordExactlyOnce) {
    const auto recording = spokenRecording(60, 11);
    auto recogniser = manager(withDualDecode(true));
    std::vector<AsrManager::WindowProgress> reported;
    recogniser->setWindowHandler([&](const AsrManager::WindowProgress& window) { reported.push_back(window); });
    testsupport::ScopedLogCapture log;
    auto state = TdtDecoderState::make(2);
    // Decoded with dual decode on, while the log capture is active, so the probe's line can be
    // read below.
    const auto result = recogniser->transcribe(recording.samples, state);

    EXPECT_EQ(result.text, recording.text);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), recording.frames.size());
    const double offset = (*result.tokenTimings)[0].startTime - recording.frames[0] * 0.08;
    for (std::size_t i = 0; i < recording.frames.size(); ++i) {
        EXPECT_NEAR((*result.tokenTimings)[i].startTime, recording.frames[i] * 0.08 + offset, 1e-9) << i;
    }
    // The probe's line: the three plans find as many words at their first three seams, equally sure;
    // plan C's regular windows meet 38 of plan A's 51 words within half the overlap, so plan A stays.
    std::vector<std::string> lines;
    for (const auto& message : log->messages("ChunkProcessor")) {
        if (message.starts_with("[dual-decode probe]")) lines.push_back(message);
    }
    // 38 of plan A's 51 words gives 38/51 ≈ 0.745, which is below the 0.75 agreement that let C
    // win in the arbitration cases, so A is chosen.
    EXPECT_EQ(lines, std::vector<std::string>{"[dual-decode probe] A=(n=51, conf=0.9000003) B=(n=51, conf=0.9000003) "
                                              "C=(n=51, conf=0.9000003) B/A=1.0 C/A=1.0 C-agree=0.74509805 -> A"});

    // The windows are reported once each, in order, with the window count and their own words.
    ASSERT_GE(reported.size(), 4u);
    std::string words;
    for (std::size_t i = 0; i < reported.size(); ++i) {
        // With dual decode on, reports must arrive in index order without sorting, and each must
        // carry the final window count.
        EXPECT_EQ(reported[i].index, static_cast<int>(i));
        EXPECT_EQ(reported[i].windowCount, static_cast<int>(reported.size()));
        EXPECT_TRUE(recording.text.find(reported[i].text) != std::string::npos) << reported[i].text;
    }
    EXPECT_EQ(reported[0].startSeconds, 0.0);

    // The same recording with the switch off reads the same.
    auto ordinary = manager(withDualDecode(false));
    auto freshState = TdtDecoderState::make(2);
    // A fresh decoder state is used so that nothing carried over from the dual-decode run can
    // affect the ordinary decode.
    EXPECT_EQ(ordinary->transcribe(recording.samples, freshState).text, recording.text);
}

TEST_F(LongAudioTest, ADualDecodeOfOneWindowSkipsTheProbe) {
    // 12 s of audio fits in one window, so there is no seam to probe.
    const auto recording = spokenRecording(12, 9);
    auto recogniser = manager(withDualDecode(true));
    const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(recording.samples),
                                   static_cast<std::int64_t>(recording.samples.size()));
    std::vector<double> progress;
    testsupport::ScopedLogCapture log;
    // Calls the processor directly with the recogniser's models. The `2` matches the
    // `TdtDecoderState::make(2)` used elsewhere, and the progress callback records each fraction.
    const auto result = processor.processWithDualDecodeArbitration(
        *recogniser, {}, 2, 240000, AsrModelVersion::ultra, std::chrono::steady_clock::now(),
        [&](double fraction) { progress.push_back(fraction); }, std::nullopt);
    EXPECT_EQ(result.text, recording.text);
    // With one window, progress is reported once, as 1.0.
    EXPECT_EQ(progress, std::vector<double>{1.0});
    const auto messages = log->messages("ChunkProcessor");
    // Even without seams, the probe line is logged with empty counts, so a reader of the log sees
    // that A was kept by default.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 "
                        "C/A=1.0 C-agree=1.0 -> A"),
              messages.end());

    // The decoder state comes from the throwing maker: a state that cannot be made is this call's error.
    try {
        (void)processor.processWithDualDecodeArbitration(*recogniser, {}, 0, 240000, std::nullopt,
                                                         std::chrono::steady_clock::now(), {}, std::nullopt);
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
        EXPECT_TRUE(std::string(error.what()).find("Failed to allocate decoder state: ") != std::string::npos)
            << error.what();
    }
}

TEST_F(LongAudioTest, DualDecodeProgressCountsPlanAsWindowsAndCancellationStopsIt) {
    const auto recording = spokenRecording(50, 13);
    auto recogniser = manager(withDualDecode(true));
    const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(recording.samples),
                                   static_cast<std::int64_t>(recording.samples.size()));
    std::vector<double> progress;
    const auto result = processor.processWithDualDecodeArbitration(
        *recogniser, {}, 2, 240000, AsrModelVersion::ultra, std::chrono::steady_clock::now(),
        [&](double fraction) { progress.push_back(fraction); }, std::nullopt);
    EXPECT_EQ(result.text, recording.text);
    // Asks for the window starts with the same sizes the dual-decode path is expected to use
    // (239360 and 207360 samples, which are 187 and 162 frames), so the first progress value must
    // be exactly 1/windows.
    const double windows = static_cast<double>(
        processor.silenceAlignedChunkStarts(239360, 207360, false, false).size());
    ASSERT_GE(windows, 3.0);
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.front(), 1.0 / windows);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    platform::CancellationToken token;
    int calls = 0;
    // The callback cancels on its first call. The run must then throw `CancellationError` without
    // reporting progress again, which `calls == 1` confirms.
    EXPECT_THROW((void)processor.processWithDualDecodeArbitration(
                     *recogniser, {}, 2, 240000, AsrModelVersion::ultra, std::chrono::steady_clock::now(),
                     [&](double) {
                         if (++calls == 1) token.cancel();
                     },
                     std::nullopt, token),
                 platform::CancellationError);
    EXPECT_EQ(calls, 1);
}

}  // namespace
