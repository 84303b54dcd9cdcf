// The generation steps on the tiny pack's graphs against the NumPy reference of the same graphs: the
// flow-LM steps with the cache threaded through 20 frames, flow decoding with seeded noise and Mimi
// stepping, in both cache layouts, and the state engine against the stateless path.
#include "Murmel/TTS/PocketTts/Assets/PocketTtsConstantsLoader.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsStateEngine.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Platform/ML/Float16.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace murmel;

namespace {

// Checks that the tiny pack's generation graphs reproduce the NumPy reference, and that the
// pipeline's entry points give identical results wherever they should agree. SetUp either skips
// the test or builds the pack in a temporary directory. It then loads the constants, the Mimi
// decoder and the flow decoder that every test shares. Each test loads its own conditioner and
// flow-LM graphs and asks `reference` for per-frame expectations. It then runs the same loop
// locally: flow-LM step, flow decoding with a seeded RNG, Mimi decoding, and the next input built
// from the latent. The seed, temperature and frame count sent to the reference must equal the ones
// used locally, or the noise draws and frames fall out of step.
class PocketTtsGenerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Filled by `generated` with the reason the graphs are unavailable, which becomes the skip
        // message.
        std::string whyNot;
        const auto folder = tinypockettts::generated(whyNot);
        if (!folder) GTEST_SKIP() << whyNot;
        graphs_ = *folder;
        // The pack must be written before any load below, since every constant and model is read
        // from `pack()`.
        tinypockettts::writePack(graphs_, pack());
        constants_.bosEmbedding = PocketTtsConstantsLoader::loadFloatArray(pack() / "constants_bin" / "bos_emb.bin", 32, "bos_emb");
        constants_.textEmbedTable =
            PocketTtsConstantsLoader::loadFloatArrayMultipleOf(pack() / "constants_bin" / "text_embed_table.bin", 1024, "text_embed_table");
        constants_.bosBeforeVoice = PocketTtsConstantsLoader::loadBosBeforeVoiceIfPresent(pack() / "constants_bin");
        mimi_ = tinypockettts::load(pack(), "mimi_decoder");
        // The discovered Mimi keys name the decoder's state tensors; `loadMimiInitialState` and
        // `runMimiDecoder` both need them.
        mimiKeys_ = PocketTtsMimiKeys::discover(*mimi_);
        flowDecoder_ = tinypockettts::load(pack(), "flow_decoder_fused");
    }

    std::filesystem::path pack() const { return directory_ / "pack"; }

    // On failure this records a non-fatal failure and returns an empty object, so callers assert
    // that "latents" is present before indexing into the result.
    nlohmann::json reference(const nlohmann::json& request) {
        auto result = tinypockettts::reference(graphs_, directory_.path(), request);
        EXPECT_TRUE(result.has_value()) << "the NumPy reference failed";
        return result.value_or(nlohmann::json::object());
    }

    // Compares one frame's values with the reference's, within 1e-4 of the reference's scale.
    static void expectFrame(const std::vector<float>& ours, const nlohmann::json& expected, const std::string& what, int frame) {
        const auto values = expected.get<std::vector<double>>();
        EXPECT_LE(tinypockettts::relativeDeviation(ours, values), 1e-4) << what << " of frame " << frame;
    }

    static const std::vector<std::int64_t>& textIds() {
        // One fixed id list serves both the reference request and the local embedding, so both
        // sides condition on the same text.
        static const std::vector<std::int64_t> ids = {3, 1, 4, 1, 5, 9, 2, 6, 5, 35};
        return ids;
    }

    // Owns the scratch space: the pack and the reference's working files live under it and are
    // removed with the fixture.
    testsupport::TemporaryDirectory directory_;
    std::filesystem::path graphs_;
    PocketTtsConstantsBundle constants_;
    std::shared_ptr<platform::MLModel> mimi_;
    std::shared_ptr<platform::MLModel> flowDecoder_;
    PocketTtsMimiKeys mimiKeys_;
};

