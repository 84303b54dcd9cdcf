// The small family's engine on the tiny three-function state model (16-position cache, F = 4): prefill
// windows against the NumPy reference of the cache, the cache's end, snapshots, voice conversion and
// padding; and on scripted models what the ONNX graphs cannot show: the windows' exact contents and the
// float32 decoder's checks at construction.
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallEngine.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTtsSmall.hpp"
#include "Murmel/SentencePieceModels.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Support/FileContents.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using SmallType = platform::MLMultiArrayDataType;
using SmallEngine = PocketTtsSmallEngine;

namespace {

namespace fs = std::filesystem;

class PocketTtsSmallEngineTest : public ::testing::Test {
protected:
    // Graphs must exist before the pack is written, and the constants are loaded only after
    // `writePack`, because `PocketTtsSmallConstants::load` reads them from the pack. A skip here
    // skips the test body, so every test below can assume the pack and `constants_` exist.
    void SetUp() override {
        std::string whyNot;
        const auto graphs = tinysmall::generated(whyNot);
        if (!graphs) GTEST_SKIP() << whyNot;
        const auto models = sptest::trainedModels(whyNot);
        if (!models) GTEST_SKIP() << whyNot;
        graphs_ = *graphs;
        // The 16 is the pack's KV cache length that the tests below count against: 16 positions ×
        // 2 heads × 2 gives the 64 half-precision words of each layer's buffer.
        tinysmall::writePack(graphs_, 16, pack(), *models / "plain.model");
        constants_ = std::make_shared<const PocketTtsSmallConstants>(PocketTtsSmallConstants::load(pack()));
    }

    // Tests that edit or delete descriptors and model folders do so here, inside this fixture's
    // own temporary directory.
    fs::path pack() const { return directory_.path() / "pack"; }

    // Engines run on the CPU only, and the default precision is the fused fp16 step. Tests that
    // need the float32 decoder path pass `fp32` explicitly.
    PocketTtsSmallModels models(PocketTtsSmallMimiPrecision precision = PocketTtsSmallMimiPrecision::fp16Fused) const {
        return PocketTtsSmallModels(pack(), platform::MLComputeUnits::cpuOnly, precision);
    }

    // Builds `count` conditioning rows of 8 floats, the d_model of the tiny pack. The values cycle
    // every 37 entries: with base 0.5, entry 0 is 0.3, entry 36 is 0.66 and entry 37 is 0.3 again.
    // This keeps rows distinct but deterministic.
    static std::vector<float> rows(std::int64_t count, float base) {
        std::vector<float> values(static_cast<std::size_t>(count * 8));
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = base + 0.01f * static_cast<float>(i % 37) - 0.2f;
        return values;
    }

    // Snapshots hold raw half-precision words. These are widened to floats so they can be compared
    // with the reference and with literal values.
    static std::vector<float> floatsOf(const std::vector<std::uint16_t>& words) {
        std::vector<float> values(words.size());
        platform::Float16::toFloats(words.data(), values.data(), words.size());
        return values;
    }

