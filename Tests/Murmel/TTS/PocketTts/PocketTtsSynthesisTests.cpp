// Whole texts through the tiny pack, loaded by the model store for each placement, against the NumPy
// reference of the same graphs and of the engine's loop (tiny_pockettts.py synthesis): streaming and
// batch synthesis on the explicit cache, incremental sessions on the explicit cache and on the state
// model, and the set-up's refusals. The pack's tokenizer is a SentencePiece model trained at test time
// by Debian's python3-sentencepiece, which also tokenises for the reference.
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/TTS/PocketTts/Assets/PocketTtsConstantsLoader.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsModelStore.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSession.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Murmel/Shared/Audio/AudioPostProcessor.hpp"
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"
#include "Platform/OperatingSystem.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace murmel;
using SynthFrame = PocketTtsSynthesizer::AudioFrame;
using Placement = PocketTtsModelPlacement;

namespace {

namespace fs = std::filesystem;

// One seed and one temperature go to both the engine and the reference request, so both sides draw
// the same noise and their frames can be compared.
constexpr std::uint64_t synthSeed = 20261213;
constexpr float synthTemperature = 0.7f;

// SetUp writes one pack into the temporary directory, and each test loads its stores from that
// pack; a missing graph generator or tokenizer trainer skips the test instead of failing it.
class PocketTtsSynthesisTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const auto graphs = tinypockettts::generated(whyNot);
        // `whyNot` carries the generator's reason, which becomes the skip message.
        if (!graphs) GTEST_SKIP() << whyNot;
        const auto models = sptest::trainedModels(whyNot);
        if (!models) GTEST_SKIP() << whyNot;
        graphs_ = *graphs;
        tokenizerModel_ = *models / "plain.model";
        // The pack must exist before any `store(...)` call loads it; the engine and the reference
        // then read the same tokenizer file.
        tinypockettts::writePackWithTokenizer(graphs_, pack(), tokenizerModel_);
    }

    fs::path pack() const { return directory_.path() / "pack"; }

    // Passing `load = false` returns a store that was never loaded, which the refusal tests need
    // to reach the "not loaded" errors.
    std::shared_ptr<PocketTtsModelStore> store(Placement placement, bool load = true) {
        auto made = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, std::nullopt, PocketTtsPrecision::fp16, placement,
                                                          PocketTtsComputeUnits{}, 2);
        if (load) made->loadFromLanguageRoot(pack());
        return made;
    }

    // Where the reference's chunks land in the frames: chunk index, chunk count and (sessions) utterance.
    struct Place {
        // `chunkIndex` and `chunkCount` count chunks within one utterance; `utterance` stays empty
        // for plain streaming and holds the text's index for sessions.
        std::int64_t chunkIndex, chunkCount;
        std::optional<std::int64_t> utterance;
    };

    // The reference run of `chunks` (each texts as cut) on `path` ("io" or "state") with the cache
    // `layout` ("joint" or "split") and the pack's snapshot voice.
    nlohmann::json reference(const std::vector<PocketTtsSynthesizer::TextChunk>& chunks, const std::string& path,
                             const std::string& layout) {
        // Each chunk is normalised by the engine's own `normalizeText`, so the reference gets
        // identical text and tail length and only the model loop is compared.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& chunk : chunks) {
            const auto normalized = PocketTtsSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, PocketTtsLanguage::english);
            list.push_back({{"text", chunk.text}, {"normalized", normalized.text}, {"frames_after_eos", normalized.framesAfterEos}});
        }
        // With `prompt_rows` 0 and voice "snapshot", the reference conditions from the pack's
        // cache snapshot, not from an audio prompt.
        const nlohmann::json request = {{"layout", layout},  {"voice", "snapshot"}, {"prompt_rows", 0},
                                        {"spm", tokenizerModel_.string()}, {"chunks", list}, {"seed", synthSeed},
                                        {"temperature", synthTemperature}, {"path", path}};
        testsupport::writeFile(directory_.path() / "request.json", request.dump());
        const auto result = tinypockettts::runScript(
            "synthesis", {graphs_.string(), (directory_.path() / "request.json").string(), (directory_.path() / "result.json").string()});
        // On failure, an empty result comes back, so the caller's frame-count assertion fails
        // instead of the JSON lookups throwing.
        EXPECT_TRUE(result.has_value()) << "the NumPy reference failed";
        return result.value_or(nlohmann::json{{"frames", nlohmann::json::array()}, {"chunks", nlohmann::json::array()}});
    }

    static void expectFrames(const std::vector<SynthFrame>& frames, const nlohmann::json& expected, const std::vector<Place>& places) {
        // Each reference frame names its chunk, which indexes `places`; the metadata must match
        // exactly and the samples within a relative deviation of 1e-3.
        ASSERT_EQ(frames.size(), expected["frames"].size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto& want = expected["frames"][i];
            // `at` throws if the reference reports a chunk index beyond the planned places, which
            // aborts the test.
            const auto& place = places.at(want["chunk"].get<std::size_t>());
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(frames[i].frameIndex, want["frame"].get<std::int64_t>());
            EXPECT_EQ(frames[i].chunkIndex, place.chunkIndex);
            EXPECT_EQ(frames[i].chunkCount, place.chunkCount);
            EXPECT_EQ(frames[i].utteranceIndex, place.utterance);
            EXPECT_LE(tinypockettts::relativeDeviation(frames[i].samples, want["audio"].get<std::vector<double>>()), 1e-3);
        }
    }

    // With a count of 3, the places are (0, 3), (1, 3) and (2, 3), all sharing the one utterance.
    static std::vector<Place> streamPlaces(std::size_t count, std::optional<std::int64_t> utterance = std::nullopt) {
        std::vector<Place> places;
        for (std::size_t i = 0; i < count; ++i)
            places.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(count), utterance});
        return places;
    }

    // Chunking uses a preferred budget of min(maxTokens, 50) and the voice at `voiceAt`, the split
    // the tests expect the engine to make, so the reference is fed the same chunks.
    std::vector<PocketTtsSynthesizer::TextChunk> chunksOf(const std::string& text, std::int64_t maxTokens) const {
        const SentencePieceTokenizer tokenizer(testsupport::readFile(tokenizerModel_));
        return PocketTtsSynthesizer::chunkTextWithMetadata(text, tokenizer, maxTokens, std::min<std::int64_t>(maxTokens, 50), voiceAt,
                                                           PocketTtsLanguage::english, 512);
    }

    // The pack's voice "alba" holds a 10-position snapshot.
    static constexpr std::int64_t voiceAt = 10;

    testsupport::TemporaryDirectory directory_;
    fs::path graphs_;
    fs::path tokenizerModel_;
};

