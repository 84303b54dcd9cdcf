// The explicit key/value cache: capacity, snapshots, counters and the model steps' inputs, on scripted
// models that record what they are fed.
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using PocketKVType = platform::MLMultiArrayDataType;
using PocketKV = PocketTtsSynthesizer::KVCacheState;

namespace {

// Runs body and returns the message of the PocketTTSError it throws, or "(no error)" when it
// returns normally; any other exception type passes through and fails the test.
std::string kvMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const PocketTTSError& error) {
        return error.message();
    }
    return "(no error)";
}

// Builds a voice snapshot of s positions per layer whose floats differ by layer and by index, so a
// value copied to the wrong place shows up as a wrong number.
PocketTtsVoiceCacheSnapshot kvSnapshot(int layers, std::int64_t s) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = s;
    for (int l = 0; l < layers; ++l) {
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        // 2048 floats per position: the first s rows of 1024 are the keys and the next s rows the
        // values. For example, s = 4 gives 8192 floats, the count the short-layer check expects.
        layer.cache.resize(static_cast<std::size_t>(s * 2048));
        // Values repeat every 50000 floats and each layer adds l * 100000, so the same index in
        // two layers never holds the same value.
        for (std::size_t i = 0; i < layer.cache.size(); ++i) layer.cache[i] = static_cast<float>(l * 100000 + static_cast<long>(i % 50000));
        // Offsets differ per layer (s + l), so a test can tell which offset became which counter:
        // layer 1 of a 512-position snapshot gets 513.
        layer.offset = s + l;
        snapshot.layers.push_back(std::move(layer));
    }
    return snapshot;
}

