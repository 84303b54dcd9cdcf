// The state engine on a scripted two-function stateful model: windows, capacity, buffer checks, output
// checks; and the conversions and layout tests it uses.
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsStateEngine.hpp"
#include "Platform/ML/Float16.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using PocketStateType = platform::MLMultiArrayDataType;
using PocketEngine = PocketTtsStateEngine;

namespace {

// Each call to models() compiles a fresh scripted model whose callbacks write into this fixture's
// fields. A test can then read back what the engine sent to prefill and generate, and how often
// generate ran.
class PocketTtsStateEngineTest : public ::testing::Test {
protected:
    // One layer; "generate" declares and answers "latent_final" of `latentType_` and `latentCount_` values
    // and, unless `withEos_` is off, "is_eos".
    PocketTtsStateModels models(PocketStateType stateType = PocketStateType::float16) {
        // Both functions get the same two state tensors of 512 x 16 x 64 = 524288 elements each,
        // in the requested type; the snapshot tests size their buffers against that count.
        auto state = [&](MLModelDescription description) {
            for (const char* name : {"k_cache0", "v_cache0"}) description.addState(MLFeatureDescription::state(name, {1, 512, 16, 64}, stateType));
            return description;
        };
        auto scripted = std::make_unique<testsupport::ScriptedModel>();
        scripted->addFunction("prefill",
                              state(MLModelDescription{}
                                        .addInput(MLFeatureDescription::multiArray("conditioning", {1, 256, 1024}, PocketStateType::float32))
                                        .addInput(MLFeatureDescription::multiArray("valid_len", {1}, PocketStateType::float32))
                                        .addInput(MLFeatureDescription::multiArray("position", {1}, PocketStateType::float32))),
                              [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                                  // Records each window's valid_len, so a test sees how the engine
                                  // split a prefill into windows of at most 256 rows.
                                  validLengths_.push_back(in.featureValue("valid_len")->multiArrayValue()->data<float>()[0]);
                                  return platform::MLFeatureDictionary{};
                              });
        auto generate = MLModelDescription{}
                            .addInput(MLFeatureDescription::multiArray("sequence", {1, 1, 32}, PocketStateType::float32))
                            .addInput(MLFeatureDescription::multiArray("latent_init", {1, 32}, PocketStateType::float32))
                            .addInput(MLFeatureDescription::multiArray("position", {1}, PocketStateType::float32))
                            .addOutput(MLFeatureDescription::multiArray("latent_final", {1, latentCount_}, latentType_));
        // Left out when withEos_ is false, so the engine's check for a missing is_eos output can
        // be reached.
        if (withEos_) generate.addOutput(MLFeatureDescription::multiArray("is_eos", {1, 1, 1}, PocketStateType::float32));
        scripted->addFunction("generate", state(generate),
                              [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                                  ++generated_;
                                  lastNoise_ = in.featureValue("latent_init")->multiArrayValue()->floatValues();
                                  std::vector<double> values;
                                  // The values are 0, 0.25, 0.5 and so on, all exact in half
                                  // precision for the default 32, so float16 and float32 outputs
                                  // compare equal; index 4 reads 1.0.
                                  for (int i = 0; i < latentCount_; ++i) values.push_back(0.25 * i);
                                  platform::MLFeatureDictionary out{{"latent_final", MLMultiArray::make({1, latentCount_}, latentType_, values)}};
                                  if (withEos_) out["is_eos"] = MLMultiArray::make({1, 1, 1}, PocketStateType::float32, {-2.5});
                                  return out;
                              });
        // A distinct folder per call (State0, State1, ...) so several models built in one test do
        // not overwrite each other.
        const auto name = "State" + std::to_string(scripted_.size()) + ".mlmodelc";
        const auto folder = scripted->writeCompiled(directory_.path(), name);
        // Held by the fixture so the scripted object lives as long as the test.
        scripted_.push_back(std::move(scripted));
        platform::MLModelConfiguration prefillFunction, generateFunction;
        prefillFunction.functionName = "prefill";
        generateFunction.functionName = "generate";
        // The same compiled folder is loaded twice, once per function name, and the pair is what
        // the engine receives.
        return {platform::MLModel::load(folder, prefillFunction), platform::MLModel::load(folder, generateFunction)};
    }