// Frames are concatenated in the order given, which is how the batch samples are compared with the
// stream.
std::vector<float> synthJoined(const std::vector<SynthFrame>& frames) {
    std::vector<float> joined;
    for (const auto& frame : frames) joined.insert(joined.end(), frame.samples.begin(), frame.samples.end());
    return joined;
}

// Only `PocketTTSError` is caught, and its `message()` is returned; a call that does not throw
// yields "(no error)" so the comparison fails visibly.
std::string synthMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const PocketTTSError& error) {
        return error.message();
    }
    return "(no error)";
}

TEST_F(PocketTtsSynthesisTest, StreamingAndBatchFollowTheReferenceAcrossChunks) {
    const std::string text = "The quick brown fox jumps over the lazy dog. It sleeps now, and then it wakes up again.";
    const std::int64_t maxTokens = 14;
    const auto chunks = chunksOf(text, maxTokens);
    ASSERT_GE(chunks.size(), 2u);
    // The GPU placement runs the explicit cache with the joint layout, so the reference is asked
    // for "io" and "joint".
    const auto expected = reference(chunks, "io", "joint");
    bool sawEndOfSpeech = false;
    // A chunk with a non-null `eos_step` reached end of speech; without one, the frames after end
    // of speech would never be compared.
    for (const auto& chunk : expected["chunks"]) sawEndOfSpeech = sawEndOfSpeech || !chunk["eos_step"].is_null();
    EXPECT_TRUE(sawEndOfSpeech) << "the reference never reached an end of speech: the tail goes untested";

    const auto gpu = store(Placement::gpu);
    // `withModelStore` binds the store only for the calls inside the lambda; without a binding the
    // same calls are refused (see SetUpRefusesWhatCannotBeSpoken).
    const auto streamed = PocketTtsSynthesizer::withModelStore(gpu, [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, std::string("alba"), synthTemperature, synthSeed, maxTokens,
                                                         PocketTtsLanguage::english)
            .collect();
    });
    expectFrames(streamed, expected, streamPlaces(chunks.size()));

    // The batch result is the stream joined: samples as made, the WAV peak-normalised to full scale.
    const auto batch = PocketTtsSynthesizer::withModelStore(gpu, [&] {
        return PocketTtsSynthesizer::synthesize(text, std::string("alba"), synthTemperature, synthSeed, false, maxTokens,
                                                PocketTtsLanguage::english);
    });
    // Exact equality: the batch samples are the streamed samples joined, with no rescaling.
    EXPECT_EQ(batch.samples, synthJoined(streamed));
    EXPECT_EQ(batch.frameCount, static_cast<std::int64_t>(streamed.size()));
    EXPECT_FALSE(batch.eosStep.has_value());
    // A 44-byte header followed by one 16-bit value per sample.
    ASSERT_EQ(batch.audio.size(), 44 + 2 * batch.samples.size());
    float peak = 0;
    for (const float sample : batch.samples) peak = std::max(peak, std::abs(sample));
    ASSERT_GT(peak, 0.0f);
    // The WAV samples are scaled by 32767 / peak, so the largest magnitude lands on 32767; a
    // sample at half the peak, for example, is stored near 16383, within the tolerance of 1.
    int loudest = 0;
    for (std::size_t i = 0; i < batch.samples.size(); ++i) {
        std::int16_t stored = 0;
        std::memcpy(&stored, batch.audio.data() + 44 + 2 * i, 2);
        loudest = std::max(loudest, std::abs(static_cast<int>(stored)));
        EXPECT_NEAR(stored, batch.samples[i] / peak * 32767.0, 1.0) << "sample " << i;
    }
    EXPECT_EQ(loudest, 32767);

    // The same seed gives the same audio; de-essing post-processes the joined samples.
    const auto again = PocketTtsSynthesizer::withModelStore(gpu, [&] {
        // This is the same seed with the de-essing flag set, so the raw samples equal
        // `batch.samples`, and post-processing a copy of them must reproduce the result exactly.
        return PocketTtsSynthesizer::synthesize(text, std::string("alba"), synthTemperature, synthSeed, true, maxTokens,
                                                PocketTtsLanguage::english);
    });
    auto deEssed = batch.samples;
    AudioPostProcessor::applyTtsPostProcessing(deEssed, 24000.0f, -3.0f, false);
    EXPECT_EQ(again.samples, deEssed);
}

