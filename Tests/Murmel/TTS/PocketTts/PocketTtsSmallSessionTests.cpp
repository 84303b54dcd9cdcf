// The small family's session on the tiny packs, through the manager that opens it: the frames of both
// Mimi precisions and both voice forms against the NumPy reference of the frame loop for a seed, the
// cache's limits, the clean-up, and enqueue/finish/cancel from another thread while a frame is made.
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsFrameStream.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallManager.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTtsSmall.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <thread>

using namespace murmel;
using SmallFrame = PocketTtsAudioFrame;
using SmallPrecision = PocketTtsSmallMimiPrecision;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t smallSeed = 4242;
constexpr float smallTemperature = 0.6f;

class PocketTtsSmallSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const auto graphs = tinysmall::generated(whyNot);
        if (!graphs) GTEST_SKIP() << whyNot;
        const auto models = sptest::trainedModels(whyNot);
        if (!models) GTEST_SKIP() << whyNot;
        graphs_ = *graphs;
        tokenizer_ = *models / "plain.model";
        for (const int kv : {16, 64}) tinysmall::writePack(graphs_, kv, pack(kv), tokenizer_);
    }

    fs::path pack(int kv) const { return directory_.path() / ("pack" + std::to_string(kv)); }

    std::unique_ptr<PocketTtsSmallManager> manager(int kv, SmallPrecision precision = SmallPrecision::fp16Fused) const {
        auto made = std::make_unique<PocketTtsSmallManager>(PocketTtsSmallModel::english2m, std::nullopt, platform::MLComputeUnits::cpuOnly,
                                                            precision);
        made->load(pack(kv));
        return made;
    }

    // The reference's request for `texts` as the session cuts them (cleaned, chunked and normalised by
    // the engine's own text steps, tokenised by python3-sentencepiece).
    nlohmann::json request(int kv, SmallPrecision precision, const std::string& voice, std::int64_t voicePosition,
                           const std::vector<std::string>& texts) const {
        const SentencePieceTokenizer tokenizer(testsupport::readFile(tokenizer_));
        const std::int64_t maxTokens = PocketTtsSynthesizer::effectiveMaxTokensPerChunk(512, voicePosition, kv);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& text : texts) {
            nlohmann::json chunks = nlohmann::json::array();
            for (const auto& chunk : PocketTtsSynthesizer::chunkTextWithMetadata(text, tokenizer, maxTokens, std::min<std::int64_t>(maxTokens, 50),
                                                                                 voicePosition, PocketTtsLanguage::english, kv)) {
                const auto normalized = PocketTtsSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, PocketTtsLanguage::english);
                chunks.push_back({{"text", chunk.text}, {"normalized", normalized.text}, {"frames_after_eos", normalized.framesAfterEos}});
            }
            list.push_back(chunks);
        }
        return {{"kv", kv}, {"precision", PocketTtsSmallCatalog::rawValue(precision)}, {"voice", voice}, {"seed", smallSeed},
                {"temperature", smallTemperature}, {"spm", tokenizer_.string()}, {"texts", list}, {"eos_tail_extra", 0}};
    }

    static std::vector<SmallFrame> speak(PocketTtsSmallSession& session, const std::vector<std::string>& texts) {
        for (const auto& text : texts) session.enqueue(text);
        session.finish();
        return session.frames().collect();
    }

    // The prefill windows (of three tokens) of the first chunk `text` makes at 64 positions: the model
    // call after them is the chunk's first frame step.
    long firstChunkWindows(const std::string& text) {
        const auto chunks = request(64, SmallPrecision::fp16Fused, "alba", 3, {text})["texts"][0];
        const SentencePieceTokenizer tokenizer(testsupport::readFile(tokenizer_));
        return static_cast<long>((tokenizer.encode(chunks[0]["normalized"].get<std::string>()).size() + 2) / 3);
    }

    testsupport::TemporaryDirectory directory_;
    fs::path graphs_, tokenizer_;
};

