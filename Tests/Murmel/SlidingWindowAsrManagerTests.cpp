/*
 * Tests SlidingWindowAsrManager, which cuts streamed audio into overlapping windows, decodes each
 * window with the batch recogniser and publishes transcript and token updates. A harness plugs the
 * manager into the shared streaming conformance suite. ObservedManager overrides decodeWindow to
 * record each window's start, length and last flag, and can rewrite one window's result. The
 * fixture's tests pin window scheduling, reset during a decode, token withdrawal, per-window
 * failure handling, the token revision stream, start-time checks, cancellation and vocabulary
 * rescoring. A final test runs real synthetic speech end to end against a scripted model set
 * served from a local hub.
 */
#include "Murmel/ASR/Streaming/SlidingWindowAsrManager.hpp"

#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/SlidingWindowFixtures.hpp"
#include "Murmel/StreamingConformance.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <tuple>

using namespace murmel;
using slidingtest::monoBuffer;
using slidingtest::toneRecording;
using streamingtest::Recording;

namespace {

// The sliding-window recogniser driven through the conformance harness: processing waits until the
// recognition task has taken every queued buffer.
class SlidingWindowHarness {
public:
    // The subscription is taken before any audio, so no update of the stream can be missed.
    SlidingWindowHarness() : manager_(std::make_shared<SlidingWindowAsrManager>()) {
        updates_.emplace(manager_->transcriptionUpdates());
    }
    // Streaming is ended before the members are destroyed.
    ~SlidingWindowHarness() { manager_->cleanup(); }

    // toneRecording's first argument is seconds (13 gives 208000 samples), so these are 20 s and 6
    // s recordings.
    Recording recording(int which) const { return which == 0 ? toneRecording(20, 11) : toneRecording(6, 11); }
    // Models must be loaded first; startStreaming throws ASRError without them.
    void start() {
        manager_->loadModels(*set_.models);
        manager_->startStreaming(AudioSource::microphone);
    }
    void append(std::span<const float> samples) { manager_->streamAudio(*monoBuffer(samples)); }
    void appendUnconvertible() { manager_->streamAudio(*slidingtest::unconvertibleBuffer()); }
    // A decode failure is injected by failing the scripted set's next encoder run.
    void failNextDecode() { set_.failNextEncode(); }
    // Returns once the recognition task has taken every queued buffer, so later reads see all the
    // audio appended so far.
    void process() { manager_->waitForQueuedAudio(); }
    std::string finish() { return manager_->finish(); }
    // Waits before resetting so no queued buffer of the old stream lands after the reset, then
    // drops the old first-token time and any pending updates.
    void reset() {
        manager_->waitForQueuedAudio();
        manager_->reset();
        firstStart_.reset();
        drainUpdates();
    }
    // Combines confirmed and volatile text the same way the manager's own callers do.
    std::string partial() {
        manager_->waitForQueuedAudio();
        return SlidingWindowAsrManager::appendingVolatile(manager_->confirmedTranscript(), manager_->volatileTranscript());
    }
    // Drains pending updates first, so the answer covers every update published so far.
    std::optional<double> firstTokenStart() {
        drainUpdates();
        return firstStart_;
    }

private:
    // tryNext never blocks, so this stops at the first missing update; only the earliest non-empty
    // update sets firstStart_.
    void drainUpdates() {
        while (auto update = updates_->tryNext()) {
            if (!firstStart_ && !update->tokenTimings.empty()) firstStart_ = update->tokenTimings.front().startTime;
        }
    }
    // Declared before manager_, so it is constructed before it and destroyed after it.
    slidingtest::ScriptedSet set_;
    std::shared_ptr<SlidingWindowAsrManager> manager_;
    std::optional<UpdateStream<SlidingWindowTranscriptionUpdate>> updates_;
    std::optional<double> firstStart_;
};

}  // namespace

// Runs every StreamingConformance case against the sliding-window harness.
INSTANTIATE_TYPED_TEST_SUITE_P(SlidingWindow, StreamingConformance, ::testing::Types<SlidingWindowHarness>);