TEST_F(PocketTtsSynthesisTest, SessionsOnBothPathsFollowTheReference) {
    // The blanks around the first text check that trimming does not shift chunk placement.
    const std::vector<std::string> texts = {"  Hello there, friend.  ", "The quick brown fox jumps over the lazy dog."};
    const auto voiceData = PocketTtsConstantsLoader::loadVoice("alba", pack());

    std::vector<PocketTtsSynthesizer::TextChunk> chunks;
    std::vector<Place> places;
    for (std::size_t t = 0; t < texts.size(); ++t) {
        // 501 is the budget the session reports (checked below), so chunking each text with it
        // reproduces the session's split; every chunk is tagged with its text's index as the
        // utterance.
        const auto own = chunksOf(texts[t], 501);
        for (std::size_t i = 0; i < own.size(); ++i)
            places.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(own.size()), static_cast<std::int64_t>(t)});
        chunks.insert(chunks.end(), own.begin(), own.end());
    }

    std::map<std::string, std::vector<SynthFrame>> spoken;
    // The ANE placement runs the explicit cache and `aneState` runs the state model; both are
    // compared against the "split" cache layout.
    for (const auto& [path, placement] : {std::pair{std::string("io"), Placement::ane}, std::pair{std::string("state"), Placement::aneState}}) {
        SCOPED_TRACE(path);
        const auto session = PocketTtsSynthesizer::withModelStore(store(placement), [&] {
            return PocketTtsSynthesizer::makeSession(voiceData, synthTemperature, synthSeed, PocketTtsLanguage::english);
        });
        EXPECT_EQ(session->maxTokensPerChunk(), 501);
        // The session starts generating after the voice snapshot's 10 cache positions.
        EXPECT_EQ(session->voiceCachePosition(), voiceAt);
        for (const auto& text : texts) session->enqueue(text);
        // Both texts are queued before `finish`, and the frames are collected only after it.
        session->finish();
        spoken[path] = session->frames().collect();
        expectFrames(spoken[path], reference(chunks, path, "split"), places);
    }

    // The two paths give the same audio for the same seed until the state path's extra noise draw for the
    // step dropped after the first chunk's tail.
    const auto& io = spoken["io"];
    const auto& state = spoken["state"];
    std::size_t firstChunk = 0;
    while (firstChunk < io.size() && io[firstChunk].utteranceIndex == 0 && io[firstChunk].chunkIndex == 0) ++firstChunk;
    ASSERT_GT(firstChunk, 0u);
    ASSERT_GE(state.size(), firstChunk);
    for (std::size_t i = 0; i < firstChunk; ++i) {
        const std::vector<double> ioSamples(io[i].samples.begin(), io[i].samples.end());
        // The bound is ten times tighter than the one against the reference, because both sides
        // here run the same engine code.
        EXPECT_LE(tinypockettts::relativeDeviation(state[i].samples, ioSamples), 1e-4) << "frame " << i;
    }
}