TEST_F(PocketTtsSmallSessionTest, FramesFollowTheReferenceForBothPrecisionsAndVoiceForms) {
    const std::vector<std::string> texts = {"Hello there, how are you today? I am fine, thank you.", " \n\t ", "Good morning, friend."};
    for (const auto precision : PocketTtsSmallCatalog::allPrecisions) {
        for (const std::string voice : {"alba", "cond"}) {
            SCOPED_TRACE(PocketTtsSmallCatalog::rawValue(precision) + " " + voice);
            const auto made = manager(64, precision);
            const auto session = made->makeSession(voice, smallTemperature, smallSeed);
            EXPECT_EQ(session->voicePosition(), 3);
            const auto frames = speak(*session, texts);
            const auto expected = tinysmall::reference("session", graphs_, directory_.path(),
                                                       request(64, precision, voice, 3, {texts[0], texts[2]}));
            ASSERT_TRUE(expected);
            ASSERT_FALSE(expected->contains("error")) << (*expected)["error"];
            EXPECT_EQ((*expected)["voice_position"], 3);
            const auto& reference = (*expected)["frames"];
            ASSERT_EQ(frames.size(), reference.size());
            std::size_t firstUtterance = 0;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const auto& want = reference[i];
                // The blank text in between is skipped without taking an index.
                EXPECT_EQ(frames[i].utteranceIndex, want["utterance"].get<std::int64_t>()) << i;
                EXPECT_EQ(frames[i].chunkIndex, want["chunk"].get<std::int64_t>()) << i;
                EXPECT_EQ(frames[i].frameIndex, want["frame"].get<std::int64_t>()) << i;
                const auto audio = want["audio"].get<std::vector<double>>();
                ASSERT_EQ(frames[i].samples.size(), audio.size());
                for (std::size_t k = 0; k < audio.size(); ++k) {
                    // Half-precision audio (fused) may round one unit apart where float32 sums differ.
                    EXPECT_NEAR(frames[i].samples[k], audio[k], 2e-3) << "frame " << i << " sample " << k;
                }
                if (want["utterance"] == 0) ++firstUtterance;
            }
            // The first text runs the Mimi phases past the warm-up (F = 4) and ends speech in its chunks.
            EXPECT_GT(firstUtterance, 8u);
            std::size_t ended = 0;
            for (const auto& chunk : (*expected)["chunks"]) ended += chunk["eos_step"].is_null() ? 0 : 1;
            EXPECT_GT(ended, 0u);
        }
    }
}

TEST_F(PocketTtsSmallSessionTest, OneSeedGivesTheSameFramesAndTheVoiceIsMadeOnce) {
    testsupport::PredictionTap tap;
    const auto made = manager(64);
    const auto first = speak(*made->makeSession("cond", std::nullopt, 99), {"Good morning."});
    const long firstCalls = tap.predictions();
    ASSERT_EQ(made->voiceCache().count("cond"), 1u);
    EXPECT_EQ(made->voiceCache().at("cond").position, 3.0f);
    // The second session for the voice reads no file and prefills no voice: one call (the voice's one
    // window of 3 rows) fewer for the same text.
    fs::remove(pack(64) / "voices" / "cond.safetensors");
    tap.reset();
    const auto second = speak(*made->makeSession("cond", std::nullopt, 99), {"Good morning."});
    EXPECT_EQ(tap.predictions(), firstCalls - 1);
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].samples, second[i].samples);
    // Without a seed, sessions differ.
    const auto third = speak(*made->makeSession("cond"), {"Good morning."});
    const auto fourth = speak(*made->makeSession("cond"), {"Good morning."});
    ASSERT_FALSE(third.empty());
    ASSERT_FALSE(fourth.empty());
    EXPECT_NE(third.front().samples, fourth.front().samples);
    // A new load empties the cache.
    made->load(pack(64));
    EXPECT_TRUE(made->voiceCache().empty());
}