namespace {

// Records every window the pipeline hands to the batch recogniser, and may reshape a window's result.
class ObservedManager : public SlidingWindowAsrManager {
public:
    // start and samples are in stream samples; isLast marks the window decoded as the final one.
    struct Window {
        std::int64_t start = 0;
        std::size_t samples = 0;
        bool isLast = false;
        bool operator==(const Window&) const = default;
    };
    using SlidingWindowAsrManager::SlidingWindowAsrManager;
    // Cancels here because this class's members are destroyed before the base destructor runs, and
    // decodeWindow writes to them.
    ~ObservedManager() override { cancel(); }

    // Returns a copy taken under the lock, since windows are recorded on the recognition task's
    // thread.
    std::vector<Window> windows() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    // Applied to the batch recogniser's result of the window with this index (0-based).
    std::function<void(AsrManager::ChunkResult&, const std::vector<int>& previous, const std::vector<int>& previousFrames,
                       int frameOffset)>
        reshape;
    // Window indices start at 0, so -1 selects no window.
    int reshapeWindow = -1;

protected:
    // Records the window before decoding it, so a window whose decode fails or is discarded is
    // still counted.
    AsrManager::ChunkResult decodeWindow(AsrManager& asr, const std::vector<float>& samples, TdtDecoderState& state,
                                         const std::vector<int>& previousTokens, const std::vector<int>& previousFrames,
                                         int frameOffset, bool isLastChunk, std::optional<Language> language, int floor,
                                         const platform::CancellationToken& cancellation) override {
        int index = 0;
        {
            std::lock_guard lock(mutex_);
            index = static_cast<int>(windows_.size());
            // The start is rebuilt from the frame offset at 1280 samples per frame, so it is
            // rounded down: a start at sample 42000 is frame 32 and is recorded as 40960.
            windows_.push_back({static_cast<std::int64_t>(frameOffset) * 1280, samples.size(), isLastChunk});
        }
        auto result = SlidingWindowAsrManager::decodeWindow(asr, samples, state, previousTokens, previousFrames,
                                                            frameOffset, isLastChunk, language, floor, cancellation);
        // The rewrite runs outside the lock, on the result the base class already produced.
        if (reshape && index == reshapeWindow) reshape(result, previousTokens, previousFrames, frameOffset);
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Window> windows_;
};

class SlidingWindowTest : public ::testing::Test {
protected:
    slidingtest::ScriptedSet set;