TEST_F(PocketTtsSynthesisTest, StatePlacementHandsTheWholeTextToOneSession) {
    const std::string text = "Hello there. The quick brown fox jumps over the lazy dog.";
    const std::int64_t maxTokens = 12;
    const auto chunks = chunksOf(text, maxTokens);
    ASSERT_GE(chunks.size(), 2u);
    // On the state placement, streaming hands the whole text to one session, so every frame
    // carries utterance 0, with the chunks `chunksOf` makes at budget 12.
    const auto frames = PocketTtsSynthesizer::withModelStore(store(Placement::aneState), [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, std::string("alba"), synthTemperature, synthSeed, maxTokens,
                                                         PocketTtsLanguage::english)
            .collect();
    });
    // One utterance, chunked by the session with the effective budget.
    expectFrames(frames, reference(chunks, "state", "split"), streamPlaces(chunks.size(), 0));
}

TEST_F(PocketTtsSynthesisTest, BlankTextGivesNoAudio) {
    // Blank input must short-circuit on both the explicit-cache and the state placement.
    for (const auto placement : {Placement::gpu, Placement::aneState}) {
        const auto loaded = store(placement);
        for (const std::string blank : {"", "   ", " \t\n "}) {
            const auto result = PocketTtsSynthesizer::withModelStore(loaded, [&] {
                return PocketTtsSynthesizer::synthesize(blank, std::string("alba"), std::nullopt, 1, false, 50, PocketTtsLanguage::english);
            });
            EXPECT_TRUE(result.samples.empty());
            EXPECT_EQ(result.frameCount, 0);
            // With no samples, the WAV is only its 44-byte header.
            EXPECT_EQ(result.audio.size(), 44u);
        }
    }
}

TEST_F(PocketTtsSynthesisTest, TemperaturesAndTextsThatCannotWorkAreRefusedBeforeAnyModelRuns) {
    const auto alba = PocketTtsConstantsLoader::loadVoice("alba", pack());
    // The tap counts model predictions; it is reset just before the long-word call, so only that
    // call's predictions are counted.
    testsupport::PredictionTap tap;
    // Unlike `synthMessage`, this reads `what()`, whose text for the capacity error begins with
    // "Processing failed: ".
    const auto refused = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const PocketTTSError& error) {
            return error.what();
        }
        return "(no error)";
    };
    for (const auto placement : {Placement::gpu, Placement::aneState}) {
        SCOPED_TRACE(placement == Placement::gpu ? "gpu" : "aneState");
        const auto loaded = store(placement);
        // The flow noise is scaled by the temperature's square root: a negative one, NaN or infinity
        // would make every sample NaN.
        for (const float temperature : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
            // The expected text is built from `SynthesisSetting::whyNot` with `atLeast(0)`, so the
            // test follows that wording; the dereference relies on each of the three values
            // getting a reason.
            const std::string message = "PocketTTS invalid argument temperature: " +
                                        *SynthesisSetting::whyNot(temperature, SynthesisSetting::atLeast(0));
            const std::function<void()> calls[] = {
                [&] { PocketTtsSynthesizer::synthesize("Hi.", std::string("alba"), temperature, 1, false, 50, PocketTtsLanguage::english); },
                [&] { PocketTtsSynthesizer::synthesizeStreaming("Hi.", alba, temperature, 1, 50, PocketTtsLanguage::english); },
                [&] { PocketTtsSynthesizer::makeSession(alba, temperature, 1, PocketTtsLanguage::english); },
            };
            // All three entry points, each run under the loaded store, must give the same refusal.
            for (const auto& call : calls) EXPECT_EQ(refused([&] { PocketTtsSynthesizer::withModelStore(loaded, call); }), message);
        }
        // A word the chunker cannot cut that needs more of the cache than there is: refused before its
        // embeddings are built and before the voice is conditioned again (no model call at all).
        const std::string word(20000, 'x');
        tap.reset();
        const auto message = refused([&] {
            PocketTtsSynthesizer::withModelStore(loaded, [&] {
                PocketTtsSynthesizer::synthesize(word, alba, std::nullopt, 1, false, 50, PocketTtsLanguage::english);
            });
        });
        // "position 10" is where the snapshot voice leaves the cache (`voiceAt`).
        EXPECT_TRUE(message.starts_with("Processing failed: PocketTTS KV cache capacity exceeded: position 10, requested ")) << message;
        EXPECT_EQ(tap.predictions(), 0);
    }
}