TEST_F(PocketTtsSmallSessionTest, ChunksThatDoNotFitTheCacheEndTheStreamWithTheirError) {
    struct Case {
        float voicePosition;
        std::string message;
        std::size_t frames;
    };
    // A 64-position cache; "Hello." takes 15 positions after the voice. Behind a 45-position voice 4 frames
    // are left, too few for the end of speech (step 2 at the earliest) and its 3 frames of tail; behind
    // a 50-position one the text itself does not fit.
    const std::vector<Case> cases = {
        {45.0f, "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position 60, capacity 64", 4},
        {50.0f, "PocketTTS small: conditioning (50 + 15) exceeds the 64-slot KV cache", 0},
    };
    const auto made = manager(64);
    const auto constants = made->constants();
    for (const auto& item : cases) {
        SCOPED_TRACE(item.voicePosition);
        auto engine = std::make_unique<PocketTtsSmallEngine>(*made->models(), constants);
        PocketTtsSmallEngine::Fp16Snapshot voice;
        voice.kBuffers.assign(2, std::vector<std::uint16_t>(static_cast<std::size_t>(engine->kvBufferElementCount()), 0));
        voice.vBuffers = voice.kBuffers;
        voice.position = item.voicePosition;
        auto session = std::make_shared<PocketTtsSmallSession>(std::move(engine), constants, voice, smallTemperature, smallSeed);
        session->start();
        session->enqueue("Hello.");
        session->enqueue("Never spoken.");
        session->finish();
        std::size_t frames = 0;
        try {
            while (session->frames().next()) ++frames;
            ADD_FAILURE() << "the stream ended without an error";
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.message(), item.message);
        }
        EXPECT_EQ(frames, item.frames);
    }
    const SentencePieceTokenizer tokenizer(testsupport::readFile(tokenizer_));
    EXPECT_EQ(tokenizer.encode(PocketTtsSynthesizer::normalizeText("Hello.", false, PocketTtsLanguage::english).text).size(), 15u);
}

TEST_F(PocketTtsSmallSessionTest, TextIsCleanedOrHandedToTheNormaliser) {
    testsupport::ScopedLogCapture logs;
    const auto made = manager(64);
    speak(*made->makeSession("alba", std::nullopt, 1), {"  It\u2019s late \u2014 go\u2013now.\n"});
    const auto messages = logs->messages("PocketTtsSmallSession");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().rfind("Small session enqueued 'It's late , go,now.', ", 0), 0u) << messages.front();

    // A normaliser replaces the clean-up: it sees the text as enqueued; what it leaves blank is skipped.
    const auto constants = made->constants();
    std::vector<std::string> seen;
    auto session = std::make_shared<PocketTtsSmallSession>(
        std::make_unique<PocketTtsSmallEngine>(*made->models(), constants), constants, made->voiceCache().at("alba"), std::nullopt, 1,
        [&seen](const std::string& text) {
            seen.push_back(text);
            return text == "skip" ? std::string(" ") : text;
        });
    EXPECT_FALSE(session->hasGenerationTask());
    EXPECT_EQ(session->temperature(), 0.6f);
    session->start();
    const auto frames = speak(*session, {"skip", "a\u2014b"});
    EXPECT_EQ(seen, (std::vector<std::string>{"skip", "a\u2014b"}));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().utteranceIndex, 0);
}