    // `graphs_` is handed to the reference script. `constants_` is shared by every engine built
    // from the unmodified pack.
    testsupport::TemporaryDirectory directory_;
    fs::path graphs_;
    std::shared_ptr<const PocketTtsSmallConstants> constants_;
};

TEST_F(PocketTtsSmallEngineTest, PrefillWindowsFillTheCacheAsTheReferenceDoes) {
    // The tap watches only models loaded after it.
    testsupport::PredictionTap tap;
    SmallEngine engine(models(), constants_);
    // 16 cache positions × 2 heads × 2 = 64 elements per layer buffer.
    EXPECT_EQ(engine.kvBufferElementCount(), 16 * 2 * 2);
    // The row count, not the vector size, decides what is prefilled: four rows of data with a
    // count of 0 make no model call and leave the position at 0.
    engine.prefill(rows(4, 0.5f), 0);
    EXPECT_EQ(tap.predictions(), 0);
    EXPECT_EQ(engine.position(), 0.0f);

    // 2 x 3 + 1 rows: three windows, the last of one row.
    const auto seven = rows(7, 0.3f);
    // Windows hold 3 rows, so 7 rows go in as 3 + 3 + 1: three predictions, ending at position 7.
    engine.prefill(seven, 7);
    EXPECT_EQ(tap.predictions(), 3);
    EXPECT_EQ(engine.position(), 7.0f);

    nlohmann::json list = nlohmann::json::array();
    // Row r is floats r*8 through r*8+7 of `seven`, handed to the reference as a list of seven
    // 8-float rows.
    for (int r = 0; r < 7; ++r) list.push_back(std::vector<float>(seven.begin() + r * 8, seven.begin() + (r + 1) * 8));
    const auto expected = tinysmall::reference("prefill", graphs_, directory_.path(), {{"kv", 16}, {"rows", list}});
    ASSERT_TRUE(expected);
    const auto snapshot = engine.captureSnapshot();
    ASSERT_EQ(snapshot.kBuffers.size(), 2u);
    EXPECT_EQ(snapshot.position, 7.0f);
    for (int l = 0; l < 2; ++l) {
        const auto keys = floatsOf(snapshot.kBuffers[l]);
        const auto values = floatsOf(snapshot.vBuffers[l]);
        // The reference returns each layer's cache as a flat list of doubles, in the same order as
        // the snapshot's buffers.
        const auto refK = (*expected)["k"][l].get<std::vector<double>>();
        const auto refV = (*expected)["v"][l].get<std::vector<double>>();
        ASSERT_EQ(keys.size(), refK.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Both sides round to half precision; one unit of it at most where float32 sums differ.
            EXPECT_NEAR(keys[i], refK[i], 2e-3 * std::max(1.0, std::abs(refK[i]))) << "layer " << l << " key " << i;
            // The tolerance is relative above magnitude 1: a reference value of 3.0 allows 6e-3,
            // and anything at or below 1 allows 2e-3.
            EXPECT_NEAR(values[i], refV[i], 2e-3 * std::max(1.0, std::abs(refV[i]))) << "layer " << l << " value " << i;
        }
    }

    // Exactly filling the cache works; one row more fails before any call, naming position and rows.
    engine.prefill(rows(9, 0.1f), 9);
    // 7 earlier rows plus 9 fill the 16 slots exactly, so this call must succeed.
    EXPECT_EQ(engine.position(), 16.0f);
    // The tap is cleared so that the zero count below shows the refused prefill made no model
    // call.
    tap.reset();
    try {
        engine.prefill(rows(1, 0.1f), 1);
        ADD_FAILURE() << "a row past the cache was prefilled";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.message(), "PocketTTS small: conditioning (16 + 1) exceeds the 16-slot KV cache");
    }
    EXPECT_EQ(tap.predictions(), 0);
}

TEST_F(PocketTtsSmallEngineTest, ConditioningShorterThanItsRowsIsRefusedBeforeAnyCall) {
    testsupport::PredictionTap tap;
    SmallEngine engine(models(), constants_);
    // Zero floats, and 31 floats (one short of 4 rows × 8), are both refused for a count of 4.
    for (const std::size_t floats : {std::size_t{0}, std::size_t{8 * 4 - 1}}) {
        try {
            engine.prefill(std::vector<float>(floats, 1.0f), 4);
            ADD_FAILURE() << floats << " floats were taken for 4 rows";
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.message(), "PocketTTS small: conditioning holds " + std::to_string(floats) + " floats, expected 4 rows of 8");
        }
    }
    EXPECT_EQ(tap.predictions(), 0);
    // A refusal leaves the position untouched.
    EXPECT_EQ(engine.position(), 0.0f);
}

