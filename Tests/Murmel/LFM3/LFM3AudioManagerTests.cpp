// The LFM3-Audio manager's recognition: batch and live recognition over the same audio agree (the
// scripted backbone says one word per audio row, so the text shows that every audio row reached the
// backbone in order and every chunk's text was kept), live chunking and context restarts, the session
// rules, a failing backbone mid-append and mid-finish, and start and cancel against running work.
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/LFM3Audio/LFM3AudioManager.hpp"
#include "Murmel/LFM3/TinyLFM3Manager.hpp"
#include "Murmel/LFM3Audio/LFM3AudioSpeechRuntime.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <sstream>
#include <thread>

namespace lfm3_manager_tests {

using namespace murmel;
namespace fs = std::filesystem;

// A sound whose spectrum changes every few hundred milliseconds, so the audio rows fall into several
// classes.
std::vector<float> sound(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        const double pitch = 200 + 900 * (0.5 + 0.5 * std::sin(2.1 * t)) + 400 * std::floor(std::fmod(t * 3.3, 3.0));
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * (std::fmod(t, 1.3) < 0.4 ? 0.6 : 0.02);
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * pitch * t) + hiss);
    }
    return samples;
}

int words(const std::string& text) {
    int count = 0;
    bool inWord = false;
    for (const char c : text) {
        if (c != ' ' && !inWord) ++count;
        inWord = c != ' ';
    }
    return count;
}

class LFM3AudioManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        if (!pack_.write(directory_.path(), false, whyNot)) GTEST_SKIP() << whyNot;
        manager_ = std::make_unique<LFM3AudioManager>(
            LFM3AudioModels::load(directory_.path(), LFM3AudioBackend::coreML, std::nullopt, false, {}));
    }

    // Live recognition of `samples` appended in pieces of the given sizes (cycled), then finished.
    std::string live(const std::vector<float>& samples, const std::vector<std::size_t>& pieces) {
        manager_->startLiveTranscription();
        std::size_t at = 0;
        for (std::size_t i = 0; at < samples.size(); ++i) {
            const std::size_t size = std::min(pieces[i % pieces.size()], samples.size() - at);
            manager_->appendLiveAudio(std::span<const float>(samples.data() + at, size));
            at += size;
        }
        return manager_->finishLiveTranscription();
    }

    static LFM3AudioError::Code code(const std::function<void()>& body) {
        try {
            body();
        } catch (const LFM3AudioError& error) {
            return error.code();
        }
        ADD_FAILURE() << "no LFM3AudioError";
        return LFM3AudioError::Code::invalidModel;
    }

    testsupport::TemporaryDirectory directory_;
    tinylfm3::ManagerPack pack_;
    std::unique_ptr<LFM3AudioManager> manager_;
};

TEST_F(LFM3AudioManagerTest, BatchAndLiveRecognitionOfTheSameAudioGiveTheSameText) {
    // 32 s: live recognition runs 34 chunks and restarts its context before chunk 31.
    const auto samples = sound(32.0);
    const auto batch = manager_->transcribe(std::span<const float>(samples), std::nullopt);
    const int rows = (static_cast<int>(LFM3AudioLogMel::workingLength(samples.size()) - 400) / 160 + 1 + 7) / 8;
    EXPECT_EQ(words(batch.text), rows);
    EXPECT_EQ(batch.tokenCount, rows);
    EXPECT_DOUBLE_EQ(batch.audioDuration, 32.0);
    std::set<std::string> distinct;
    std::istringstream split(batch.text);
    for (std::string word; split >> word;) distinct.insert(word);
    EXPECT_GE(distinct.size(), 3u) << "the test audio should reach several classes";

    const int startsBefore = pack_.contextStarts.load();
    EXPECT_EQ(live(samples, {16000}), batch.text);
    EXPECT_EQ(pack_.contextStarts.load() - startsBefore, 2) << "chunk 0 and chunk 31 start a context";
    // Other piece sizes give the same chunks.
    EXPECT_EQ(live(samples, {1000, 7777, 31}), batch.text);
}

TEST_F(LFM3AudioManagerTest, LongAudioIsRecognisedPieceByPiece) {
    const auto samples = sound(41.0);
    const auto result = manager_->transcribe(std::span<const float>(samples), "English");
    const auto pieces = LFM3AudioConfig::splitLongAudio(std::span<const float>(samples), 30, 40, 5, 16000);
    ASSERT_EQ(pieces.size(), 2u);
    int rows = 0;
    for (const auto piece : pieces) rows += (static_cast<int>(LFM3AudioLogMel::workingLength(piece.size()) - 400) / 160 + 1 + 7) / 8;
    EXPECT_EQ(result.tokenCount, rows);
    EXPECT_EQ(words(result.text), rows);
    EXPECT_EQ(result.text.find("  "), std::string::npos);
}

TEST_F(LFM3AudioManagerTest, EmptyInputIsOneRowOfSilence) {
    const auto result = manager_->transcribe(std::span<const float>(), std::nullopt);
    EXPECT_EQ(result.tokenCount, 1);
    EXPECT_EQ(words(result.text), 1);
    EXPECT_EQ(result.audioDuration, 0);
    EXPECT_EQ(result.rtfx(), 0);
}

