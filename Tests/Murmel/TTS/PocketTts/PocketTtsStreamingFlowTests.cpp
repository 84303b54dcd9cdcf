// The control flow of PocketTts generation, traced exactly: the conditioning and flow-LM step models are
// scripted (the end-of-speech logit of every step is the test's choice, the cache position after the
// text too), the flow decoder and the Mimi decoder are the tiny pack's graphs. The pack is loaded by the
// model store for the Neural Engine placement, whose output names are fixed, and driven through the
// synthesis entry points and the incremental session.
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsModelStore.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSession.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <limits>
#include <mutex>
#include <thread>

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using FlowArrayType = platform::MLMultiArrayDataType;

namespace {

namespace fs = std::filesystem;

constexpr int flowLayers = 2;

class PocketTtsStreamingFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const auto graphs = tinypockettts::generated(whyNot);
        if (!graphs) GTEST_SKIP() << whyNot;
        const auto models = sptest::trainedModels(whyNot);
        if (!models) GTEST_SKIP() << whyNot;
        const fs::path tiny = directory_.path() / "tiny";
        tinypockettts::writePackWithTokenizer(*graphs, tiny, *models / "plain.model");
        fs::create_directories(pack());
        for (const char* kept : {"flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}) {
            fs::copy(tiny / kept, pack() / kept, fs::copy_options::recursive);
        }
        writeScriptedModels();
        store_ = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, std::nullopt, PocketTtsPrecision::fp16,
                                                       PocketTtsModelPlacement::ane, PocketTtsComputeUnits{}, flowLayers);
        store_->loadFromLanguageRoot(pack());
    }

    fs::path pack() const { return directory_.path() / "pack"; }

    // The caches of both models pass through unchanged; only the counters move.
    static MLModelDescription withCaches(MLModelDescription description, bool outputs) {
        for (int l = 0; l < flowLayers; ++l) {
            const std::string i = std::to_string(l);
            description.addInput(MLFeatureDescription::multiArray("k_cache" + i, {1, 512, 16, 64}, FlowArrayType::float32))
                .addInput(MLFeatureDescription::multiArray("v_cache" + i, {1, 512, 16, 64}, FlowArrayType::float32))
                .addInput(MLFeatureDescription::multiArray("position" + i, {1}, FlowArrayType::float32));
            if (outputs) {
                description.addOutput(MLFeatureDescription::multiArray("new_k_cache" + i, {1, 512, 16, 64}, FlowArrayType::float32))
                    .addOutput(MLFeatureDescription::multiArray("new_v_cache" + i, {1, 512, 16, 64}, FlowArrayType::float32))
                    .addOutput(MLFeatureDescription::multiArray("new_position" + i, {1}, FlowArrayType::float32));
            }
        }
        return description;
    }

    static platform::MLFeatureDictionary passCaches(const platform::MLFeatureProvider& in, float newPosition) {
        platform::MLFeatureDictionary out;
        for (int l = 0; l < flowLayers; ++l) {
            const std::string i = std::to_string(l);
            out["new_k_cache" + i] = in.featureValue("k_cache" + i)->multiArrayValue();
            out["new_v_cache" + i] = in.featureValue("v_cache" + i)->multiArrayValue();
            out["new_position" + i] = MLMultiArray::make({1}, FlowArrayType::float32, {newPosition});
        }
        return out;
    }

    void writeScriptedModels() {
        conditioner_ = std::make_unique<testsupport::ScriptedModel>(
            withCaches(MLModelDescription{}
                           .addInput(MLFeatureDescription::multiArray("conditioning", {1, 256, 1024}, FlowArrayType::float32))
                           .addInput(MLFeatureDescription::multiArray("valid_len", {1}, FlowArrayType::float32)),
                       true),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                const float rows = in.featureValue("valid_len")->multiArrayValue()->floatValues().front();
                float position = in.featureValue("position0")->multiArrayValue()->floatValues().front();
                std::lock_guard lock(mutex_);
                ++conditionerCalls_;
                // A prefill comes before every chunk's frames (the voices here need none, or one at set-up).
                ++chunk_;
                step_ = 0;
                if (position == 0) position = static_cast<float>(textStartsAt_);
                return passCaches(in, position + rows);
            });
        auto flowDescription = withCaches(MLModelDescription{}.addInput(
                                              MLFeatureDescription::multiArray("sequence", {1, 1, 32}, FlowArrayType::float32)),
                                          true);
        flowDescription.addOutput(MLFeatureDescription::multiArray("transformer_out", {1, 1, 1024}, FlowArrayType::float32))
            .addOutput(MLFeatureDescription::multiArray("is_eos", {1, 1, 1}, FlowArrayType::float32));
        flowLM_ = std::make_unique<testsupport::ScriptedModel>(
            flowDescription, [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                const float position = in.featureValue("position0")->multiArrayValue()->floatValues().front();
                int chunk = 0, step = 0;
                std::function<void(int, int)> hook;
                {
                    std::lock_guard lock(mutex_);
                    chunk = chunk_;
                    step = step_++;
                    ++flowCalls_;
                    if (step == 0) chunkPositions_.push_back(static_cast<std::int64_t>(position));
                    hook = onStep_;
                }
                if (hook) hook(chunk, step);
                auto out = passCaches(in, position + 1);
                out["transformer_out"] = MLMultiArray::make({1, 1, 1024}, FlowArrayType::float32);
                out["is_eos"] = MLMultiArray::make({1, 1, 1}, FlowArrayType::float32, {eosLogit(chunk, step)});
                return out;
            });
        conditioner_->writeCompiled(pack(), "cond_prefill_ane.mlmodelc");
        flowLM_->writeCompiled(pack(), "flowlm_step_ane.mlmodelc");
    }

    double eosLogit(int chunk, int step) {
        std::lock_guard lock(mutex_);
        return eos_ ? eos_(chunk, step) : -9.0;
    }

    void script(std::function<double(int chunk, int step)> eos, std::function<void(int chunk, int step)> onStep = {}) {
        std::lock_guard lock(mutex_);
        eos_ = std::move(eos);
        onStep_ = std::move(onStep);
        chunk_ = -1;
        step_ = 0;
        flowCalls_ = 0;
        chunkPositions_.clear();
    }

    long conditionerCalls() {
        std::lock_guard lock(mutex_);
        return conditionerCalls_;
    }

    long flowCalls() {
        std::lock_guard lock(mutex_);
        return flowCalls_;
    }

    std::vector<std::int64_t> chunkPositions() {
        std::lock_guard lock(mutex_);
        return chunkPositions_;
    }

    PocketTtsFrameStream stream(const std::string& text) {
        return PocketTtsSynthesizer::withModelStore(store_, [&] {
            return PocketTtsSynthesizer::synthesizeStreaming(text, voice_, std::nullopt, 5, 512, PocketTtsLanguage::english);
        });
    }

    static std::vector<std::int64_t> frameIndices(const std::vector<PocketTtsSynthesizer::AudioFrame>& frames) {
        std::vector<std::int64_t> indices;
        for (const auto& frame : frames) indices.push_back(frame.frameIndex);
        return indices;
    }

    static std::vector<std::int64_t> upTo(std::int64_t last) {
        std::vector<std::int64_t> indices;
        for (std::int64_t i = 0; i <= last; ++i) indices.push_back(i);
        return indices;
    }

    testsupport::TemporaryDirectory directory_;
    std::unique_ptr<testsupport::ScriptedModel> conditioner_, flowLM_;
    std::shared_ptr<PocketTtsModelStore> store_;
    PocketTtsVoiceData voice_;  // no prompt and no snapshot: the cache holds the text alone

    std::mutex mutex_;
    std::function<double(int, int)> eos_;
    std::function<void(int, int)> onStep_;
    int chunk_ = -1, step_ = 0;
    long flowCalls_ = 0, conditionerCalls_ = 0;
    std::int64_t textStartsAt_ = 0;
    std::vector<std::int64_t> chunkPositions_;
};