// Position plus requested positions may reach 512 but not pass it: 512 + 0 and 511 + 1 pass, 512 +
// 1 fails, and a negative position or a negative request is refused too.
TEST(PocketTtsKVCacheTest, CapacityCountsEveryPosition) {
    EXPECT_NO_THROW(PocketTtsSynthesizer::validateKVCacheCapacity(512, 0));
    EXPECT_NO_THROW(PocketTtsSynthesizer::validateKVCacheCapacity(511, 1));
    EXPECT_EQ(kvMessage([] { PocketTtsSynthesizer::validateKVCacheCapacity(512, 1); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
    EXPECT_EQ(kvMessage([] { PocketTtsSynthesizer::validateKVCacheCapacity(-1, 0); }),
              "PocketTTS KV cache capacity exceeded: position -1, requested 0 additional position(s), capacity 512");
    EXPECT_NE(kvMessage([] { PocketTtsSynthesizer::validateKVCacheCapacity(3, -1); }), "(no error)");
}

TEST(PocketTtsKVCacheTest, EmptyStatesAreWholeZeroCachesOfTheirLayout) {
    // Every cache of a new state holds the whole capacity, row-major, and reads zero everywhere, also
    // after another state's caches were written and let go (their memory may come back).
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "joint");
        {
            // This state is filled with 7s and released at the end of the block, so a later
            // allocation that reused its memory without clearing it would show nonzero values.
            auto written = PocketTtsSynthesizer::emptyKVCacheState(2, split);
            for (const auto& cache : written.caches) std::fill_n(cache->data<float>(), cache->count(), 7.0f);
        }
        const auto state = PocketTtsSynthesizer::emptyKVCacheState(3, split);
        ASSERT_EQ(state.caches.size(), 3u);
        ASSERT_EQ(state.positions.size(), 3u);
        EXPECT_EQ(state.vCaches.has_value(), split);
        // Split states hold separate key and value caches of [1, 512, 16, 64], while joint states
        // stack keys and values on a leading axis of 2. Each position's row is 16 * 64 = 1024
        // floats.
        const MLMultiArray::Shape shape = split ? MLMultiArray::Shape{1, 512, 16, 64} : MLMultiArray::Shape{2, 1, 512, 16, 64};
        // Row-major strides are products of the trailing dimensions: 512 * 16 * 64 = 524288, 16 *
        // 64 = 1024, then 64 and 1. The joint layout's size-1 axis repeats 524288.
        const MLMultiArray::Shape strides =
            split ? MLMultiArray::Shape{524288, 1024, 64, 1} : MLMultiArray::Shape{524288, 524288, 1024, 64, 1};
        // Copies the key list and, when split, appends the value caches, so every array of the
        // state goes through the same checks.
        std::vector<std::shared_ptr<MLMultiArray>> caches = state.caches;
        if (split) caches.insert(caches.end(), state.vCaches->begin(), state.vCaches->end());
        for (const auto& cache : caches) {
            EXPECT_EQ(cache->shape(), shape);
            EXPECT_EQ(cache->strides(), strides);
            EXPECT_EQ(cache->dataType(), PocketKVType::float32);
            const float* values = cache->data<float>();
            // signbit rules out negative zero, which compares equal to 0.0f.
            EXPECT_TRUE(std::all_of(values, values + cache->count(), [](float v) { return v == 0.0f && !std::signbit(v); }));
        }
        // Writable to the last value, and no two caches share memory.
        for (std::size_t i = 0; i < caches.size(); ++i) caches[i]->data<float>()[caches[i]->count() - 1] = static_cast<float>(i + 1);
        for (std::size_t i = 0; i < caches.size(); ++i) EXPECT_EQ(caches[i]->data<float>()[caches[i]->count() - 1], static_cast<float>(i + 1));
        // Every layer's counter in a new state starts at position 0.
        for (const auto& position : state.positions) EXPECT_EQ(position->data<float>()[0], 0.0f);
    }
}

TEST(PocketTtsKVCacheTest, SnapshotsFillTheirLayoutUpToCapacity) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "joint");
        // A snapshot of exactly 512 positions fills the whole capacity and must be accepted.
        const auto snapshot = kvSnapshot(2, 512);
        const auto state = PocketTtsSynthesizer::kvCacheStateFromSnapshot(snapshot, 2, split);
        ASSERT_EQ(state.caches.size(), 2u);
        EXPECT_EQ(state.vCaches.has_value(), split);
        const auto& keys = *state.caches[1];
        // In the joint layout the values share the key array and begin 512 * 1024 floats in, after
        // the capacity's key rows.
        const float* values = split ? state.vCaches->at(1)->data<float>() : keys.data<float>() + 512 * 1024;
        // Reads element 3 of key row 511, the last row.
        EXPECT_EQ(keys.data<float>()[511 * 1024 + 3], snapshot.layers[1].cache[511 * 1024 + 3]);
        // The snapshot keeps its values after its s key rows, so value element 7 sits at s * 1024
        // + 7 in the layer's floats.
        EXPECT_EQ(values[7], snapshot.layers[1].cache[512 * 1024 + 7]);
        // Each layer keeps its own offset as its counter.
        EXPECT_EQ(state.positions[1]->data<float>()[0], 513.0f);
        // One position past capacity is refused, and the message gives both the snapshot's length
        // and the model's.
        EXPECT_EQ(kvMessage([&] { PocketTtsSynthesizer::kvCacheStateFromSnapshot(kvSnapshot(2, 513), 2, split); }),
                  "voice snapshot seqLen 513 exceeds model capacity 512");
    }
    // The layer count is checked against the model's before any sizes are checked.
    EXPECT_EQ(kvMessage([] { PocketTtsSynthesizer::kvCacheStateFromSnapshot(kvSnapshot(3, 4), 2, false); }),
              "voice snapshot layer count 3 != model layer count 2");
    auto shortLayer = kvSnapshot(2, 4);
    // Dropping one float leaves 4 * 2048 - 1 = 8191, which is reported with the layer index.
    shortLayer.layers[1].cache.pop_back();
    EXPECT_EQ(kvMessage([&] { PocketTtsSynthesizer::kvCacheStateFromSnapshot(shortLayer, 2, true); }),
              "voice snapshot layer 1 has 8191 floats, expected 8192");

    // A zero-length snapshot yields whole zeroed caches of the joint shape. Its counters still
    // come from the offsets, 0 + 0 and 0 + 1.
    const auto empty = PocketTtsSynthesizer::kvCacheStateFromSnapshot(kvSnapshot(2, 0), 2, false);
    EXPECT_EQ(empty.caches[0]->shape(), (MLMultiArray::Shape{2, 1, 512, 16, 64}));
    EXPECT_EQ(empty.caches[0]->floatValues(), std::vector<float>(2 * 512 * 1024, 0.0f));
    EXPECT_EQ(empty.positions[0]->data<float>()[0], 0.0f);
    EXPECT_EQ(empty.positions[1]->data<float>()[0], 1.0f);
}