    // Loads the scripted models and starts a system-audio stream, ready for audio.
    template <class Manager = SlidingWindowAsrManager>
    std::shared_ptr<Manager> started(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig()) {
        auto manager = std::make_shared<Manager>(config);
        manager->loadModels(*set.models);
        manager->startStreaming(AudioSource::system);
        return manager;
    }
    // Splits the samples into buffers of piece samples, the last one shorter: 250000 in pieces of
    // 16000 gives 15 full buffers and one of 10000.
    static void feed(SlidingWindowAsrManager& manager, const std::vector<float>& samples, std::size_t piece) {
        for (std::size_t at = 0; at < samples.size(); at += piece) {
            manager.streamAudio(*monoBuffer(std::span<const float>(samples.data() + at, std::min(piece, samples.size() - at))));
        }
    }
};

// The default windows hold an 11 s chunk (176000 samples) with up to 2 s (32000) of context on
// each side. For 600000 samples the first window is 0 to 208000, the next chunk at 176000 starts
// its window 32000 earlier at 144000 and runs 240000, and the last window is 208000 long and ends
// at the stream's end.
TEST_F(SlidingWindowTest, WindowsAreScheduledByStreamPositionWhateverTheBufferSizes) {
    // The window start (samples), its length and whether it is the last, for streams of these lengths.
    const std::vector<std::pair<std::size_t, std::vector<ObservedManager::Window>>> cases{
        {100000, {{0, 100000, true}}},
        {250000, {{0, 208000, false}, {42000, 208000, true}}},
        {380000, {{0, 208000, false}, {144000, 208000, false}, {172000, 208000, true}}},
        {600000, {{0, 208000, false}, {144000, 240000, false}, {320000, 240000, false}, {392000, 208000, true}}},
    };
    for (const auto& [length, expected] : cases) {
        // Every buffer size must give the same windows, so scheduling depends on stream position
        // alone.
        for (const std::size_t piece : {std::size_t{1000}, std::size_t{16000}, length}) {
            SCOPED_TRACE(std::to_string(length) + " in pieces of " + std::to_string(piece));
            auto manager = started<ObservedManager>();
            // 1280 divides neither 42000 nor 172000: the recorded start is the frame offset's, so
            // compare those windows by their frame.
            feed(*manager, std::vector<float>(length, 0.0f), piece);
            // Silent audio decodes to no text.
            EXPECT_EQ(manager->finish(), "");
            auto windows = manager->windows();
            ASSERT_EQ(windows.size(), expected.size());
            for (std::size_t i = 0; i < windows.size(); ++i) {
                EXPECT_EQ(windows[i].start, expected[i].start / 1280 * 1280) << i;
                EXPECT_EQ(windows[i].samples, expected[i].samples) << i;
                EXPECT_EQ(windows[i].isLast, expected[i].isLast) << i;
            }
        }
    }
}

TEST_F(SlidingWindowTest, AResetDuringAWindowDecodeDiscardsTheStaleWindow) {
    // The first window's encoder run blocks until the test lets it go; meanwhile another thread resets.
    std::latch entered(1), release(1);
    // The flag lives behind a shared_ptr because an atomic cannot be copied, while the stored
    // callback must be copyable; only the first encoder run blocks.
    auto first = std::make_shared<std::atomic<bool>>(true);
    set.set.onEncode() = [&, first] {
        if (first->exchange(false)) {
            entered.count_down();
            release.wait();
        }
    };
    auto manager = started<ObservedManager>();
    auto updates = manager->transcriptionUpdates();
    // Exactly one window's audio, so nothing of the old stream is still queued when it decodes.
    const auto before = toneRecording(13, 11);
    // 13 s is exactly the length of the first window.
    ASSERT_EQ(before.samples.size(), 208000u);
    feed(*manager, before.samples, 1600);
    // The reset is issued only once the window's encoder run has actually begun.
    entered.wait();
    std::thread resetter([&] { manager->reset(); });
    resetter.join();  // returns while the window is still decoding
    release.count_down();
    manager->waitForQueuedAudio();
    // Once the blocked decode completes, its result belongs to the old stream and is dropped:
    // nothing is counted, no text is kept, and no update is published.
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->volatileTranscript(), "");
    EXPECT_EQ(manager->confirmedTranscript(), "");
    EXPECT_FALSE(updates.tryNext().has_value());

    // The new stream starts at position 0: its first window is 0 ..< 208000 of the new audio.
    const auto after = toneRecording(14, 13, 7);
    // 14 s is 224000 samples: a full first window of 208000 and then a last window.
    feed(*manager, after.samples, 1600);
    EXPECT_EQ(manager->finish(), after.text);
    const auto windows = manager->windows();
    ASSERT_EQ(windows.size(), 3u);  // the stale one, then the new stream's full and last windows
    EXPECT_EQ(windows[1], (ObservedManager::Window{0, 208000, false}));
    EXPECT_TRUE(windows[2].isLast);
    const auto update = updates.tryNext();
    ASSERT_TRUE(update);
    ASSERT_FALSE(update->tokenTimings.empty());
    // The time counts from the new stream's first sample, not from after the 208000 samples of the
    // old one.
    EXPECT_NEAR(update->tokenTimings.front().startTime, 6 * 0.08, 1e-9);  // frame 7, less the emission delay
}

TEST_F(SlidingWindowTest, AWindowThatDecodesEveryEarlierTokenAgainWithdrawsThemAll) {
    auto manager = started<ObservedManager>();
    // The second window answers with every token of the stream so far followed by its own, asking to
    // withdraw all earlier ones.
    manager->reshapeWindow = 1;
    // Rewrites the second window's result as every earlier token followed by its own, and asks to
    // withdraw all earlier ones.
    manager->reshape = [](AsrManager::ChunkResult& result, const std::vector<int>& previous,
                          const std::vector<int>& previousFrames, int offset) {
        std::vector<int> tokens = previous, frames, confidences;
        // Earlier frames are made relative to this window's offset, and any that fall before the
        // window's start are clamped to 0.
        for (const int frame : previousFrames) frames.push_back(std::max(0, frame - offset));
        tokens.insert(tokens.end(), result.tokens.begin(), result.tokens.end());
        frames.insert(frames.end(), result.timestamps.begin(), result.timestamps.end());
        std::vector<float> conf(previous.size(), 0.9f);
        conf.insert(conf.end(), result.confidences.begin(), result.confidences.end());
        result.tokens = tokens;
        result.timestamps = frames;
        result.confidences = conf;
        // Withdrawing every earlier token tests that the resent ones replace them rather than
        // being appended again.
        result.droppedPreviousTokens = static_cast<int>(previous.size());
    };
    const auto recording = toneRecording(20, 11);
    feed(*manager, recording.samples, 16000);
    // The transcript must equal the recording with no word twice, even though the second window
    // resent every earlier token.
    EXPECT_EQ(manager->finish(), recording.text);
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile(manager->confirmedTranscript(), manager->volatileTranscript()),
              recording.text);
    // 20 s is 320000 samples, and the second chunk at 176000 already reaches the end, so there are
    // only two windows.
    EXPECT_EQ(manager->windows().size(), 2u);
}