TEST_F(LFM3AudioManagerTest, ANewManagerHasNoLiveTranscriptionAndAFreeLock) {
    EXPECT_EQ(manager_->liveTranscript(), "");
    EXPECT_EQ(manager_->backend(), LFM3AudioBackend::coreML);
    EXPECT_FALSE(manager_->includesSpeech());
    manager_->acquire();  // would wait for ever if the lock started held
    manager_->release();
}

TEST_F(LFM3AudioManagerTest, TokenLimits) {
    pack_.wordsPerRow = 50;
    // Batch: 25 rows would take 1250 words; a piece stops at 1024 tokens.
    const auto samples = sound(2.0);
    const auto batch = manager_->transcribe(std::span<const float>(samples), std::nullopt);
    EXPECT_EQ(batch.tokenCount, 1024);
    EXPECT_EQ(words(batch.text), 1024);
    // Live: a chunk keeps at most 48 tokens, the final chunk at most 96.
    manager_->startLiveTranscription();
    EXPECT_EQ(words(manager_->appendLiveAudio(std::span<const float>(samples.data(), 15600))), 48);
    EXPECT_EQ(words(manager_->finishLiveTranscription()), 48 + 96);
}

TEST_F(LFM3AudioManagerTest, LiveAppendsRunNoModelUntilAChunkIsComplete) {
    manager_->startLiveTranscription();
    const long before = pack_.stagePredictions();
    const auto samples = sound(1.0);
    EXPECT_EQ(manager_->appendLiveAudio(std::span<const float>(samples.data(), 15599)), "");
    EXPECT_EQ(pack_.stagePredictions(), before);
    const auto text = manager_->appendLiveAudio(std::span<const float>(samples.data() + 15599, 1));
    EXPECT_GT(pack_.stagePredictions(), before);
    EXPECT_EQ(words(text), 12);
    EXPECT_EQ(manager_->liveTranscript(), text);
    EXPECT_EQ(text.front(), ' ') << "the live transcript is not trimmed";
    const auto final = manager_->finishLiveTranscription();
    EXPECT_NE(final.front(), ' ');
    EXPECT_EQ(manager_->liveTranscript(), "");
}

TEST_F(LFM3AudioManagerTest, FinishingWithoutAudioFeedsThePromptAndOneRow) {
    manager_->startLiveTranscription();
    EXPECT_EQ(words(manager_->finishLiveTranscription()), 1);
}

TEST_F(LFM3AudioManagerTest, SessionRules) {
    EXPECT_EQ(code([&] { manager_->appendLiveAudio({}); }), LFM3AudioError::Code::noLiveSession);
    EXPECT_EQ(code([&] { manager_->finishLiveTranscription(); }), LFM3AudioError::Code::noLiveSession);
    manager_->cancelLiveTranscription();
    manager_->startLiveTranscription();
    EXPECT_EQ(code([&] { manager_->startLiveTranscription(); }), LFM3AudioError::Code::liveSessionActive);
    EXPECT_EQ(code([&] { manager_->transcribe(std::span<const float>(), std::nullopt); }), LFM3AudioError::Code::liveSessionActive);
    EXPECT_EQ(code([&] { manager_->synthesize("hi", LFM3AudioVoice::female, "English", 1, 4); }),
              LFM3AudioError::Code::liveSessionActive);
    manager_->cancelLiveTranscription();
    EXPECT_EQ(code([&] { manager_->synthesize("hi", LFM3AudioVoice::female, "English", 1, 4); }),
              LFM3AudioError::Code::speechNotLoaded);
    EXPECT_EQ(code([&] { manager_->finishLiveTranscription(); }), LFM3AudioError::Code::noLiveSession);
    EXPECT_EQ(words(manager_->transcribe(std::span<const float>(), std::nullopt).text), 1);
}

TEST_F(LFM3AudioManagerTest, AFailedAppendKeepsTheTextAndTheAudioOfEarlierAppends) {
    const auto samples = sound(4.0);
    manager_->startLiveTranscription();
    // 16000 samples: one chunk of 96 frames, and the audio of two more frames and part of the next left
    // buffered for the next chunk.
    const auto first = manager_->appendLiveAudio(std::span<const float>(samples.data(), 16000));
    ASSERT_EQ(words(first), 12);
    pack_.failing = true;
    EXPECT_THROW(manager_->appendLiveAudio(std::span<const float>(samples.data() + 16000, 16000)), std::runtime_error);
    EXPECT_EQ(manager_->liveTranscript(), first);
    pack_.failing = false;
    // The session goes on from where it stood before the failed call, with a fresh encoder stream and a
    // context started again; the failed call's audio is dropped, the buffered audio is not.
    const int starts = pack_.contextStarts.load();
    const auto next = manager_->appendLiveAudio(std::span<const float>(samples.data() + 32000, 15600));
    EXPECT_EQ(pack_.contextStarts.load(), starts + 1);
    EXPECT_EQ(words(next), 24);
    EXPECT_EQ(next.substr(0, first.size()), first);
    const auto final = manager_->finishLiveTranscription();
    // One word per audio row: as many as a session given only the audio that was kept.
    std::vector<float> kept(samples.begin(), samples.begin() + 16000);
    kept.insert(kept.end(), samples.begin() + 32000, samples.begin() + 32000 + 15600);
    const auto whole = live(kept, {kept.size()});
    EXPECT_EQ(words(final), words(whole));
    EXPECT_GT(words(final), 24) << "the audio buffered before the failure was dropped";
}