// A one-layer scripted conditioning or step model that records its inputs; its counters advance by
// "valid_len" (prefill) or 1.
class PocketTtsScriptedSteps : public ::testing::Test {
protected:
    // One record per prediction: the input names the synthesizer supplied, the rows the model
    // counted (valid_len for prefill, 1 otherwise), and the conditioning floats, which flow models
    // do not take.
    struct Call {
        std::set<std::string> inputs;
        float validLength = 0;
        std::vector<float> conditioning;
    };

    // Builds and loads a one-layer scripted model of the given kind: "prefill" takes a 256-row
    // conditioning window and valid_len, "step" takes a single row, and any other kind takes a
    // 32-value sequence. Outputs named in omitted are neither declared nor returned.
    std::shared_ptr<platform::MLModel> model(const std::string& kind, bool split, std::set<std::string> omitted = {}) {
        MLModelDescription description;
        if (kind == "prefill") {
            description.addInput(MLFeatureDescription::multiArray("conditioning", {1, 256, 1024}, PocketKVType::float32));
            description.addInput(MLFeatureDescription::multiArray("valid_len", {1}, PocketKVType::float32));
        } else if (kind == "step") {
            description.addInput(MLFeatureDescription::multiArray("conditioning", {1, 1, 1024}, PocketKVType::float32));
        } else {
            description.addInput(MLFeatureDescription::multiArray("sequence", {1, 1, 32}, PocketKVType::float32));
        }
        // Outputs the model leaves out are not declared either: a model that lacks them.
        const auto output = [&](const std::string& name, std::vector<std::int64_t> shape) {
            if (omitted.count(name) == 0) description.addOutput(MLFeatureDescription::multiArray(name, std::move(shape), PocketKVType::float32));
        };
        // The split layout uses transformer_out and is_eos, the names aneKeys generates for the
        // flow model. The joint layout uses hidden and logit, matching keys().
        const std::string hidden = split ? "transformer_out" : "hidden";
        const std::string logit = split ? "is_eos" : "logit";
        output("pos_0", {1});
        if (split) {
            output("new_k_cache0", {1, 512, 16, 64});
            output("new_v_cache0", {1, 512, 16, 64});
            output("new_position0", {1});
        } else {
            output("new_cache_1_a", {2, 1, 512, 16, 64});
        }
        output(hidden, {1, 1, 1024});
        output(logit, {1, 1, 1});
        auto scripted = std::make_unique<testsupport::ScriptedModel>(
            description, [this, kind, split, omitted, hidden, logit](const platform::MLFeatureProvider& in, platform::MLState*) {
                // calls_ is shared by every prediction of the fixture's models, so appends happen
                // under mutex_.
                std::lock_guard lock(mutex_);
                Call call;
                call.inputs = in.featureNames();
                // Prefill advances by valid_len; every other kind advances by one position.
                const float step = kind == "prefill" ? in.featureValue("valid_len")->multiArrayValue()->data<float>()[0] : 1.0f;
                call.validLength = step;
                if (kind != "flow") call.conditioning = in.featureValue("conditioning")->multiArrayValue()->floatValues();
                calls_.push_back(std::move(call));
                platform::MLFeatureDictionary out;
                // The counter output is position0 + step, so two prefill windows of 256 and 44
                // rows take a fresh state to 300.
                const float position = in.featureValue("position0")->multiArrayValue()->data<float>()[0];
                out["pos_0"] = MLMultiArray::make({1}, PocketKVType::float32, {position + step});
                if (split) {
                    out["new_k_cache0"] = in.featureValue("k_cache0")->multiArrayValue();
                    out["new_v_cache0"] = in.featureValue("v_cache0")->multiArrayValue();
                    // In the split layout, the per-layer counter output is the same array as
                    // pos_0.
                    out["new_position0"] = out["pos_0"];
                } else {
                    out["new_cache_1_a"] = in.featureValue("cache0")->multiArrayValue();
                }
                out[hidden] = MLMultiArray::make({1, 1, 1024}, PocketKVType::float32);
                // A fixed EOS logit of -3.5, which runFlowLMStep's result must carry through.
                out[logit] = MLMultiArray::make({1, 1, 1}, PocketKVType::float32, {-3.5});
                // Removes omitted outputs after building them, so the result lacks them exactly as
                // the description does.
                for (const auto& name : omitted) out.erase(name);
                return out;
            });
        // The file name includes the running count, so two models of one kind load from distinct
        // paths in the scratch directory.
        auto loaded = scripted->load(directory_.path(), kind + std::to_string(scripted_.size()) + ".mlmodelc");
        // scripted_ owns each scripted model until the fixture is torn down.
        scripted_.push_back(std::move(scripted));
        return loaded;
    }