TEST_F(PocketTtsStreamingFlowTest, EndOfSpeechAndItsTailEndEveryChunk) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* text;
        std::function<double(int, int)> eos;
        std::int64_t lastFrame;
        long flowLMCalls;
    };
    const Case cases[] = {
        // More than four words: one frame after the end of speech plus two, the eleventh step unused. A
        // logit of exactly -4.0, or NaN, is no end of speech.
        {"one two three four five six", [nan](int, int step) { return step == 7 ? -3.9 : step == 2 ? -4.0 : step == 3 ? nan : -9.0; },
         9, 11},
        // Four words or fewer are padded and get three frames after it.
        {"one two", [](int, int step) { return step >= 7 ? 0.0 : -9.0; }, 11, 13},
        // Without an end of speech the chunk stops at its estimate, (3 words + 2) x 12.5, quietly.
        {"go on now", [](int, int) { return -9.0; }, 61, 62},
        // The end of speech on the estimate's last step ends the chunk with that frame.
        {"go on now", [](int, int step) { return step == 61 ? 1.0 : -9.0; }, 61, 62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        script(c.eos);
        const auto frames = stream(c.text).collect();
        EXPECT_EQ(frameIndices(frames), upTo(c.lastFrame));
        EXPECT_EQ(flowCalls(), c.flowLMCalls);
        for (const auto& frame : frames) {
            EXPECT_EQ(frame.samples.size(), 1920u);
            EXPECT_EQ(frame.chunkIndex, 0);
            EXPECT_EQ(frame.chunkCount, 1);
            EXPECT_FALSE(frame.utteranceIndex.has_value());
        }
    }
}