TEST_F(LFM3AudioManagerTest, AFailedFinishReportsTheFailureAndEndsTheSession) {
    const auto samples = sound(2.5);
    manager_->startLiveTranscription();
    const auto text = manager_->appendLiveAudio(std::span<const float>(samples));
    ASSERT_EQ(words(text), 24);
    pack_.failing = true;
    // A transcript missing its tail must not look final: the flush's failure reaches the caller.
    EXPECT_THROW(manager_->finishLiveTranscription(), std::runtime_error);
    pack_.failing = false;
    EXPECT_EQ(code([&] { manager_->finishLiveTranscription(); }), LFM3AudioError::Code::noLiveSession);
    manager_->startLiveTranscription();
}

// Cancelling returns at once, whatever holds the manager's lock: the work below is held inside the
// backbone until the cancel has returned (a cancel that waited for the lock would never return; the guard
// lets the work go after a minute and fails the test).
TEST_F(LFM3AudioManagerTest, ACancelReturnsAtOnceAndARunningAppendDoesNotUndoIt) {
    const auto samples = sound(2.5);
    struct Case {
        const char* name;
        std::function<void()> work;
    };
    const std::vector<Case> cases = {
        {"an append", [&] { manager_->appendLiveAudio(std::span<const float>(samples)); }},
        {"a batch call", [&] { manager_->transcribe(std::span<const float>(samples), std::nullopt); }},
    };
    // What the first chunk of a session costs the backbone.
    manager_->startLiveTranscription();
    long oneChunk = pack_.stagePredictions();
    manager_->appendLiveAudio(std::span<const float>(samples.data(), 15600));
    oneChunk = pack_.stagePredictions() - oneChunk;
    manager_->cancelLiveTranscription();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool live = std::string(c.name) == "an append";
        if (live) manager_->startLiveTranscription();
        const long before = pack_.stagePredictions();
        pack_.holdNext();
        std::thread work([&] { c.work(); });
        pack_.waitUntilHeld();
        auto cancelled = std::async(std::launch::async, [&] { manager_->cancelLiveTranscription(); });
        const bool returned = cancelled.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        pack_.release();
        work.join();
        cancelled.get();
        EXPECT_TRUE(returned) << "the cancel waited for the running work";
        EXPECT_EQ(code([&] { manager_->appendLiveAudio(std::span<const float>(samples)); }), LFM3AudioError::Code::noLiveSession);
        if (live) {
            // The append finished the chunk it was in and left the second of its 2.5 s alone.
            EXPECT_EQ(pack_.stagePredictions() - before, oneChunk);
        }
    }
}

TEST_F(LFM3AudioManagerTest, ALiveSessionStartedDuringABatchCallWaitsForIt) {
    const auto samples = sound(2.0);
    const auto expected = manager_->transcribe(std::span<const float>(samples), std::nullopt).text;
    pack_.holdNext();
    LFM3AudioTranscription batch;
    std::thread worker([&] { batch = manager_->transcribe(std::span<const float>(samples), std::nullopt); });
    pack_.waitUntilHeld();
    std::thread start([&] { manager_->startLiveTranscription(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pack_.release();
    worker.join();
    start.join();
    EXPECT_EQ(batch.text, expected);
    EXPECT_EQ(words(manager_->finishLiveTranscription()), 1) << "the session started after the batch call";
}

// Many appends racing cancels and restarts (run under ThreadSanitizer too): nothing crashes or
// deadlocks, and the manager ends usable.
TEST_F(LFM3AudioManagerTest, ALiveSessionSurvivesCancelsRacingAppends) {
    const auto samples = sound(0.5);
    manager_->startLiveTranscription();
    std::atomic<bool> done{false};
    std::thread appender([&] {
        for (int i = 0; i < 120; ++i) {
            try {
                manager_->appendLiveAudio(std::span<const float>(samples.data(), 2000 + 97 * (i % 50)));
            } catch (const LFM3AudioError& error) {
                EXPECT_EQ(error.code(), LFM3AudioError::Code::noLiveSession);
            }
            (void)manager_->liveTranscript();
        }
        done = true;
    });
    for (int i = 0; !done; ++i) {
        manager_->cancelLiveTranscription();
        try {
            manager_->startLiveTranscription();
        } catch (const LFM3AudioError& error) {
            EXPECT_EQ(error.code(), LFM3AudioError::Code::liveSessionActive);
        }
        std::this_thread::yield();
    }
    appender.join();
    manager_->cancelLiveTranscription();
    const auto expected = manager_->transcribe(std::span<const float>(samples), std::nullopt).text;
    EXPECT_EQ(live(samples, {samples.size()}), expected);
}

}  // namespace lfm3_manager_tests