    // Fills one layer's K and V buffers with 1.5 and -2.0, so a round trip through the state can
    // be compared value by value.
    static PocketEngine::Fp16Snapshot snapshotOf(std::size_t elements, float position) {
        PocketEngine::Fp16Snapshot snapshot;
        snapshot.kBuffers.push_back(std::vector<std::uint16_t>(elements, platform::Float16::fromFloat(1.5f)));
        snapshot.vBuffers.push_back(std::vector<std::uint16_t>(elements, platform::Float16::fromFloat(-2.0f)));
        snapshot.position = position;
        return snapshot;
    }

    testsupport::TemporaryDirectory directory_;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> scripted_;
    // One entry per prefill window, in call order.
    std::vector<float> validLengths_;
    // The latent_init of the latest generate call, as the engine padded or cut it.
    std::vector<float> lastNoise_;
    // Counts generate calls, including calls whose outputs the engine then rejects.
    int generated_ = 0;
    // Read when models() runs, so a test changes these before building the engine they are meant
    // to affect.
    int latentCount_ = 32;
    PocketStateType latentType_ = PocketStateType::float32;
    bool withEos_ = true;
};

TEST_F(PocketTtsStateEngineTest, PrefillSendsWindowsAndGenerationStopsAtCapacity) {
    PocketEngine engine(models(), 1);
    // The row count, not the vector's size, decides what is sent: with 0 rows no window reaches
    // the model.
    engine.prefill(std::vector<float>(300 * 1024, 1.0f), 0);
    EXPECT_TRUE(validLengths_.empty());
    // 300 rows go out as one full window of 256 and a remainder of 44, and the position advances
    // to 300.
    engine.prefill(std::vector<float>(300 * 1024, 1.0f), 300);
    EXPECT_EQ(validLengths_, (std::vector<float>{256.0f, 44.0f}));
    EXPECT_EQ(engine.position(), 300.0f);
    // 300 + 213 = 513 passes the 512-position capacity, so the call throws before sending any
    // window and the count stays at 2.
    EXPECT_THROW(engine.prefill(std::vector<float>(213 * 1024), 213), PocketTTSError);
    EXPECT_EQ(validLengths_.size(), 2u);

    // One position before the end, so exactly one frame fits.
    engine.setPosition(511);
    // The sequence of 40 values is cut to 32, and the 8 noise values of 3.0 are padded to 32.
    const auto frame = engine.generateFrame(std::vector<float>(40, 1.0f), std::vector<float>(8, 3.0f));
    EXPECT_EQ(engine.position(), 512.0f);
    EXPECT_EQ(frame.latent[4], 1.0f);
    EXPECT_EQ(frame.eosLogit, -2.5f);
    // Short noise is zero-padded, long input cut at 32.
    EXPECT_EQ(lastNoise_[7], 3.0f);
    EXPECT_EQ(lastNoise_[8], 0.0f);
    try {
        // At position 512 no room is left for the one position this frame needs.
        engine.generateFrame(std::vector<float>(32), std::vector<float>(32));
        ADD_FAILURE() << "a frame past the cache was generated";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.message(), "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
    }
    // Still one call, so the refused frame never reached generate.
    EXPECT_EQ(generated_, 1);
}

TEST_F(PocketTtsStateEngineTest, GeneratedOutputsAreCheckedAndReadInEitherPrecision) {
    latentType_ = PocketStateType::float16;
    PocketEngine half(models(), 1);
    const auto halfFrame = half.generateFrame(std::vector<float>(32), std::vector<float>(32));
    latentType_ = PocketStateType::float32;
    PocketEngine single(models(), 1);
    const auto singleFrame = single.generateFrame(std::vector<float>(32), std::vector<float>(32));
    // A float16 latent is read as float, so both engines return identical frames; the position
    // moves by one per frame.
    EXPECT_EQ(halfFrame.latent, singleFrame.latent);
    EXPECT_EQ(single.position(), 1.0f);

    // Without is_eos the engine throws a StateError that carries the missingOutput code and the
    // output's name.
    withEos_ = false;
    PocketEngine noEos(models(), 1);
    try {
        noEos.generateFrame(std::vector<float>(32), std::vector<float>(32));
        ADD_FAILURE() << "no end-of-speech output was accepted";
    } catch (const PocketEngine::StateError& error) {
        EXPECT_EQ(error.code(), PocketEngine::StateError::Code::missingOutput);
        EXPECT_EQ(error.name(), "is_eos");
    }
    withEos_ = true;
    // Sixteen latent values are fewer than the 32 the engine needs, reported with both counts.
    latentCount_ = 16;
    PocketEngine shortLatent(models(), 1);
    try {
        shortLatent.generateFrame(std::vector<float>(32), std::vector<float>(32));
        ADD_FAILURE() << "a short latent was accepted";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.message(), "generate latent_final holds 16 values, expected at least 32");
    }
}