    // Keys for one layer. Split keys come from aneKeys; joint keys name new_cache_1_a and pos_0.
    // Only flow keys name the hidden-state and logit outputs, so conditioner keys lack them.
    static PocketTtsLayerKeys keys(bool split, bool flow) {
        if (split) return PocketTtsLayerKeys::aneKeys(1, flow ? PocketTtsLayerKeys::ModelKind::flowLM : PocketTtsLayerKeys::ModelKind::conditioner);
        PocketTtsLayerKeys keys;
        keys.cacheKeys = {"new_cache_1_a"};
        keys.positionKeys = {"pos_0"};
        if (flow) {
            keys.transformerOut = "hidden";
            keys.eosLogit = "logit";
        }
        return keys;
    }

    // Returns count rows of 1024 floats in which row r holds r + 1, so any value read names its
    // row and zero means padding; row 256, for instance, holds 257.
    static std::vector<float> rows(std::int64_t count) {
        std::vector<float> flat(static_cast<std::size_t>(count * 1024));
        for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<float>(i / 1024 + 1);
        return flat;
    }

    testsupport::TemporaryDirectory directory_;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> scripted_;
    std::mutex mutex_;
    // Cleared between phases of a test so each phase counts only its own predictions.
    std::vector<Call> calls_;
};

TEST_F(PocketTtsScriptedSteps, BatchedPrefillSendsWindowsOf256Rows) {
    const auto prefill = model("prefill", false);
    auto state = PocketTtsSynthesizer::emptyKVCacheState(1, false);
    // With a length of 0 no window is sent, although the rows hold 300.
    PocketTtsSynthesizer::runCondPrefill(rows(300), 0, state, *prefill, keys(false, false));
    EXPECT_TRUE(calls_.empty());
    // 300 rows split into a full window of 256 and a remainder of 44.
    PocketTtsSynthesizer::runCondPrefill(rows(300), 300, state, *prefill, keys(false, false));
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].validLength, 256.0f);
    EXPECT_EQ(calls_[1].validLength, 44.0f);
    // The second window starts with row 256 and is zero past its 44 rows.
    EXPECT_EQ(calls_[1].conditioning[0], 257.0f);
    // Row 299, the window's 44th, holds 300 at offset 43 * 1024; the row after it is padding.
    EXPECT_EQ(calls_[1].conditioning[43 * 1024], 300.0f);
    EXPECT_EQ(calls_[1].conditioning[44 * 1024], 0.0f);
    // The counter ends at 256 + 44 = 300.
    EXPECT_EQ(PocketTtsSynthesizer::kvCachePosition(state), 300);

    // 126 voice rows (the row before the voice and 125 prompt frames) go in one prediction.
    calls_.clear();
    PocketTtsVoiceData voice;
    voice.promptLength = 125;
    voice.audioPrompt = rows(125);
    auto fresh = PocketTtsSynthesizer::emptyKVCacheState(1, false);
    const auto step = model("step", false);
    const auto prefillKeys = keys(false, false);
    // The last argument, true, selects a single batched prediction through the prefill model. The
    // row of -1 is the one placed before the voice.
    PocketTtsSynthesizer::prefillKVCacheVoice(fresh, voice, std::vector<float>(1024, -1.0f), *step, keys(false, false), prefill.get(),
                                              &prefillKeys, true);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].validLength, 126.0f);
    EXPECT_EQ(calls_[0].conditioning[0], -1.0f);
    // The second row is prompt row 0, which rows() fills with 1.
    EXPECT_EQ(calls_[0].conditioning[1024], 1.0f);
    // The state now holds 1 + 125 = 126 positions.
    EXPECT_EQ(PocketTtsSynthesizer::kvCachePosition(fresh), 126);

    // One step per row otherwise, the row before the voice first.
    calls_.clear();
    voice.promptLength = 2;
    voice.audioPrompt = rows(2);
    auto stepped = PocketTtsSynthesizer::emptyKVCacheState(1, false);
    // With false, the step model runs once per row: 1 + 2 = 3 predictions.
    PocketTtsSynthesizer::prefillKVCacheVoice(stepped, voice, std::vector<float>(1024, -1.0f), *step, keys(false, false), prefill.get(),
                                              &prefillKeys, false);
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[0].conditioning[0], -1.0f);
    // The third prediction carries prompt row 1, which holds 2.
    EXPECT_EQ(calls_[2].conditioning[0], 2.0f);
    EXPECT_EQ(PocketTtsSynthesizer::kvCachePosition(stepped), 3);
}