TEST_F(PocketTtsSmallEngineTest, FramesStopAtTheEndOfTheCache) {
    // Each precision gets its own tap and engine, so predictions and frame counts do not leak
    // between loop passes.
    for (const auto precision : PocketTtsSmallCatalog::allPrecisions) {
        SCOPED_TRACE(PocketTtsSmallCatalog::rawValue(precision));
        testsupport::PredictionTap tap;
        SmallEngine engine(models(precision), constants_);
        // 15 rows leave exactly one free slot, so one frame fits and moves the position to 16.
        engine.prefill(rows(15, 0.2f), 15);
        const auto frame = engine.generateDecodeFrame(constants_->bosEmbedding, std::vector<float>(4, 0.5f));
        EXPECT_EQ(frame.latent.size(), 4u);
        // One frame yields 4 latent values and 16 audio samples, the frame size the pack's model
        // declares.
        EXPECT_EQ(frame.audio.size(), 16u);
        EXPECT_TRUE(std::isfinite(frame.eosScore));
        EXPECT_EQ(engine.position(), 16.0f);
        EXPECT_EQ(engine.mimiFrame(), 1);
        // From here the count must stay at zero: the exhausted cache is detected before any model
        // runs.
        tap.reset();
        try {
            engine.generateDecodeFrame(frame.latent, std::vector<float>(4));
            ADD_FAILURE() << "a frame past the cache was made";
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.message(), "PocketTTS small: KV cache exhausted at position 16");
        }
        EXPECT_EQ(tap.predictions(), 0);
        // A refused frame does not advance the Mimi frame counter.
        EXPECT_EQ(engine.mimiFrame(), 1);
    }
}

// Sequence and noise inputs are fitted to 4 values: shorter ones are padded with zeros and longer
// ones are cut. The padded or cut result must equal the full inputs exactly.
TEST_F(PocketTtsSmallEngineTest, SequenceAndNoiseArePaddedWithZerosOrCut) {
    struct Case {
        std::vector<float> sequence, noise;
    };
    const std::vector<float> fullSequence = {0.4f, -0.3f, 0.0f, 0.0f};
    const std::vector<float> fullNoise = {1.0f, 0.5f, -0.25f, 0.0f};
    // In the first case, 2 sequence values padded give {0.4, -0.3, 0, 0}, and 3 noise values
    // padded give fullNoise, whose last entry is 0. In the second case, 6 and 5 values cut to
    // their first 4 give the same.
    const std::vector<Case> cases = {{{0.4f, -0.3f}, {1.0f, 0.5f, -0.25f}},
                                     {{0.4f, -0.3f, 0.0f, 0.0f, 9.0f, 9.0f}, {1.0f, 0.5f, -0.25f, 0.0f, 7.0f}}};
    SmallEngine reference(models(), constants_);
    reference.prefill(rows(3, 0.2f), 3);
    const auto expected = reference.generateDecodeFrame(fullSequence, fullNoise);
    for (const auto& item : cases) {
        // Each case uses a fresh engine with the same prefill, so the cache matches the
        // reference's. That is why the floats can be compared with exact equality.
        SmallEngine engine(models(), constants_);
        engine.prefill(rows(3, 0.2f), 3);
        const auto frame = engine.generateDecodeFrame(item.sequence, item.noise);
        EXPECT_EQ(frame.latent, expected.latent);
        EXPECT_EQ(frame.audio, expected.audio);
        EXPECT_EQ(frame.eosScore, expected.eosScore);
    }
}