TEST_F(SlidingWindowTest, AFailedWindowIsCountedAndTheNextDecodesFromAFreshState) {
    testsupport::ScopedLogCapture capture;
    // Set before starting, so the first window's encoder run is the one that fails.
    set.failNextEncode();
    auto manager = started();
    auto tokens = manager->tokenUpdates();
    const auto recording = toneRecording(20, 11);
    feed(*manager, recording.samples, 16000);
    const std::string text = manager->finish();
    EXPECT_EQ(manager->failedWindowCount(), 1);
    // Only the window that decoded is counted as processed; the failed one is counted separately.
    EXPECT_EQ(manager->processedChunks(), 1);
    // The first window's words are lost; the last window still decodes its own.
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(recording.text.ends_with(text)) << text;
    // The token stream ends with an error once a window has failed, so collecting it throws.
    EXPECT_THROW(tokens.collect(), std::runtime_error);
    // Messages are read from the "SlidingWindowASR" category.
    const auto log = capture->messages("SlidingWindowASR");
    const auto has = [&](const std::string& prefix) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& m) { return m.starts_with(prefix); });
    };
    EXPECT_TRUE(has("Model processing error (window failure #1): Model processing failed: scripted encoder failure"));
    EXPECT_TRUE(has("Recovering from model processing error - resetting decoder state"));
    EXPECT_TRUE(has("1 window(s) failed during streaming; transcript may be missing segments"));
}

// 5 s fits in a single window, so its failure means no window succeeded, and finish throws instead
// of returning empty text.
TEST_F(SlidingWindowTest, WhenEveryWindowFailsFinishThrowsTheLastWindowsError) {
    set.failNextEncode();
    auto manager = started();
    feed(*manager, toneRecording(5, 11).samples, 16000);
    try {
        manager->finish();
        FAIL() << "finish returned";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.code(), SlidingWindowAsrError::Code::modelProcessingFailed);
        EXPECT_STREQ(error.what(), "Model processing failed: scripted encoder failure");
    }
}