TEST_F(PocketTtsSmallSessionTest, EnqueueFinishAndCancelFromAnotherThreadWhileAFrameIsMade) {
    const std::string text = "Hello there, how are you today? I am fine, thank you. Good morning, friend.";
    // The first chunk's prefill windows, so the gate below holds the chunk's second frame step.
    const long windows = firstChunkWindows(text);
    testsupport::PredictionTap tap;
    const auto made = manager(64);
    const auto session = made->makeSession("alba", smallTemperature, smallSeed);
    std::mutex mutex;
    std::condition_variable changed;
    bool inCall = false, release = false;
    tap.reset();
    tap.setBefore([&](long prediction) {
        if (prediction != windows + 2) return;
        std::unique_lock lock(mutex);
        inCall = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    session->enqueue(text);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inCall; });
    }
    std::atomic<bool> returned{false};
    std::thread other([&] {
        session->enqueue("More text that is never spoken.");
        session->finish();
        session->cancel();
        returned = true;
    });
    while (!session->isCancelled()) std::this_thread::yield();
    // cancel() waits for the step in progress: it cannot have returned while the model call is held.
    EXPECT_FALSE(returned.load());
    const long before = tap.predictions();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    other.join();
    EXPECT_TRUE(returned.load());
    // The held step's frame is the last: no model call after it, and the frames end without an error.
    EXPECT_EQ(tap.predictions(), before);
    std::vector<SmallFrame> frames;
    EXPECT_NO_THROW(frames = session->frames().collect());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].frameIndex, 1);
    // Enqueueing and cancelling after the end is harmless.
    session->enqueue("late");
    session->cancel();
}

TEST_F(PocketTtsSmallSessionTest, AReaderOnTheGenerationThreadMayLetGoOfTheLastReference) {
    // The reader holds the session's only reference and drops it from a model call on the generation
    // thread: the session is destroyed on the thread it would wait for. The step in progress completes on
    // what the generation holds, nothing follows, and what it holds is released once the thread has ended.
    const std::string text = "Hello there, how are you today? I am fine, thank you. Good morning, friend.";
    const long windows = firstChunkWindows(text);
    testsupport::PredictionTap tap;
    const auto made = manager(64);
    made->makeSession("alba", smallTemperature, smallSeed);
    const auto constants = made->constants();

    std::latch released(1);
    std::shared_ptr<void> guard(nullptr, [&released](void*) { released.count_down(); });
    auto session = std::make_shared<PocketTtsSmallSession>(std::make_unique<PocketTtsSmallEngine>(*made->models(), constants), constants,
                                                           made->voiceCache().at("alba"), smallTemperature, smallSeed,
                                                           [guard](const std::string& piece) { return piece; });
    guard.reset();
    std::optional<PocketTtsFrameStream> reader;
    std::latch handedOver(1);
    tap.reset();
    tap.setBefore([&](long prediction) {
        if (prediction != windows + 2) return;
        handedOver.wait();
        reader.reset();
    });
    session->start();
    session->enqueue(text);
    session->finish();
    auto& frames = session->frames();
    reader.emplace(std::move(session), frames);
    handedOver.count_down();
    released.wait();
    EXPECT_EQ(tap.predictions(), windows + 2);
}

// A generation that ended before the reader stopped has queued all its frames: stopping drops them too.
TEST(PocketTtsFrameStreamTest, StoppingAfterTheGenerationEndedDropsWhatIsQueued) {
    auto [frames, producer] = PocketTtsFrameStream::Frames::make();
    for (std::int64_t i = 0; i < 3; ++i) producer.yield(PocketTtsAudioFrame{std::vector<float>(4, 0.5f), i, 0, 1, 0});
    producer.finish();
    PocketTtsFrameStream stream(nullptr, frames);
    ASSERT_TRUE(stream.next());
    stream.cancel();
    EXPECT_FALSE(stream.next());
    EXPECT_TRUE(stream.collect().empty());
}

TEST_F(PocketTtsSmallSessionTest, StoppingToReadCancelsTheSession) {
    testsupport::PredictionTap tap;
    const auto made = manager(64);
    auto stream = made->synthesizeStreaming("Hello there, how are you today? I am fine, thank you.", "alba", smallTemperature, smallSeed);
    ASSERT_TRUE(stream.next());
    stream.cancel();
    const long after = tap.predictions();
    EXPECT_FALSE(stream.next());
    EXPECT_EQ(tap.predictions(), after);
}

}  // namespace