TEST_F(PocketTtsScriptedSteps, VoicePrefillChecksItsRowsBeforeAnyPrediction) {
    const auto step = model("step", false);
    auto state = PocketTtsSynthesizer::emptyKVCacheState(1, false);
    PocketTtsVoiceData voice;
    // An empty voice needs no start row and an empty text needs no embeddings, so neither makes a
    // prediction.
    PocketTtsSynthesizer::prefillKVCacheVoice(state, voice, std::nullopt, *step, keys(false, false), nullptr, nullptr, true);
    PocketTtsSynthesizer::prefillKVCacheText(state, {}, *step, keys(false, false), nullptr, nullptr, true);
    EXPECT_TRUE(calls_.empty());
    voice.promptLength = 2;
    voice.audioPrompt = rows(2);
    EXPECT_EQ(kvMessage([&] {
                  // A nonempty prompt without the start row is refused with a message naming the
                  // missing constant.
                  PocketTtsSynthesizer::prefillKVCacheVoice(state, voice, std::nullopt, *step, keys(false, false), nullptr, nullptr, false);
              }),
              "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
              "constants_bin/bos_before_voice.bin");
    EXPECT_EQ(kvMessage([&] {
                  // The start row must hold exactly 1024 floats.
                  PocketTtsSynthesizer::prefillKVCacheVoice(state, voice, std::vector<float>(1023), *step, keys(false, false), nullptr,
                                                            nullptr, false);
              }),
              "bos_before_voice has 1023 floats, expected 1024");
    // promptLength now claims 3 frames while audioPrompt still holds 2 * 1024 = 2048 floats.
    voice.promptLength = 3;
    EXPECT_EQ(kvMessage([&] {
                  PocketTtsSynthesizer::prefillKVCacheVoice(state, voice, std::vector<float>(1024), *step, keys(false, false), nullptr,
                                                            nullptr, false);
              }),
              "PocketTTS voice prompt holds 2048 floats, expected 3 frames of 1024");
    EXPECT_EQ(kvMessage([&] {
                  // Each text embedding row must hold 1024 floats, and the first bad row is named
                  // by its index.
                  PocketTtsSynthesizer::prefillKVCacheText(state, {std::vector<float>(1000)}, *step, keys(false, false), nullptr, nullptr,
                                                           false);
              }),
              "PocketTTS text embedding row 0 has 1000 floats, expected 1024");
    // None of the refusals reached the model.
    EXPECT_TRUE(calls_.empty());
}