TEST_F(PocketTtsGenerationTest, JointCacheFromVoiceSnapshotMatchesReferenceFrameByFrame) {
    const auto condStep = tinypockettts::load(pack(), "cond_step");
    const auto condPrefill = tinypockettts::load(pack(), "cond_prefill");
    const auto flowLM = tinypockettts::load(pack(), "flowlm_step");
    using Kind = PocketTtsLayerKeys::ModelKind;
    // The trailing 2 is the layer count of the tiny graphs; discovery reads output names from each
    // model rather than assuming them.
    const auto condKeys = PocketTtsLayerKeys::discover(*condStep, Kind::conditioner, 2, "cond_step");
    const auto prefillKeys = PocketTtsLayerKeys::discover(*condPrefill, Kind::conditioner, 2, "cond_prefill");
    const auto flowKeys = PocketTtsLayerKeys::discover(*flowLM, Kind::flowLM, 2, "flowlm_step");
    // The graphs name their outputs so that plain name order would swap the layers.
    EXPECT_EQ(flowKeys.cacheKeys, (std::vector<std::string>{"new_cache_2_v", "new_cache_11_v"}));
    EXPECT_EQ(flowKeys.positionKeys, (std::vector<std::string>{"var_7", "var_12"}));
    EXPECT_EQ(flowKeys.transformerOut, "linear_33");
    EXPECT_EQ(flowKeys.eosLogit, "logit_eos");

    // The voice comes from the stored snapshot, so no prompt rows are sent. Seed 42 and
    // temperature 0.7 must match the local RNG and the `flowDecode` call below.
    const auto expected = reference({{"layout", "joint"}, {"voice", "snapshot"}, {"prompt_rows", 0}, {"text_ids", textIds()},
                                     {"frames", 20}, {"seed", 42}, {"temperature", 0.7}});
    ASSERT_TRUE(expected.contains("latents"));
    const auto voice = PocketTtsConstantsLoader::loadVoice("alba", pack());
    // The batched text prefill and the row-by-row conditioning must land on the same position and
    // produce the same 20 frames.
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "batched text prefill" : "one conditioning step per row");
        // The `fast` flag chooses between the `cond_prefill` graph with its keys and repeated
        // `cond_step` calls.
        auto state = PocketTtsSynthesizer::prefillKVCache(voice, PocketTtsSynthesizer::embedTokens(textIds(), constants_),
                                                          constants_.bosBeforeVoice, *condStep, condKeys, condPrefill.get(),
                                                          &prefillKeys, fast);
        ASSERT_EQ(PocketTtsSynthesizer::kvCachePosition(state), expected["position"].get<std::int64_t>());
        const auto bos = PocketTtsSynthesizer::createBosEmbedding(constants_.bosEmbedding);
        auto mimiState = PocketTtsSynthesizer::loadMimiInitialState(pack(), mimiKeys_);
        // Reseeded on every pass, so each pass draws the same noise sequence the reference used.
        SeededRNG rng(42);
        // The first frame is fed a NaN sequence; every later frame is fed the previous frame's
        // latent, built at the bottom of the loop.
        auto sequence = PocketTtsSynthesizer::createNaNSequence();
        for (int frame = 0; frame < 20; ++frame) {
            // Each step writes one position into the cache `state` carries, which is why the
            // position grows by exactly 20 over the loop.
            const auto step = PocketTtsSynthesizer::runFlowLMStep(sequence, bos, state, *flowLM, flowKeys);
            EXPECT_NEAR(step.eosLogit, expected["eos"][frame].get<double>(), 1e-4) << "frame " << frame;
            // Consumes noise from `rng`, so the frames must be decoded in order for frame N to see
            // the reference's Nth draw.
            const auto latent = PocketTtsSynthesizer::flowDecode(*step.transformerOut, 0.7f, *flowDecoder_, rng);
            expectFrame(latent, expected["latents"][frame], "latent", frame);
            const auto audio = PocketTtsSynthesizer::runMimiDecoder(latent, mimiState, *mimi_, mimiKeys_);
            expectFrame(audio, expected["audio"][frame], "audio", frame);
            sequence = PocketTtsSynthesizer::createSequenceFromLatent(latent);
        }
        EXPECT_EQ(PocketTtsSynthesizer::kvCachePosition(state), expected["position"].get<std::int64_t>() + 20);
    }
}