TEST_F(PocketTtsStreamingFlowTest, TextThatOutrunsTheCacheEndsWithTheExhaustedCacheError) {
    // The text's tokens end a few positions before the end of the cache: the frame limit is the room
    // left, and no end of speech comes within it.
    textStartsAt_ = 495;
    script([](int, int) { return -9.0; });
    std::vector<PocketTtsSynthesizer::AudioFrame> frames;
    std::string message = "(no error)";
    {
        auto frameStream = stream("Go.");
        try {
            while (auto frame = frameStream.next()) frames.push_back(std::move(*frame));
        } catch (const PocketTTSError& error) {
            message = error.message();
        }
    }
    ASSERT_EQ(chunkPositions().size(), 1u);
    const std::int64_t position = chunkPositions().front();
    ASSERT_GT(position, 495);
    ASSERT_LT(position, 512);
    EXPECT_EQ(frameIndices(frames), upTo(511 - position));
    EXPECT_EQ(message, "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
                           std::to_string(position) + ", capacity 512");

    // The batch synthesis throws it too, and returns nothing of the frames made before it.
    script([](int, int) { return -9.0; });
    EXPECT_THROW(PocketTtsSynthesizer::withModelStore(store_,
                                                      [&] {
                                                          return PocketTtsSynthesizer::synthesize("Go.", voice_, std::nullopt, 5, false,
                                                                                                  512, PocketTtsLanguage::english);
                                                      }),
                 PocketTTSError);
}

TEST_F(PocketTtsStreamingFlowTest, CancellationStopsAfterTheFrameInProgress) {
    // A reader that stops in the middle of a chunk: the step in progress completes, nothing follows,
    // and the stream ends without an error.
    std::atomic<PocketTtsFrameStream*> reading{nullptr};
    script([](int, int) { return -9.0; },
           [&](int, int step) {
               if (step != 3) return;
               while (!reading.load()) std::this_thread::yield();
               reading.load()->cancel();
           });
    {
        auto frameStream = stream("one two three four five six");
        reading = &frameStream;
        std::vector<PocketTtsSynthesizer::AudioFrame> frames;
        EXPECT_NO_THROW(frames = frameStream.collect());
        EXPECT_LE(frames.size(), 3u);
    }
    EXPECT_EQ(flowCalls(), 4);

    // The batch synthesis reports the cancellation instead of passing the frames so far off as the text.
    const platform::CancellationToken cancellation;
    script([](int, int) { return -9.0; },
           [&](int, int step) {
               if (step == 3) cancellation.cancel();
           });
    EXPECT_THROW(PocketTtsSynthesizer::withModelStore(store_,
                                                      [&] {
                                                          return PocketTtsSynthesizer::synthesize("one two three four five six", voice_,
                                                                                                  std::nullopt, 5, false, 512,
                                                                                                  PocketTtsLanguage::english, cancellation);
                                                      }),
                 platform::CancellationError);
    EXPECT_EQ(flowCalls(), 4);
}

TEST_F(PocketTtsStreamingFlowTest, SessionSpeaksQueuedTextsInOrder) {
    // Utterance 0 ends its speech at step 10 (tail 3: frames 0 to 12), utterance 1 at step 2 of each chunk.
    script([](int chunk, int step) { return (chunk == 0 && step == 10) || (chunk > 0 && step == 2) ? 0.0 : -9.0; });
    const auto session = PocketTtsSynthesizer::withModelStore(
        store_, [&] { return PocketTtsSynthesizer::makeSession(voice_, std::nullopt, 5, PocketTtsLanguage::english); });
    EXPECT_EQ(session->maxTokensPerChunk(), 511);
    session->enqueue("   ");
    session->enqueue("one two three four five six");
    session->enqueue(" \n ");
    session->enqueue("seven eight");
    session->finish();
    session->enqueue("never spoken");
    const auto frames = session->frames().collect();

    std::vector<std::int64_t> first, second;
    for (const auto& frame : frames) {
        ASSERT_TRUE(frame.utteranceIndex.has_value());
        EXPECT_EQ(frame.chunkIndex, 0);
        EXPECT_EQ(frame.chunkCount, 1);
        (*frame.utteranceIndex == 0 ? first : second).push_back(frame.frameIndex);
        EXPECT_LE(*frame.utteranceIndex, 1);
    }
    EXPECT_EQ(first, upTo(12));
    EXPECT_EQ(second, upTo(6));  // short text: three frames after the end of speech, plus two
    EXPECT_EQ(flowCalls(), 14 + 8);
}