TEST_F(PocketTtsSmallEngineTest, SnapshotsRoundTripAndAnUtteranceKeepsTheCache) {
    SmallEngine engine(models(), constants_);
    engine.prefill(rows(4, 0.7f), 4);
    const auto before = engine.captureSnapshot();
    // One frame writes slot 4 of the cache and moves the position to 5.
    engine.generateDecodeFrame(constants_->bosEmbedding, std::vector<float>(4, 0.1f));
    // `beginUtterance` restarts the Mimi frame count at 0 but keeps the position and the cache.
    engine.beginUtterance();
    EXPECT_EQ(engine.mimiFrame(), 0);
    EXPECT_EQ(engine.position(), 5.0f);
    const auto afterFrame = engine.captureSnapshot();
    // A second `beginUtterance` in a row must change nothing in the cache.
    engine.beginUtterance();
    const auto again = engine.captureSnapshot();
    EXPECT_EQ(again.kBuffers, afterFrame.kBuffers);
    EXPECT_EQ(again.vBuffers, afterFrame.vBuffers);
    EXPECT_EQ(again.position, afterFrame.position);
    // The frame wrote into the key buffers, so they now differ from the snapshot taken after
    // prefill.
    EXPECT_NE(afterFrame.kBuffers, before.kBuffers);

    // Restoring a snapshot brings back both the buffers and the position 4 it was taken at.
    engine.reset(before);
    const auto restored = engine.captureSnapshot();
    EXPECT_EQ(restored.kBuffers, before.kBuffers);
    EXPECT_EQ(restored.vBuffers, before.vBuffers);
    EXPECT_EQ(engine.position(), 4.0f);

    // The same frame from the same cache and Mimi start, on another engine restored from the snapshot.
    engine.beginUtterance();
    const auto first = engine.generateDecodeFrame(constants_->bosEmbedding, std::vector<float>(4, 0.3f));
    // A fresh engine restored from the same snapshot must produce the same frame. This shows the
    // result depends only on the restored cache and a fresh Mimi start, not on the earlier frame.
    SmallEngine other(models(), constants_);
    other.reset(before);
    const auto second = other.generateDecodeFrame(constants_->bosEmbedding, std::vector<float>(4, 0.3f));
    EXPECT_EQ(first.latent, second.latent);
    EXPECT_EQ(first.audio, second.audio);

    // `resetToZero` sets the position to 0 and every key buffer to 64 zero words.
    engine.resetToZero();
    const auto zero = engine.captureSnapshot();
    EXPECT_EQ(zero.position, 0.0f);
    for (const auto& buffer : zero.kBuffers) EXPECT_EQ(buffer, std::vector<std::uint16_t>(64, 0));

    // A snapshot short of layers is refused before anything is written.
    auto shortSnapshot = before;
    // Dropping one value layer leaves 2 key layers but only 1 value layer.
    shortSnapshot.vBuffers.pop_back();
    EXPECT_THROW(engine.reset(shortSnapshot), PocketTTSError);
    // The engine is still at 0 from `resetToZero`, so the refused snapshot wrote nothing that
    // moved it.
    EXPECT_EQ(engine.position(), 0.0f);
    // A buffer of the wrong size stops the writes with the position unchanged.
    auto wrongSize = before;
    // The second layer's value buffer is one word short: 63 instead of 64.
    wrongSize.vBuffers[1].pop_back();
    try {
        engine.reset(wrongSize);
        ADD_FAILURE() << "a short buffer was written";
    } catch (const SmallEngine::EngineError& error) {
        // This failure has its own engine error code, and its message names the offending state
        // 'v_cache1'.
        EXPECT_EQ(error.code(), SmallEngine::EngineError::Code::stateBufferMismatch);
        EXPECT_STREQ(error.what(), "PocketTTS small: state buffer 'v_cache1' has 64 elements, expected 63");
    }
    EXPECT_EQ(engine.position(), 0.0f);
}