TEST_F(PocketTtsGenerationTest, SplitCacheFromVoicePromptMatchesReferenceAndTheStateEngineMatchesIt) {
    const auto condPrefill = tinypockettts::load(pack(), "cond_prefill_ane");
    const auto flowLM = tinypockettts::load(pack(), "flowlm_step_ane");
    using Kind = PocketTtsLayerKeys::ModelKind;
    // The split-layout graphs have fixed output names, so the keys are built from the layer count
    // instead of discovered.
    const auto condKeys = PocketTtsLayerKeys::aneKeys(2, Kind::conditioner);
    const auto flowKeys = PocketTtsLayerKeys::aneKeys(2, Kind::flowLM);
    const auto prompt = tinypockettts::readFloats(graphs_ / "pack" / "prompt.bin");
    PocketTtsVoiceData voice;
    voice.promptLength = 3;
    // Takes the first three prompt rows of 1024 floats each, matching `prompt_rows` 3 in the
    // request.
    voice.audioPrompt.assign(prompt.begin(), prompt.begin() + 3 * 1024);
    const auto expected = reference({{"layout", "split"}, {"voice", "prompt"}, {"prompt_rows", 3}, {"text_ids", textIds()},
                                     {"frames", 20}, {"seed", 7}, {"temperature", 0.5}});
    ASSERT_TRUE(expected.contains("latents"));
    const auto text = PocketTtsSynthesizer::embedTokens(textIds(), constants_);

    // The stateless path: explicit half-precision caches fed back frame by frame.
    auto state = PocketTtsSynthesizer::emptyKVCacheState(2, true);
    // The same prefill graph and keys serve as both the step model and the batched model here.
    PocketTtsSynthesizer::prefillKVCacheVoice(state, voice, constants_.bosBeforeVoice, *condPrefill, condKeys, condPrefill.get(),
                                              &condKeys, true);
    // Four positions: the one `bosBeforeVoice` row plus the three prompt rows. The state-engine
    // prefill below uses the same count.
    EXPECT_EQ(PocketTtsSynthesizer::kvCachePosition(state), 4);
    PocketTtsSynthesizer::prefillKVCacheText(state, text, *condPrefill, condKeys, condPrefill.get(), &condKeys, true);
    ASSERT_EQ(PocketTtsSynthesizer::kvCachePosition(state), expected["position"].get<std::int64_t>());
    ASSERT_EQ(state.caches[0]->dataType(), platform::MLMultiArrayDataType::float16);

    // A clone keeps the half-precision bytes and is stepped without touching its source.
    auto clone = PocketTtsSynthesizer::cloneKVCacheState(state);
    ASSERT_EQ(clone.caches[1]->dataType(), platform::MLMultiArrayDataType::float16);
    // Compares 512 * 1024 half-precision elements at two bytes each, so the clone must copy the
    // raw bytes rather than round-trip them through floats.
    ASSERT_EQ(std::memcmp(clone.vCaches->at(1)->dataPointer(), state.vCaches->at(1)->dataPointer(), 512 * 1024 * 2), 0);
    const std::vector<float> keysBefore = state.caches[0]->floatValues();
    // No BOS embedding is passed in this layout. Stepping the clone must advance only the clone:
    // its position and keys change while the source's stay as captured.
    PocketTtsSynthesizer::runFlowLMStep(PocketTtsSynthesizer::createNaNSequence(), nullptr, clone, *flowLM, flowKeys);
    EXPECT_EQ(PocketTtsSynthesizer::kvCachePosition(clone), PocketTtsSynthesizer::kvCachePosition(state) + 1);
    EXPECT_EQ(state.caches[0]->floatValues(), keysBefore);
    EXPECT_NE(clone.caches[0]->floatValues(), keysBefore);

    // Kept so the state engine can be checked against the stateless path at the tighter 1e-5
    // tolerance, instead of only against the reference.
    std::vector<std::vector<float>> statelessLatents;
    std::vector<float> statelessEos;
    {
        auto mimiState = PocketTtsSynthesizer::loadMimiInitialState(pack(), mimiKeys_);
        SeededRNG rng(7);
        auto sequence = PocketTtsSynthesizer::createNaNSequence();
        for (int frame = 0; frame < 20; ++frame) {
            const auto step = PocketTtsSynthesizer::runFlowLMStep(sequence, nullptr, state, *flowLM, flowKeys);
            EXPECT_NEAR(step.eosLogit, expected["eos"][frame].get<double>(), 1e-4) << "frame " << frame;
            const auto latent = PocketTtsSynthesizer::flowDecode(*step.transformerOut, 0.5f, *flowDecoder_, rng);
            expectFrame(latent, expected["latents"][frame], "latent", frame);
            expectFrame(PocketTtsSynthesizer::runMimiDecoder(latent, mimiState, *mimi_, mimiKeys_), expected["audio"][frame], "audio", frame);
            statelessLatents.push_back(latent);
            statelessEos.push_back(step.eosLogit);
            sequence = PocketTtsSynthesizer::createSequenceFromLatent(latent);
        }
    }

    // The state placement: the cache lives in the model's half-precision state.
    PocketTtsStateModels models{tinypockettts::load(pack(), "pocket_state", "prefill"), tinypockettts::load(pack(), "pocket_state", "generate")};
    // Two layers, matching the tiny graphs.
    PocketTtsStateEngine engine(models, 2);
    // Clears the model's state so the voice prefill starts from an empty cache, as the stateless
    // path did.
    engine.resetToZero();
    std::vector<float> voiceRows = *constants_.bosBeforeVoice;
    voiceRows.insert(voiceRows.end(), voice.audioPrompt.begin(), voice.audioPrompt.end());
    // Four rows, as in the stateless voice prefill: the BOS row followed by the three prompt rows.
    engine.prefill(voiceRows, 4);
    const auto voiceSnapshot = engine.captureSnapshot();
    EXPECT_EQ(voiceSnapshot.position, 4.0f);
    std::vector<float> textRows;
    // The engine takes one flat buffer, so the embedded text rows are concatenated row after row.
    for (const auto& row : text) textRows.insert(textRows.end(), row.begin(), row.end());
    // Both passes restore the same voice snapshot. The second pass must therefore repeat the
    // first, which shows that `reset` discards the text and frames of the previous chunk.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first chunk" : "second chunk from the restored voice");
        engine.reset(voiceSnapshot);
        engine.prefill(textRows, static_cast<std::int64_t>(text.size()));
        ASSERT_EQ(engine.position(), expected["position"].get<float>());
        SeededRNG rng(7);
        // The same 32-wide NaN input the stateless path started from.
        std::vector<float> sequence(32, std::nanf(""));
        for (int frame = 0; frame < 20; ++frame) {
            std::vector<float> noise(32);
            // The engine takes its noise explicitly. For its frames to match the stateless ones,
            // these draws with seed 7 and scale 0.5 must equal the draws `flowDecode` made.
            rng.fillGaussian(noise.data(), noise.size(), 0.5f);
            const auto result = engine.generateFrame(sequence, noise);
            const std::vector<float> latent(result.latent.begin(), result.latent.end());
            std::vector<double> stateless(statelessLatents[static_cast<std::size_t>(frame)].begin(),
                                          statelessLatents[static_cast<std::size_t>(frame)].end());
            EXPECT_LE(tinypockettts::relativeDeviation(latent, stateless), 1e-5) << "frame " << frame;
            EXPECT_NEAR(result.eosLogit, statelessEos[static_cast<std::size_t>(frame)], 1e-5) << "frame " << frame;
            // Feeds the latent back as the next input, as the stateless loop does with
            // `createSequenceFromLatent`.
            sequence = latent;
        }
    }

    // The half-precision snapshot round-trips through a fresh engine's state bit for bit.
    PocketTtsStateEngine other(models, 2);
    other.reset(voiceSnapshot);
    const auto again = other.captureSnapshot();
    EXPECT_EQ(again.kBuffers, voiceSnapshot.kBuffers);
    EXPECT_EQ(again.vBuffers, voiceSnapshot.vBuffers);
    EXPECT_EQ(again.position, voiceSnapshot.position);
}