TEST_F(PocketTtsStreamingFlowTest, SessionConditionsItsVoiceOnceAtSetUp) {
    // A cloned voice (prompt rows, no snapshot) is prefilled with "bos_before_voice" once, when the
    // session is made; every chunk after that prefills its text alone, from a copy of that cache.
    PocketTtsVoiceData cloned;
    cloned.promptLength = 2;
    cloned.audioPrompt.assign(2 * 1024, 0.5f);
    script([](int, int step) { return step == 1 ? 0.0 : -9.0; });
    const auto session = PocketTtsSynthesizer::withModelStore(
        store_, [&] { return PocketTtsSynthesizer::makeSession(cloned, std::nullopt, 5, PocketTtsLanguage::english); });
    EXPECT_EQ(conditionerCalls(), 1);
    EXPECT_EQ(session->voiceCachePosition(), 3);
    session->enqueue("One.");
    session->enqueue("One.");
    session->finish();
    EXPECT_EQ(session->frames().collect().size(), 12u);
    EXPECT_EQ(conditionerCalls(), 3);
    const auto positions = chunkPositions();
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0], positions[1]) << "the second chunk did not start from the voice alone";
    EXPECT_GT(positions[0], 3);

    // A voice with a stored snapshot needs no prediction at all.
    script([](int, int) { return 0.0; });
    const long before = conditionerCalls();
    PocketTtsVoiceData stored;
    stored.cacheSnapshot = PocketTtsVoiceCacheSnapshot{{{std::vector<float>(2 * 4 * 1024, 0.0f), 4}, {std::vector<float>(2 * 4 * 1024, 0.0f), 4}}, 4};
    const auto snapshotSession = PocketTtsSynthesizer::withModelStore(
        store_, [&] { return PocketTtsSynthesizer::makeSession(stored, std::nullopt, 5, PocketTtsLanguage::english); });
    EXPECT_EQ(conditionerCalls(), before);
    EXPECT_EQ(snapshotSession->voiceCachePosition(), 4);
}

TEST_F(PocketTtsStreamingFlowTest, SessionEndsWithTheFirstChunkError) {
    textStartsAt_ = 495;
    script([](int, int) { return -9.0; });
    const auto session = PocketTtsSynthesizer::withModelStore(
        store_, [&] { return PocketTtsSynthesizer::makeSession(voice_, std::nullopt, 5, PocketTtsLanguage::english); });
    session->enqueue("Go.");
    session->enqueue("Never reached.");
    session->finish();
    std::size_t frames = 0;
    std::string message = "(no error)";
    try {
        while (session->frames().next()) ++frames;
    } catch (const PocketTTSError& error) {
        message = error.message();
    }
    ASSERT_EQ(chunkPositions().size(), 1u) << "the text after the failure was spoken";
    EXPECT_EQ(frames, static_cast<std::size_t>(512 - chunkPositions().front()));
    EXPECT_NE(message.find("PocketTTS generation exhausted the KV cache"), std::string::npos) << message;
}

TEST_F(PocketTtsStreamingFlowTest, SessionCancelStopsTheLoopBeforeReturning) {
    script([](int, int) { return -9.0; });
    const auto session = PocketTtsSynthesizer::withModelStore(
        store_, [&] { return PocketTtsSynthesizer::makeSession(voice_, std::nullopt, 5, PocketTtsLanguage::english); });
    session->enqueue("one two three four five six");
    ASSERT_TRUE(session->frames().next().has_value());
    session->cancel();
    const long calls = flowCalls();
    EXPECT_NO_THROW(session->frames().collect());
    session->enqueue("after the cancellation");
    EXPECT_EQ(flowCalls(), calls) << "the loop went on after cancel() returned";
}