TEST_F(SlidingWindowTest, TheTokenStreamKeepsAnExactListAndEndsWithATerminalUpdate) {
    auto manager = std::make_shared<SlidingWindowAsrManager>();
    manager->loadModels(*set.models);
    // Subscribing is done before startStreaming and before any audio.
    auto tokens = manager->tokenUpdates();
    // One subscriber per manager, and only before the first audio.
    auto second = manager->tokenUpdates();
    try {
        second.collect();
        FAIL();
    } catch (const SlidingWindowTokenStreamError& error) {
        EXPECT_EQ(error.code(), SlidingWindowTokenStreamError::Code::multipleSubscribers);
    }
    manager->startStreaming();
    const auto recording = toneRecording(30, 11);
    feed(*manager, recording.samples, 4000);
    EXPECT_EQ(manager->finish(), recording.text);
    const auto updates = tokens.collect();
    // 30 s is 480000 samples, decoded in three windows, the last running from 272000 to the end.
    ASSERT_GE(updates.size(), 4u);  // three windows and the closing update
    std::vector<TokenTiming> list;
    // Rebuilds the token list from revisions: ordinals count up from 1, each revision states the
    // list size it builds on, keeps retainedTokenCount of those tokens and appends its own.
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const auto& revision = updates[i].revision;
        EXPECT_EQ(revision.ordinal, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(revision.previousTokenCount, static_cast<std::int64_t>(list.size()));
        list.resize(static_cast<std::size_t>(revision.retainedTokenCount));
        list.insert(list.end(), updates[i].tokens.begin(), updates[i].tokens.end());
    }
    EXPECT_EQ(updates.front().revision.window, (SampleRange{0, 208000}));
    // The first window's center is its 11 s chunk, 0 to 176000, without the right context.
    EXPECT_EQ(updates.front().revision.center, (SampleRange{0, 176000}));
    EXPECT_TRUE(updates.back().revision.isTerminal);
    // The terminal revision marks every token of the rebuilt list as stable.
    EXPECT_EQ(updates.back().revision.stableTokenCount, static_cast<std::int64_t>(list.size()));
    std::string text;
    for (const auto& token : list) text += token.token;
    // The joined tokens carry one leading character that the transcript does not, so it is dropped
    // before comparing.
    EXPECT_EQ(text.substr(1), recording.text);

    // A subscriber added after audio has been taken is refused.
    auto late = manager->tokenUpdates();
    EXPECT_THROW(late.collect(), SlidingWindowTokenStreamError);
}

TEST_F(SlidingWindowTest, StartingNeedsAValidConfigurationAndLoadedModels) {
    auto unloaded = std::make_shared<SlidingWindowAsrManager>();
    EXPECT_THROW(unloaded->startStreaming(), ASRError);
    // finish on a manager that never started returns empty text rather than throwing.
    EXPECT_EQ(unloaded->finish(), "");
    auto tooLong = std::make_shared<SlidingWindowAsrManager>(SlidingWindowAsrConfig::custom(12.0, 0.9));
    // 12 + 2 + 2 s is 256000 samples, over the 240000 limit.
    EXPECT_THROW(tooLong->startStreaming(), SlidingWindowAsrError);  // before the models are even asked for
    // A chunk of no samples would never advance the window loop: refused before any audio is taken.
    SlidingWindowAsrConfig empty;
    // 0.00001 s is 0.16 of a sample and truncates to zero samples.
    empty.chunkSeconds = 0.00001;
    auto stuck = std::make_shared<SlidingWindowAsrManager>(empty);
    stuck->loadModels(*set.models);
    EXPECT_THROW(stuck->startStreaming(), SlidingWindowAsrError);
}

TEST_F(SlidingWindowTest, CancelStopsWithoutDecodingWhatIsQueuedAndEndsBothStreams) {
    auto manager = started<ObservedManager>();
    auto updates = manager->transcriptionUpdates();
    // One 100000-sample buffer is queued, but cancel follows at once.
    feed(*manager, std::vector<float>(100000, 0.0f), 100000);
    manager->cancel();
    EXPECT_TRUE(manager->windows().empty());
    // next returns nullopt because cancel ended the update stream, not because it timed out.
    EXPECT_EQ(updates.next(), std::nullopt);
    // Audio after the end is dropped without effect.
    feed(*manager, std::vector<float>(300000, 0.0f), 300000);
    manager->waitForQueuedAudio();
    EXPECT_TRUE(manager->windows().empty());
}