TEST_F(PocketTtsScriptedSteps, StepModelsGetTheStartEmbeddingOnlyInTheJointLayout) {
    const auto bos = PocketTtsSynthesizer::createBosEmbedding(std::vector<float>(32, 0.5f));
    const auto sequence = PocketTtsSynthesizer::createNaNSequence();
    auto joint = PocketTtsSynthesizer::emptyKVCacheState(1, false);
    // The scripted flow model returns -3.5, which comes back as the step's EOS logit.
    const auto result = PocketTtsSynthesizer::runFlowLMStep(sequence, bos, joint, *model("flow", false), keys(false, true));
    EXPECT_EQ(result.eosLogit, -3.5f);
    // The joint layout also sends the start embedding, as bos_emb.
    EXPECT_EQ(calls_.back().inputs, (std::set<std::string>{"bos_emb", "cache0", "position0", "sequence"}));
    auto split = PocketTtsSynthesizer::emptyKVCacheState(1, true);
    PocketTtsSynthesizer::runFlowLMStep(sequence, bos, split, *model("flow", true), keys(true, true));
    // The split layout drops bos_emb and sends the key and value caches separately.
    EXPECT_EQ(calls_.back().inputs, (std::set<std::string>{"k_cache0", "position0", "sequence", "v_cache0"}));
    // A flow step advances the counter by one from 0.
    EXPECT_EQ(PocketTtsSynthesizer::kvCachePosition(split), 1);

    // Keys naming value caches want them even from a joint state; a missing one is reported by name.
    auto jointWithSplitKeys = PocketTtsSynthesizer::emptyKVCacheState(1, false);
    EXPECT_EQ(kvMessage([&] {
                  // The model neither declares nor returns new_v_cache0, which the keys ask for.
                  PocketTtsSynthesizer::runFlowLMStep(sequence, bos, jointWithSplitKeys, *model("flow", false, {"new_v_cache0"}),
                                                      PocketTtsLayerKeys{{"new_cache_1_a"}, std::vector<std::string>{"new_v_cache0"}, {"pos_0"}, "hidden", "logit"});
              }),
              "Missing flowlm_step v-cache output: new_v_cache0");
    // A missing logit output is reported even though the hidden state is present.
    EXPECT_EQ(kvMessage([&] { PocketTtsSynthesizer::runFlowLMStep(sequence, bos, joint, *model("flow", false, {"logit"}), keys(false, true)); }),
              "Missing flowlm_step EOS logit");
    // Conditioner keys name no transformer or EOS output, which a flow step refuses.
    auto noKeys = keys(false, false);
    EXPECT_EQ(kvMessage([&] { PocketTtsSynthesizer::runFlowLMStep(sequence, bos, joint, *model("flow", false), noKeys); }),
              "flowlm_step layer keys missing transformer/eos outputs");
}

TEST_F(PocketTtsScriptedSteps, CountersMustAgreeAndFitBeforeAnyPrediction) {
    const auto step = model("step", false);
    auto state = PocketTtsSynthesizer::emptyKVCacheState(2, false);
    // Counters of 10 and 11 disagree, so the step is refused.
    state.positions[0]->data<float>()[0] = 10;
    state.positions[1]->data<float>()[0] = 11;
    auto token = MLMultiArray::make({1, 1, 1024}, PocketKVType::float32);
    EXPECT_EQ(kvMessage([&] { PocketTtsSynthesizer::runCondStep(token, state, *step, keys(false, false)); }),
              "PocketTTS KV cache layer positions are inconsistent");
    state.positions[1]->data<float>()[0] = 10;
    // Once the counters agree, the state's position is their shared value.
    EXPECT_EQ(PocketTtsSynthesizer::kvCachePosition(state), 10);
    // A default state has no counters at all, so it has no position to report.
    EXPECT_EQ(kvMessage([] { PocketTtsSynthesizer::kvCachePosition(PocketKV{}); }), "PocketTTS KV cache state has no position counters");
    auto full = PocketTtsSynthesizer::emptyKVCacheState(1, false);
    // At 512 the cache is full, so even one more position is refused.
    full.positions[0]->data<float>()[0] = 512;
    EXPECT_EQ(kvMessage([&] { PocketTtsSynthesizer::runCondStep(token, full, *step, keys(false, false)); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
    // A model with more layers than the state holds is refused instead of reading past the lists.
    auto twoLayers = keys(false, false);
    // Gives two layers of keys against a one-layer state.
    twoLayers.cacheKeys.push_back("new_cache_3_a");
    twoLayers.positionKeys.push_back("pos_1");
    auto one = PocketTtsSynthesizer::emptyKVCacheState(1, false);
    EXPECT_EQ(kvMessage([&] { PocketTtsSynthesizer::runCondStep(token, one, *step, twoLayers); }),
              "PocketTTS KV cache state holds 1 layers, the model has 2");
    // None of the checks above let a prediction through.
    EXPECT_TRUE(calls_.empty());
}

}  // namespace