TEST_F(PocketTtsGenerationTest, StoredVoiceSnapshotEntersTheStateAsHalfPrecision) {
    const auto voice = PocketTtsConstantsLoader::loadVoice("alba", pack());
    // Converts the stored float snapshot of two layers into half-precision buffers. The voice's
    // snapshot holds 10 positions.
    const auto snapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, 2);
    EXPECT_EQ(snapshot.position, 10.0f);
    PocketTtsStateModels models{tinypockettts::load(pack(), "pocket_state", "prefill"), tinypockettts::load(pack(), "pocket_state", "generate")};
    PocketTtsStateEngine engine(models, 2);
    engine.reset(snapshot);
    const auto captured = engine.captureSnapshot();
    ASSERT_EQ(captured.kBuffers.size(), 2u);
    // Keys of position p of layer 1 sit at p * 1024 of the key state; values at the same place of the value state.
    const auto& cache = voice.cacheSnapshot->layers[1].cache;
    // Index 9 * 1024 + 77 = 9293 is channel 77 of position 9, the last stored position. Its value
    // sits at 10 * 1024 + 9293 = 19533 in the stored layer, because that layer stores ten key rows
    // followed by ten value rows.
    for (const std::size_t index : {std::size_t{0}, std::size_t{1023}, std::size_t{9 * 1024 + 77}}) {
        // The expected value goes through `fromFloat` and back, so the state must hold the
        // half-precision rounding of the stored float exactly.
        EXPECT_EQ(platform::Float16::toFloat(captured.kBuffers[1][index]), platform::Float16::toFloat(platform::Float16::fromFloat(cache[index])));
        EXPECT_EQ(platform::Float16::toFloat(captured.vBuffers[1][index]),
                  platform::Float16::toFloat(platform::Float16::fromFloat(cache[10 * 1024 + index])));
    }
    // Position 10 lies past the snapshot's ten positions, so nothing is written there and it stays
    // zero.
    EXPECT_EQ(captured.kBuffers[0][10 * 1024], 0);
    EXPECT_EQ(captured.position, 10.0f);
}