TEST_F(PocketTtsSynthesisTest, SetUpRefusesWhatCannotBeSpoken) {
    const auto alba = PocketTtsConstantsLoader::loadVoice("alba", pack());
    PocketTtsVoiceData shortPrompt;
    // Three frames of 1024 would need 3072 floats; 2 × 1024 + 1023 = 3071 is one short, which
    // matches the expected message.
    shortPrompt.promptLength = 3;
    shortPrompt.audioPrompt.assign(2 * 1024 + 1023, 0.25f);
    const std::string context = "PocketTtsSynthesizer requires a model store context.";
    const std::string shortMessage = "PocketTTS voice prompt holds 3071 floats, expected 3 frames of 1024";

    struct Case {
        const char* what;
        std::shared_ptr<PocketTtsModelStore> bound;
        std::function<void()> call;
        std::string message;
    };
    const auto gpu = store(Placement::gpu);
    const auto state = store(Placement::aneState);
    // Each case pairs a bound store (or none) with a call and the exact message it must raise; the
    // unloaded stores are made inline, fresh per case.
    const Case cases[] = {
        {"batch without a store", nullptr,
         [&] { PocketTtsSynthesizer::synthesize("Hi.", alba, std::nullopt, 1, false, 50, PocketTtsLanguage::english); }, context},
        {"batch by name without a store", nullptr,
         [&] { PocketTtsSynthesizer::synthesize("Hi.", std::string("alba"), std::nullopt, 1, false, 50, PocketTtsLanguage::english); },
         context},
        {"streaming without a store", nullptr,
         [&] { PocketTtsSynthesizer::synthesizeStreaming("Hi.", alba, std::nullopt, 1, 50, PocketTtsLanguage::english); }, context},
        {"session without a store", nullptr, [&] { PocketTtsSynthesizer::makeSession(alba, std::nullopt, 1, PocketTtsLanguage::english); },
         context},
        {"state session without a store", nullptr,
         [&] { PocketTtsSynthesizer::makeStateSession(alba, std::nullopt, 1, PocketTtsLanguage::english, 512); }, context},
        {"streaming on a store not loaded", store(Placement::gpu, false),
         [&] { PocketTtsSynthesizer::synthesizeStreaming("Hi.", alba, std::nullopt, 1, 50, PocketTtsLanguage::english); },
         "PocketTTS constants not loaded"},
        {"a voice by name on a store not loaded", store(Placement::gpu, false),
         [&] { PocketTtsSynthesizer::synthesizeStreaming("Hi.", std::string("alba"), std::nullopt, 1, 50, PocketTtsLanguage::english); },
         "PocketTTS repository not loaded"},
        {"a state session on a store not loaded", store(Placement::aneState, false),
         [&] { PocketTtsSynthesizer::makeStateSession(alba, std::nullopt, 1, PocketTtsLanguage::english, 512); },
         "PocketTTS constants not loaded"},
        {"a budget below one", gpu,
         [&] { PocketTtsSynthesizer::synthesizeStreaming("Hi.", alba, std::nullopt, 1, 0, PocketTtsLanguage::english); },
         "PocketTTS maxTokensPerChunk must be greater than zero"},
        {"a short prompt on the explicit cache", gpu,
         [&] { PocketTtsSynthesizer::makeSession(shortPrompt, std::nullopt, 1, PocketTtsLanguage::english); }, shortMessage},
        {"a short prompt on the state model", state,
         [&] { PocketTtsSynthesizer::makeSession(shortPrompt, std::nullopt, 1, PocketTtsLanguage::english); }, shortMessage},
        {"a short prompt streamed on the state model", state,
         [&] { PocketTtsSynthesizer::synthesizeStreaming("Hi.", shortPrompt, std::nullopt, 1, 50, PocketTtsLanguage::english); },
         shortMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each call runs inside `withModelStore` with its case's store, which may be null.
        EXPECT_EQ(synthMessage([&] { PocketTtsSynthesizer::withModelStore(c.bound, c.call); }), c.message);
    }

    // On a system without model state the state placement is refused, after the missing store.
    const platform::OperatingSystem::ScopedVersion older({14, 7, 0});
    const auto stateSession = [&] { PocketTtsSynthesizer::makeStateSession(alba, std::nullopt, 1, PocketTtsLanguage::english, 512); };
    // Even on the older system, a null store gives the context message, so the store check comes
    // before the version check.
    EXPECT_EQ(synthMessage([&] { PocketTtsSynthesizer::withModelStore(nullptr, stateSession); }), context);
    EXPECT_EQ(synthMessage([&] { PocketTtsSynthesizer::withModelStore(state, stateSession); }),
              "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
}

}  // namespace