TEST_F(PocketTtsStateEngineTest, SnapshotsMustMatchTheStateBuffers) {
    PocketEngine engine(models(), 1);
    engine.setPosition(7);
    try {
        // A 1000-element snapshot against 524288-element state: the error names k_cache0, with the
        // snapshot's 1000 as expected and the state's 524288 as actual.
        engine.reset(snapshotOf(1000, 3));
        ADD_FAILURE() << "a short buffer was written";
    } catch (const PocketEngine::StateError& error) {
        EXPECT_EQ(error.code(), PocketEngine::StateError::Code::stateBufferMismatch);
        EXPECT_EQ(error.name(), "k_cache0");
        EXPECT_EQ(error.expected(), 1000);
        EXPECT_EQ(error.actual(), 524288);
    }
    // The position set before the failed reset is kept.
    EXPECT_EQ(engine.position(), 7.0f);
    // A snapshot with no buffers at all is refused as well.
    EXPECT_THROW(engine.reset(PocketEngine::Fp16Snapshot{}), PocketTTSError);

    // A snapshot matching the buffer size is written, and its position, 12, is taken over.
    engine.reset(snapshotOf(524288, 12));
    EXPECT_EQ(engine.position(), 12.0f);
    const auto captured = engine.captureSnapshot();
    EXPECT_EQ(captured.kBuffers, snapshotOf(524288, 12).kBuffers);
    EXPECT_EQ(captured.vBuffers, snapshotOf(524288, 12).vBuffers);
    engine.resetToZero();
    EXPECT_EQ(engine.position(), 0.0f);
    // resetToZero clears the buffers as well as the position, as a fresh capture shows.
    EXPECT_EQ(engine.captureSnapshot().vBuffers[0], std::vector<std::uint16_t>(524288, 0));

    // A state that is not half precision is refused before anything is copied.
    PocketEngine single(models(PocketStateType::float32), 1);
    // The call that works on float16 state fails here with unsupportedStateLayout, naming
    // k_cache0.
    try {
        single.resetToZero();
        ADD_FAILURE() << "a float32 state was written";
    } catch (const PocketEngine::StateError& error) {
        EXPECT_EQ(error.code(), PocketEngine::StateError::Code::unsupportedStateLayout);
        EXPECT_EQ(error.name(), "k_cache0");
    }
}