TEST_F(PocketTtsGenerationTest, MimiInitialStateReadsFilesKeepsZerosForMissingOnesAndRefusesDamagedOnes) {
    const auto tables = tinypockettts::readFloats(pack() / "constants_bin" / "mimi_init_state" / "attn0_cache.bin");
    auto state = PocketTtsSynthesizer::loadMimiInitialState(pack(), mimiKeys_);
    // One tensor for each state the Mimi keys list, whether or not the pack ships a file for it.
    ASSERT_EQ(state.tensors.size(), 4u);
    EXPECT_EQ(state.tensors.at("attn0_cache")->floatValues(), tables);
    // No file exists for this state, so it keeps its zero initialisation of 80 values.
    EXPECT_EQ(state.tensors.at("attn1_cache")->floatValues(), std::vector<float>(80, 0.0f));
    // 1 × 32 × 3 = 96 floats, so a valid file is 384 bytes; one float short gives the 380 bytes
    // used below.
    EXPECT_EQ(state.tensors.at("conv0_prev")->shape(), (platform::MLMultiArray::Shape{1, 32, 3}));

    // One float short: a damaged pack, not a silent restart from zeros.
    const auto file = pack() / "constants_bin" / "mimi_init_state" / "conv0_prev.bin";
    std::filesystem::resize_file(file, 95 * 4);
    try {
        PocketTtsSynthesizer::loadMimiInitialState(pack(), mimiKeys_);
        FAIL() << "a short initial-state file was accepted";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.code(), PocketTTSError::Code::corruptedModel);
        // The message names the path relative to the pack, together with the actual and expected
        // byte counts.
        EXPECT_STREQ(error.what(), "Model constants_bin/mimi_init_state/conv0_prev.bin (380 bytes, expected 384) is corrupted");
    }

    // A value that is not a number, or a file of gigabytes, is a damaged pack too; the size is known before
    // a byte is read.
    auto values = std::vector<float>(96, 0.5f);
    // The value at index 40 of 96 is non-finite, and the message reports that index and the total
    // count.
    values[40] = std::numeric_limits<float>::infinity();
    testsupport::writeFile(file, std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4));
    try {
        PocketTtsSynthesizer::loadMimiInitialState(pack(), mimiKeys_);
        FAIL() << "an infinite initial state was accepted";
    } catch (const PocketTTSError& error) {
        EXPECT_STREQ(error.what(), "Model constants_bin/mimi_init_state/conv0_prev.bin (holds inf at 40 of 96 values) is corrupted");
    }
    // The file is resized to 2^32 bytes. The error comes from the size check before any read, so
    // no buffer of that size is allocated.
    std::filesystem::resize_file(file, std::uintmax_t{1} << 32);
    try {
        PocketTtsSynthesizer::loadMimiInitialState(pack(), mimiKeys_);
        FAIL() << "a huge initial-state file was accepted";
    } catch (const PocketTTSError& error) {
        EXPECT_STREQ(error.what(), "Model constants_bin/mimi_init_state/conv0_prev.bin (4294967296 bytes, expected 384) is corrupted");
    }

    // A state with an empty dimension gets an empty array and no file is looked at.
    PocketTtsMimiKeys keys;
    keys.stateShapes["attn0_offset"] = {1, 0};
    // A zero dimension gives a count of zero, so the loader returns an empty array without opening
    // any file.
    const auto empty = PocketTtsSynthesizer::loadMimiInitialState(pack(), keys);
    EXPECT_EQ(empty.tensors.at("attn0_offset")->count(), 0);
}

}  // namespace