// Replaces every "bravo" by "Bravissimo" and records what it was given.
class ReplacingVocabulary : public VocabularyBoostingSession {
public:
    // Logs the first token's start in seconds (or -1 when there are no tokens) and the sample
    // count, then replaces every "bravo".
    std::optional<RescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& timings,
                                         const std::vector<float>& samples) override {
        std::lock_guard lock(mutex);
        calls.push_back({timings.empty() ? -1.0 : timings.front().startTime, samples.size()});
        RescoreOutput output;
        output.text = text;
        // Each search starts again from the beginning; this ends because the capitalised
        // "Bravissimo" does not contain "bravo".
        for (std::size_t at; (at = output.text.find("bravo")) != std::string::npos;) output.text.replace(at, 5, "Bravissimo");
        output.wasModified = output.text != text;
        // Of the two replacements listed, only the "bravo" one is applied, and only when the text
        // actually changed.
        output.replacements = {{"bravo", 0.2f, std::string("Bravissimo"), 0.8f, output.wasModified, "boosted"},
                               {"alpha", 0.9f, std::nullopt, std::nullopt, false, "kept"}};
        output.detectedTerms = {"Bravissimo"};
        return output;
    }
    std::size_t termCount() const override { return 1; }
    std::mutex mutex;
    std::vector<std::pair<double, std::size_t>> calls;  // first token start (s), samples
};

TEST_F(SlidingWindowTest, AVocabularyRescorerRewritesEachWindowAndTheFinalTextFollowsTheTranscript) {
    auto manager = started<ObservedManager>();
    auto vocabulary = std::make_shared<ReplacingVocabulary>();
    manager->setVocabularyBoosting(vocabulary);
    auto updates = manager->transcriptionUpdates();
    const auto recording = toneRecording(20, 11);
    feed(*manager, recording.samples, 16000);
    std::string expected = recording.text;
    for (std::size_t at; (at = expected.find("bravo")) != std::string::npos;) expected.replace(at, 5, "Bravissimo");
    EXPECT_EQ(manager->finish(), expected);
    const auto windows = manager->windows();
    ASSERT_EQ(windows.size(), 2u);
    std::vector<SlidingWindowTranscriptionUpdate> published;
    while (auto update = updates.tryNext()) published.push_back(*update);
    ASSERT_EQ(published.size(), 2u);
    {
        std::lock_guard lock(vocabulary->mutex);
        ASSERT_EQ(vocabulary->calls.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            // Each rescore call gets exactly one window's samples, in window order.
            EXPECT_EQ(vocabulary->calls[i].second, windows[i].samples);
            // The rescorer's token times count from the window's first sample, the update's from the stream's.
            ASSERT_FALSE(published[i].tokenTimings.empty());
            EXPECT_NEAR(vocabulary->calls[i].first,
                        published[i].tokenTimings.front().startTime - static_cast<double>(windows[i].start) / 16000, 1e-9);
        }
    }
    const auto first = std::optional(published.front());
    EXPECT_NE(first->text.find("Bravissimo"), std::string::npos);
    EXPECT_EQ(first->ctcDetectedTerms, (std::vector<std::string>{"Bravissimo"}));
    EXPECT_EQ(first->ctcAppliedTerms, (std::vector<std::string>{"Bravissimo"}));
    ASSERT_TRUE(first->ctcReplacements);
    // The "alpha" entry was not applied, so only the "bravo" replacement is kept.
    EXPECT_EQ(first->ctcReplacements->size(), 1u);  // only the applied one
}