TEST(PocketTtsStateEngineConversionTest, StoredSnapshotsConvertWithTheirChecks) {
    PocketTtsVoiceCacheSnapshot stored;
    stored.cacheSeqLen = 2;
    for (int l = 0; l < 2; ++l) {
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        // Each layer's 4096 floats are 2 rows x 1024 for K, then 2 rows x 1024 for V: the first
        // 2048 cycle through 0.1 x (i mod 7), the rest are -1.0.
        for (int i = 0; i < 4096; ++i) layer.cache.push_back(i < 2048 ? 0.1f * static_cast<float>(i % 7) : -1.0f);
        layer.offset = 20 + l;
        stored.layers.push_back(layer);
    }
    // Two layers become 524288-element half-precision buffers per cache, with rows past
    // cacheSeqLen left zero.
    const auto snapshot = PocketEngine::fp16Snapshot(stored, 2);
    ASSERT_EQ(snapshot.kBuffers.size(), 2u);
    EXPECT_EQ(snapshot.kBuffers[0].size(), 524288u);
    // Index 3 gives 3 mod 7 = 3, so 0.3 in half precision.
    EXPECT_EQ(snapshot.kBuffers[1][3], platform::Float16::fromFloat(0.3f));
    // Index 2048 lies past the 2 stored rows of 1024, so it is zero padding.
    EXPECT_EQ(snapshot.kBuffers[1][2048], 0);
    // V begins at float 2048 of the layer, where every value is -1.0.
    EXPECT_EQ(snapshot.vBuffers[0][0], platform::Float16::fromFloat(-1.0f));
    EXPECT_EQ(snapshot.vBuffers[0][2048], 0);
    // The position is layer 0's offset, 20, not layer 1's 21.
    EXPECT_EQ(snapshot.position, 20.0f);

    const auto message = [](const std::function<void()>& body) {
        try {
            body();
        } catch (const PocketTTSError& error) {
            return error.message();
        }
        return std::string("(no error)");
    };
    // The snapshot's layer count must equal the count passed for the model.
    EXPECT_EQ(message([&] { PocketEngine::fp16Snapshot(stored, 3); }), "voice snapshot layer count 2 != model layer count 3");
    auto big = stored;
    big.cacheSeqLen = 513;
    // 513 stored positions cannot fit the 512-position cache.
    EXPECT_EQ(message([&] { PocketEngine::fp16Snapshot(big, 2); }), "voice snapshot seqLen 513 exceeds capacity 512");
    auto uneven = stored;
    uneven.layers[1].cache.resize(4000);
    // Each layer must hold 2 x cacheSeqLen x 1024 floats, 4096 here, so 4000 is refused.
    EXPECT_EQ(message([&] { PocketEngine::fp16Snapshot(uneven, 2); }), "voice snapshot layer 1 has 4000 floats, expected 4096");
    auto empty = stored;
    empty.cacheSeqLen = 0;
    for (auto& layer : empty.layers) layer.cache.clear();
    // Zero stored positions with empty caches are accepted: all buffers are zero, and the position
    // still comes from the offset, 20.
    const auto zeros = PocketEngine::fp16Snapshot(empty, 2);
    EXPECT_EQ(zeros.kBuffers[1], std::vector<std::uint16_t>(524288, 0));
    EXPECT_EQ(zeros.position, 20.0f);
}

TEST(PocketTtsStateEngineConversionTest, ContiguityAndStridedOrder) {
    // Row-major strides, each the product of the later dimensions: 16 x 64 = 1024 for the second.
    EXPECT_TRUE(PocketEngine::isContiguous({1, 512, 16, 64}, {524288, 1024, 64, 1}));
    // The strides of dimensions 1 and 2 are swapped, so the layout is not row-major.
    EXPECT_FALSE(PocketEngine::isContiguous({1, 512, 16, 64}, {524288, 64, 32768, 1}));
    // Stride count differs from the shape's rank, which is refused.
    EXPECT_FALSE(PocketEngine::isContiguous({2, 3}, {3}));
    // An empty shape counts as contiguous.
    EXPECT_TRUE(PocketEngine::isContiguous({}, {}));
    std::vector<std::pair<std::int64_t, std::int64_t>> visits;
    // Indices are walked in row-major order, passing the running count k and the offset, the sum
    // of index x stride: k = 1 is (0,0,1,0) at 1 x 2 = 2, and k = 2 is (0,1,0,0) at 1.
    PocketEngine::stridedVisit({1, 2, 2, 1}, {4, 1, 2, 1}, [&](std::int64_t k, std::int64_t offset) { visits.push_back({k, offset}); });
    EXPECT_EQ(visits, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 2}, {2, 1}, {3, 3}}));
}

}  // namespace