TEST_F(PocketTtsSmallEngineTest, VoicesBecomeHalfPrecisionPrefixesOfTheCache) {
    SmallEngine engine(models(), constants_);
    // Each voice layer holds `length` × 4 floats, 4 being 2 heads × 2 values per cache position.
    // Keys are all 0.5 and values all -1.25, so any padding shows up as zeros.
    const auto voiceOf = [](std::int64_t length, std::size_t kLayers, std::size_t vLayers) {
        PocketTtsSmallVoice voice;
        voice.name = "v";
        voice.promptLength = length;
        const auto values = static_cast<std::size_t>(length * 4);
        for (std::size_t i = 0; i < kLayers; ++i) voice.kLayers.push_back(std::vector<float>(values, 0.5f));
        for (std::size_t i = 0; i < vLayers; ++i) voice.vLayers.push_back(std::vector<float>(values, -1.25f));
        return voice;
    };
    // A voice of the full 16 positions fills every slot: position 16, and each key buffer is 64
    // copies of half-precision 0.5.
    const auto full = engine.fp16Snapshot(voiceOf(16, 2, 2));
    EXPECT_EQ(full.position, 16.0f);
    EXPECT_EQ(full.kBuffers[1], std::vector<std::uint16_t>(64, platform::Float16::fromFloat(0.5f)));
    const auto three = engine.fp16Snapshot(voiceOf(3, 2, 2));
    ASSERT_EQ(three.vBuffers.size(), 2u);
    const auto values = floatsOf(three.vBuffers[0]);
    // A 3-position voice fills the first 3 × 4 = 12 words of each buffer with its values, and the
    // remaining 52 are zero.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], i < 12 ? -1.25f : 0.0f) << i;

    struct Refusal {
        PocketTtsSmallVoice voice;
        std::string message;
    };
    // The refusals are, in order: a prompt one position past the 16-slot cache, too few key
    // layers, and too few value layers. Each message is checked word for word.
    const std::vector<Refusal> refusals = {
        {voiceOf(17, 2, 2), "voice v prompt length 17 exceeds the KV cache"},
        {voiceOf(3, 1, 2), "voice v has 1 layers, model has 2"},
        {voiceOf(3, 2, 1), "voice v has 1 value layers, model has 2"},
    };
    for (const auto& refusal : refusals) {
        try {
            engine.fp16Snapshot(refusal.voice);
            ADD_FAILURE() << refusal.message;
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.message(), refusal.message);
        }
    }
}

TEST_F(PocketTtsSmallEngineTest, ModelSetsLoadPerPrecisionAndNameWhatIsMissing) {
    const auto fused = models(PocketTtsSmallMimiPrecision::fp16Fused);
    // The fused precision loads only the combined `generate_decode` step, which also serves as the
    // state source. It loads no separate `generate` or decoder.
    EXPECT_TRUE(fused.generateDecode && !fused.generate && !fused.mimiDecoder && fused.stateSource == fused.generateDecode);
    const auto single = models(PocketTtsSmallMimiPrecision::fp32);
    // The fp32 precision loads `generate` plus a separate Mimi decoder, and state comes from
    // `generate`. The decoder gets the CPU-only compute units requested in `models()`.
    EXPECT_TRUE(single.generate && single.mimiDecoder && !single.generateDecode && single.stateSource == single.generate);
    EXPECT_EQ(single.mimiDecoder->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);

    // Without the decoder folder, the fused precision still loads, but fp32 fails. The message
    // names the folder, the pack path and the precision to switch to.
    fs::remove_all(pack() / "mimi_decoder.mlmodelc");
    EXPECT_NO_THROW(models(PocketTtsSmallMimiPrecision::fp16Fused));
    try {
        models(PocketTtsSmallMimiPrecision::fp32);
        ADD_FAILURE() << "fp32 loaded without its decoder";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.message(), "mimi_decoder.mlmodelc missing in " + pack().string() +
                                       " (needed for mimiPrecision .fp32; re-download the pack or use .fp16Fused)");
    }
    // Without the state model, even the fused precision fails, with the `modelNotFound` code.
    fs::remove_all(pack() / "pocket_state.mlmodelc");
    try {
        models(PocketTtsSmallMimiPrecision::fp16Fused);
        ADD_FAILURE() << "loaded without the state model";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.code(), PocketTTSError::Code::modelNotFound);
        EXPECT_EQ(std::string(error.what()), "Model pocket_state.mlmodelc missing in " + pack().string() + " not found");
    }

    // Each precision needs its per-frame models.
    auto noDecode = fused;
    // The model set is copied and its step cleared, so the check under test is the engine's own at
    // construction, not the loader's.
    noDecode.generateDecode.reset();
    try {
        SmallEngine engine(noDecode, constants_);
        ADD_FAILURE();
    } catch (const SmallEngine::EngineError& error) {
        EXPECT_STREQ(error.what(), "PocketTTS small: the per-frame models for mimiPrecision .fp16Fused are not loaded");
    }
    auto noMimi = single;
    noMimi.mimiDecoder.reset();
    try {
        SmallEngine engine(noMimi, constants_);
        ADD_FAILURE();
    } catch (const SmallEngine::EngineError& error) {
        EXPECT_STREQ(error.what(), "PocketTTS small: the per-frame models for mimiPrecision .fp32 are not loaded");
    }
}