TEST_F(PocketTtsStreamingFlowTest, AReaderOnTheGenerationThreadMayLetGoOfTheLastOwner) {
    // The reader holds the only reference to what generates (a streaming run or a session) and drops it
    // from the generation thread itself, in the middle of a step: the owner is destroyed on the thread it
    // would wait for. The step in progress completes on what the generation holds, nothing follows, and
    // the models are released once the thread has ended.
    struct Case {
        const char* name;
        std::function<PocketTtsFrameStream()> open;
    };
    const Case cases[] = {
        {"streaming synthesis",
         [&] { return PocketTtsSynthesizer::synthesizeStreaming("one two three four five six", voice_, std::nullopt, 5, 512,
                                                                PocketTtsLanguage::english); }},
        {"session",
         [&] {
             auto session = PocketTtsSynthesizer::makeSession(voice_, std::nullopt, 5, PocketTtsLanguage::english);
             session->enqueue("one two three four five six");
             session->finish();
             auto& frames = session->frames();
             return PocketTtsFrameStream(std::move(session), frames);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PocketTtsFrameStream> reader;
        std::latch handedOver(1), dropped(1);
        script([](int, int) { return -9.0; },
               [&](int, int step) {
                   if (step != 3) return;
                   handedOver.wait();
                   reader.reset();
                   dropped.count_down();
               });
        // A store of its own, let go below: the generation then holds the only references to its models.
        auto own = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, std::nullopt, PocketTtsPrecision::fp16,
                                                         PocketTtsModelPlacement::ane, PocketTtsComputeUnits{}, flowLayers);
        own->loadFromLanguageRoot(pack());
        const std::weak_ptr<const platform::MLModel> flowLM = own->contents().flowlmStepModel;
        reader.emplace(PocketTtsSynthesizer::withModelStore(own, c.open));
        own.reset();
        handedOver.count_down();
        dropped.wait();
        while (!flowLM.expired()) std::this_thread::yield();
        EXPECT_EQ(flowCalls(), 4);
    }
}

TEST_F(PocketTtsStreamingFlowTest, ComponentsStartEmpty) {
    // A new store holds nothing loaded and no voice.
    const PocketTtsModelStore fresh(PocketTtsLanguage::english, std::nullopt, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                                    PocketTtsComputeUnits{});
    const auto contents = fresh.contents();
    EXPECT_FALSE(contents.condStepModel || contents.condPrefillModel || contents.flowlmStepModel || contents.flowDecoderModel ||
                 contents.mimiDecoderModel);
    EXPECT_FALSE(contents.stateModelsStore || contents.constantsBundle || contents.languageRootDirectory || contents.condLayerKeys ||
                 contents.condPrefillLayerKeys || contents.flowlmLayerKeys || contents.mimiDecoderKeysCache);
    EXPECT_EQ(fresh.transformerLayers(), 6);
    PocketTtsModelStore unloaded(PocketTtsLanguage::german24L, std::nullopt, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                                 PocketTtsComputeUnits{});
    EXPECT_EQ(unloaded.transformerLayers(), 24);
    try {
        unloaded.voiceData("alba");
        ADD_FAILURE() << "a voice without a pack";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.message(), "PocketTTS repository not loaded");
    }

    // A new session has no generation task: queued text waits until start().
    script([](int, int step) { return step == 1 ? 0.0 : -9.0; });
    const auto loaded = store_->contents();
    auto cache = PocketTtsSynthesizer::emptyKVCacheState(flowLayers, true);
    const auto session = std::make_shared<PocketTtsSession>(
        cache, PocketTtsSynthesizer::loadMimiInitialState(pack(), *loaded.mimiDecoderKeysCache), loaded.constantsBundle,
        loaded.condStepModel, loaded.condPrefillModel, true, loaded.flowlmStepModel, loaded.flowDecoderModel, loaded.mimiDecoderModel,
        loaded.condLayerKeys, loaded.condPrefillLayerKeys, loaded.flowlmLayerKeys, *loaded.mimiDecoderKeysCache,
        PocketTtsSynthesizer::createBosEmbedding(loaded.constantsBundle->bosEmbedding), 0.7f, 5, PocketTtsLanguage::english, 512);
    session->enqueue("Hello.");
    session->finish();
    EXPECT_FALSE(session->frames().tryNext().has_value());
    EXPECT_FALSE(session->frames().isEnded());
    EXPECT_EQ(flowCalls(), 0);
    session->start();
    EXPECT_EQ(frameIndices(session->frames().collect()), upTo(5));
}

}  // namespace