// A 40 s recording of spoken words (espeak-ng, band-limited below the word markers) in which a short
// tone before each word names it for the scripted set, served by the local hub.
TEST(SlidingWindowSpeechTest, FortySecondsOfSpeechInPiecesOf100msGiveEveryWordOnceAndTheBatchText) {
    // Skipped when the audio tools are not installed.
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    const std::vector<std::string> words{"alpha", "bravo", "charlie", "delta", "echo",
                                         "foxtrot", "golf", "hotel", "india", "juliett"};
    std::string spoken;
    for (int round = 0; round < 4; ++round) {
        for (const auto& word : words) spoken += (spoken.empty() ? "" : " ") + word;
    }
    // espeak-ng speaks the 40 words, and ffmpeg resamples to 16 kHz mono float, low-passes the
    // audio twice at 2500 Hz and delays it by 600 ms, leaving the band above 2500 Hz free for the
    // marker tones.
    const auto file = testsupport::SharedAudio::make(
        "sliding-window-words.wav", "espeak-ng -g 60 -w {out}.espeak.wav '" + spoken +
                                        "' && ffmpeg -loglevel error -y -i {out}.espeak.wav -ar 16000 -ac 1 -af "
                                        "'lowpass=f=2500,lowpass=f=2500,adelay=600:all=1' -c:a pcm_f32le {out} && rm {out}.espeak.wav");
    auto samples = testsupport::SharedAudio::decodeWithFfmpeg(file, 16000);
    ASSERT_GT(samples.size(), 40u * 16000u);

    // Each word's onset: the first loud frame after at least three quiet ones.
    std::vector<int> onsets;
    // Frames of 1280 samples are 80 ms each.
    const int frames = static_cast<int>(samples.size() / 1280);
    for (int f = 0, quiet = 3; f < frames; ++f) {
        double energy = 0;
        for (int i = f * 1280; i < (f + 1) * 1280; ++i) energy += samples[i] * samples[i];
        // A frame is loud when its RMS exceeds 0.01.
        const bool loud = std::sqrt(energy / 1280) > 0.01;
        // quiet starts at 3, so a word starting in the very first frame still counts as an onset.
        if (loud && quiet >= 3) onsets.push_back(f);
        quiet = loud ? 0 : quiet + 1;
    }
    ASSERT_EQ(onsets.size(), 40u) << "espeak-ng spoke the words differently than expected";

    // Ten marker pitches above the speech band, one per word.
    std::map<int, std::string> pieces;
    // The options define a blank id of 8192 and a per-token confidence of 0.9.
    asrtest::ScriptedAsrSet set{asrtest::ScriptedAsrSet::Options{
        .blank = 8192, .timeline = {}, .pieces = {}, .confidence = 0.9f, .emptyUnlessFullMel = false}};
    const float pitches[] = {3600, 4000, 4400, 4800, 5200, 5600, 6000, 6500, 7000, 7500};
    for (int k = 0; k < 10; ++k) {
        pieces[200 + k] = "\u2581" + words[static_cast<std::size_t>(k)];
        set.bandTokens()[asrtest::ScriptedAsrSet::dominantBand(pitches[k])] = 200 + k;
    }
    // Ten distinct entries confirm that every pitch lands in a band of its own.
    ASSERT_EQ(set.bandTokens().size(), 10u);
    set.options().pieces = pieces;
    // Each tone goes 3 frames before its word's onset, inside the quiet gap that the onset rule
    // requires.
    for (std::size_t w = 0; w < onsets.size(); ++w) asrtest::addTone(samples, onsets[w] - 3, pitches[w % 10]);

    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    testsupport::TemporaryDirectory directory;
    // Publishes the scripted models to the test hub for the v3 repository; folder is the Models
    // subfolder named after that repository.
    set.publish(hub, repo(AsrModelVersion::v3).remotePath(), directory / "published", AsrModelVersion::v3);
    const auto folder = directory / "Models" / repo(AsrModelVersion::v3).folderName();

    auto manager = std::make_shared<SlidingWindowAsrManager>();
    manager->loadModels(folder);
    manager->startStreaming(AudioSource::microphone);
    std::string committed, lastPartial;
    // Buffers of 1600 samples are 100 ms each, and the loop waits after each one, so every reading
    // covers all audio fed so far.
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        manager->streamAudio(*monoBuffer(std::span<const float>(samples.data() + at, std::min<std::size_t>(1600, samples.size() - at))));
        manager->waitForQueuedAudio();
        const std::string confirmed = manager->confirmedTranscript();
        const std::string partial = SlidingWindowAsrManager::appendingVolatile(confirmed, manager->volatileTranscript());
        // Committed text only grows, and every partial result begins with it.
        ASSERT_TRUE(confirmed.starts_with(committed)) << committed << " | " << confirmed;
        ASSERT_TRUE(partial.starts_with(confirmed));
        committed = confirmed;
        lastPartial = partial;
    }
    EXPECT_FALSE(committed.empty());
    const std::string text = manager->finish();
    // The final transcript is the spoken word list exactly, each word once.
    EXPECT_EQ(text, spoken);

    // The batch recogniser on the same audio, tones included, must give the same text as
    // streaming.
    AsrManager batch(ASRConfig::defaultConfig(), AsrModels::loadLocal(folder, AsrModelVersion::v3));
    auto state = TdtDecoderState::make(2);
    EXPECT_EQ(batch.transcribe(samples, state).text, text);
    manager->cleanup();
}

}  // namespace