TEST_F(PocketTtsSmallEngineTest, DescriptorSizesBeyondWhatTheModelsDeclareAreRefusedBeforeAnyBufferIsMade) {
    // Each descriptor size, far beyond the pack's compiled models (a kv_cache_len of 20,000,000 made 5 GB of
    // cache buffers before the first write found them not to match): refused at the engine's construction,
    // naming the size and the model's own.
    struct Case {
        // `file` and `key` pick the descriptor entry to overwrite, `value` is what replaces it,
        // and `message` is the exact refusal expected.
        const char* file;
        const char* key;
        nlohmann::json value;
        std::string message;
    };
    // Worked sizes: 20,000,000 × 2 × 2 = 80,000,000 against 64; 2^40 × 8 = 8,796,093,022,208
    // against 24 (3 rows × 8); 1 × 2^20 × 2^20 = 2^40 against 6. An undeclared state name is
    // refused too.
    const Case cases[] = {
        {"pocket_state.json", "kv_cache_len", 20000000,
         "PocketTTS small: kv_cache_len 20000000 x 2 heads x 2 gives 80000000 values, but the model's state 'k_cache0' holds 64"},
        {"pocket_state.json", "cond_prefill_t_max", std::int64_t{1} << 40,
         "PocketTTS small: cond_prefill_t_max 1099511627776 x d_model 8 gives 8796093022208 values, but the model's input "
         "'conditioning' holds 24"},
        {"arch.json", "frame_size", 1 << 30, "PocketTTS small: frame_size gives 1073741824 values, but the model's output 'audio' holds 16"},
        {"pocket_state.json", "mimi_state", {{"mimi_hist", {1, 1 << 20, 1 << 20}}},
         "PocketTTS small: mimi_state 'mimi_hist' gives 1099511627776 values, but the model's state 'mimi_hist' holds 6"},
        {"pocket_state.json", "mimi_state", {{"other_buffer", {4}}},
         "PocketTTS small: mimi_state 'other_buffer' gives 4 values, but the model's state 'other_buffer' is not declared"},
        {"pocket_state.json", "mimi_conv_io", {{"conv_a", {1, 1 << 30}}, {"conv_b", {1, 3}}},
         "PocketTTS small: mimi_conv_io 'conv_a' gives 1073741824 values, but the model's input 'conv_a' holds 8"},
    };
    // Both descriptors are read once, so each case starts from the untouched files, whichever one
    // the previous case edited.
    const auto originalArch = testsupport::readFile(pack() / "arch.json");
    const auto originalState = testsupport::readFile(pack() / "pocket_state.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.key);
        auto descriptor = nlohmann::json::parse(std::string(c.file) == "arch.json" ? originalArch : originalState);
        descriptor[c.key] = c.value;
        testsupport::writeFile(pack() / c.file, descriptor.dump());
        // Constants are reloaded from the edited pack. The fixture's `constants_` still hold the
        // original values.
        const auto constants = std::make_shared<const PocketTtsSmallConstants>(PocketTtsSmallConstants::load(pack()));
        try {
            SmallEngine engine(models(), constants);
            ADD_FAILURE() << "the engine was made";
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        // Both files are restored after every case, so a case never sees an earlier case's edit.
        testsupport::writeFile(pack() / "arch.json", originalArch);
        testsupport::writeFile(pack() / "pocket_state.json", originalState);
    }
    // With the pack restored, an engine builds again from the original constants.
    EXPECT_NO_THROW(SmallEngine(models(), constants_));
}

// Scripted stand-ins where the exact inputs matter.
class PocketTtsSmallScriptedTest : public PocketTtsSmallEngineTest {
protected:
    // A float32 Mimi decoder declaring `latent`, `phase` and `audio` sizes and one convolution state.
    std::shared_ptr<const platform::MLModel> decoder(std::int64_t latent, std::int64_t phase, std::int64_t audio, bool withConvOut,
                                                     bool latentIsArray = true) {
        // The decoder declares `latent` (left out when `latentIsArray` is false), `phase`, a
        // 6-element `conv_x` input and `audio`. The `conv_x_out` output is optional. Only these
        // shapes matter, because the script returns an empty dictionary.
        MLModelDescription description;
        if (latentIsArray) description.addInput(MLFeatureDescription::multiArray("latent", {1, latent}, SmallType::float32));
        description.addInput(MLFeatureDescription::multiArray("phase", {1, phase}, SmallType::float32))
            .addInput(MLFeatureDescription::multiArray("conv_x", {1, 2, 3}, SmallType::float32))
            .addOutput(MLFeatureDescription::multiArray("audio", {1, audio}, SmallType::float32));
        if (withConvOut) description.addOutput(MLFeatureDescription::multiArray("conv_x_out", {1, 6}, SmallType::float32));
        auto model = std::make_unique<testsupport::ScriptedModel>(description, [](const platform::MLFeatureProvider&, platform::MLState*) {
            return platform::MLFeatureDictionary{};
        });
        // The running count gives each loaded decoder its own folder name within the directory.
        const auto name = "Mimi" + std::to_string(scripted_.size()) + ".mlmodelc";
        auto loaded = model->load(directory_.path(), name);
        scripted_.push_back(std::move(model));
        return loaded;
    }

    // Holds every `ScriptedModel` made by `decoder` until the fixture ends.
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> scripted_;
};

TEST_F(PocketTtsSmallScriptedTest, TheFloat32DecoderIsCheckedAtConstruction) {
    struct Case {
        std::int64_t latent, phase, audio;
        bool convOut, latentIsArray;
        std::string message;
    };
    // The pack's own sizes are 4 latent values, 8 phase values and 16 audio samples. Each case
    // breaks exactly one of them, or drops `latent` or `conv_x_out`.
    const std::vector<Case> cases = {
        {4, 7, 16, true, true, "PocketTTS small: output 'phase' has 7 elements, expected 8"},
        {5, 8, 16, true, true, "PocketTTS small: output 'latent' has 5 elements, expected 4"},
        {4, 8, 16, true, false, "PocketTTS small: mimi_decoder input 'latent' is not a multi-array"},
        {4, 8, 15, true, true, "PocketTTS small: output 'audio' has 15 elements, expected 16"},
        {4, 8, 16, false, true, "PocketTTS small: mimi_decoder input 'conv_x_out' is not a multi-array"},
    };
    auto set = models(PocketTtsSmallMimiPrecision::fp32);
    for (const auto& item : cases) {
        // Only the decoder is swapped into the fp32 set. Its state and step models stay the
        // pack's, so each refusal comes from the decoder.
        set.mimiDecoder = decoder(item.latent, item.phase, item.audio, item.convOut, item.latentIsArray);
        try {
            SmallEngine engine(set, constants_);
            ADD_FAILURE() << item.message;
        } catch (const SmallEngine::EngineError& error) {
            EXPECT_STREQ(error.what(), item.message.c_str());
        }
    }
    // With correct shapes, the engine takes `conv_x` as its one convolution state, keeping the
    // shape {1, 2, 3} that the decoder declares.
    set.mimiDecoder = decoder(4, 8, 16, true);
    SmallEngine engine(set, constants_);
    EXPECT_EQ(engine.convNames(), std::vector<std::string>{"conv_x"});
    EXPECT_EQ(engine.convSpec().at("conv_x"), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(PocketTtsSmallScriptedTest, PrefillWindowsCarryTheirRowsThenZeros) {
    std::vector<float> validLengths, positions;
    std::vector<std::vector<float>> windows;
    // Adds `k_cache0`, `v_cache0`, `k_cache1` and `v_cache1`, each {1, 16, 2, 2} in half
    // precision: the 64-word buffers the engine expects.
    const auto state = [](MLModelDescription description) {
        for (int l = 0; l < 2; ++l) {
            for (const char* kv : {"k_cache", "v_cache"}) {
                description.addState(MLFeatureDescription::state(kv + std::to_string(l), {1, 16, 2, 2}, SmallType::float16));
            }
        }
        return description;
    };
    testsupport::ScriptedModel scripted;
    scripted.addFunction("prefill",
                         state(MLModelDescription{}
                                   .addInput(MLFeatureDescription::multiArray("conditioning", {1, 3, 8}, SmallType::float32))
                                   .addInput(MLFeatureDescription::multiArray("valid_len", {1}, SmallType::float32))
                                   .addInput(MLFeatureDescription::multiArray("position", {1}, SmallType::float32))),
                         [&](const platform::MLFeatureProvider& in, platform::MLState*) {
                             // Each prefill call records its `valid_len`, its `position` and its
                             // whole 24-float window, so the test can check them after the fact.
                             validLengths.push_back(in.featureValue("valid_len")->multiArrayValue()->floatValues()[0]);
                             positions.push_back(in.featureValue("position")->multiArrayValue()->floatValues()[0]);
                             windows.push_back(in.featureValue("conditioning")->multiArrayValue()->floatValues());
                             return platform::MLFeatureDictionary{};
                         });
    // The step declares what the pack's descriptors size its buffers by: the engine checks them first.
    scripted.addFunction("generate_decode",
                         state(MLModelDescription{}
                                   .addInput(MLFeatureDescription::multiArray("sequence", {1, 1, 4}, SmallType::float32))
                                   .addInput(MLFeatureDescription::multiArray("phase", {1, 8}, SmallType::float32))
                                   .addInput(MLFeatureDescription::multiArray("conv_a", {1, 4, 2}, SmallType::float32))
                                   .addInput(MLFeatureDescription::multiArray("conv_b", {1, 3}, SmallType::float32))
                                   .addOutput(MLFeatureDescription::multiArray("audio", {1, 1, 16}, SmallType::float16))
                                   .addState(MLFeatureDescription::state("mimi_hist", {1, 2, 3}, SmallType::float16))),
                         [](const platform::MLFeatureProvider&, platform::MLState*) { return platform::MLFeatureDictionary{}; });
    // Both functions go into one compiled folder, and each `MLModel` below is loaded from it with
    // a different function name.
    const auto folder = scripted.writeCompiled(directory_.path(), "Scripted.mlmodelc");
    // The set is assembled by hand in the fused form, with no `generate` or decoder, and its state
    // source is the step model.
    PocketTtsSmallModels set;
    set.mimiPrecision = PocketTtsSmallMimiPrecision::fp16Fused;
    platform::MLModelConfiguration prefill, step;
    prefill.functionName = "prefill";
    step.functionName = "generate_decode";
    set.prefill = platform::MLModel::load(folder, prefill);
    set.generateDecode = platform::MLModel::load(folder, step);
    set.stateSource = set.generateDecode;
    SmallEngine engine(set, constants_);
    std::vector<float> conditioning(7 * 8);
    // Conditioning value i is i + 1, from 1 to 56, so every float in a window shows which source
    // position it came from.
    for (std::size_t i = 0; i < conditioning.size(); ++i) conditioning[i] = static_cast<float>(i + 1);
    engine.prefill(conditioning, 7);
    // 7 rows in windows of 3 give valid lengths 3, 3 and 1.
    EXPECT_EQ(validLengths, (std::vector<float>{3, 3, 1}));
    // Without "new_position" the position advances by the rows of each window.
    EXPECT_EQ(positions, (std::vector<float>{0, 3, 6}));
    EXPECT_EQ(engine.position(), 7.0f);
    ASSERT_EQ(windows.size(), 3u);
    for (std::size_t w = 0; w < 3; ++w) {
        for (std::size_t i = 0; i < 24; ++i) {
            const std::size_t source = w * 24 + i;
            // Window w, entry i, carries source w*24 + i + 1 while it lies within the window's
            // rows. The third window holds one row, so in window 2 entry 0 is 49 and entries from
            // 8 onward are 0.
            const float expected = (w < 2 || i < 8) ? static_cast<float>(source + 1) : 0.0f;
            EXPECT_EQ(windows[w][i], expected) << "window " << w << " value " << i;
        }
    }
}

}  // namespace
