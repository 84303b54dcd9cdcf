// The decoder state, the duration mapping and the pieces of one model call: the encoder frame view, the
// decoder projection copy and the reading of a joint decision.
#include "Murmel/ASR/ASRConfig.hpp"
#include "Murmel/ASR/TDT/EncoderFrameView.hpp"
#include "Murmel/ASR/TDT/ReusableJointInputProvider.hpp"
#include "Murmel/ASR/TDT/TdtDecoderState.hpp"
#include "Murmel/ASR/TDT/TdtDurationMapping.hpp"
#include "Murmel/ASR/TDT/TdtModelInference.hpp"
#include "Murmel/Shared/ANEMemoryUtils.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/CoreMLExtensions.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "TdtScript.hpp"

#include <gtest/gtest.h>

using murmel::ASRConfig;
using murmel::ASRError;
using murmel::EncoderFrameView;
using murmel::TdtConfig;
using murmel::TdtDecoderState;
using murmel::TdtDurationMapping;
using murmel::TdtModelInference;
using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureDictionary;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr auto callFloat32 = MLMultiArrayDataType::float32;
constexpr auto i32 = MLMultiArrayDataType::int32;

// Runs the body and reports a test failure if it returns normally. An ASRError must carry
// processingFailed and exactly the given text. Any other exception leaves this helper and fails
// the test through gtest's own exception handling.
void expectCallFailure(const std::function<void()>& body, const std::string& message) {
    try {
        body();
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
        EXPECT_EQ(error.message(), message);
    }
}

// Fills each element with its flat index. For the row-major shape [1, H, T], element [0, h, t]
// holds h * T + t, so in [1, 3, 5] element [0, 2, 4] holds 14. Expected values can then be worked
// out from position alone.
std::shared_ptr<MLMultiArray> countingFrom(MLMultiArray::Shape shape, MLMultiArrayDataType type = callFloat32) {
    auto array = MLMultiArray::make(shape, type);
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i));
    return array;
}

// A single-element [1, 1, 1] array, used below both as a joint output and as an output backing.
std::shared_ptr<MLMultiArray> one(MLMultiArrayDataType type, double value) { return MLMultiArray::make({1, 1, 1}, type, {value}); }

}  // namespace

// For 1 and 2 layers, hidden and cell state must each be [layers, 1, 640] Float32, start on a
// 64-byte boundary and be all zeros. lastToken, predictorOutput and timeJump all start empty.
TEST(TdtDecoderStateTest, FreshStatesAreZeroedAlignedArraysOfTheLayerCount) {
    for (int layers : {1, 2}) {
        auto state = TdtDecoderState(layers);
        for (const auto& array : {state.hiddenState, state.cellState}) {
            EXPECT_EQ(array->shape(), (MLMultiArray::Shape{layers, 1, 640}));
            EXPECT_EQ(array->dataType(), callFloat32);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
            EXPECT_EQ(array->floatValues(), std::vector<float>(static_cast<std::size_t>(layers) * 640, 0.0f));
        }
        // Compares the pointers: if both fields shared one array, each cell write would also
        // overwrite the hidden state.
        EXPECT_NE(state.hiddenState, state.cellState);
        EXPECT_FALSE(state.lastToken);
        EXPECT_EQ(state.predictorOutput, nullptr);
        EXPECT_FALSE(state.timeJump);
    }
}

// Layer counts 0 and -1 give an invalid shape. The constructor lets ANEMemoryError through, while
// make turns it into a processingFailed ASRError whose text prefixes the allocator's message.
TEST(TdtDecoderStateTest, AFailedAllocationIsAnErrorNotTheEndOfTheProcess) {
    for (int layers : {0, -1}) {
        EXPECT_THROW(TdtDecoderState{layers}, murmel::ANEMemoryError);
        try {
            TdtDecoderState::make(layers);
            ADD_FAILURE() << "no error for " << layers << " layers";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
            EXPECT_EQ(error.message(), "Failed to allocate decoder state: Invalid shape for ANE-aligned array.");
        }
    }
}

// from copies the array contents, lastToken and timeJump into new storage, but not
// predictorOutput. Plain assignment copies only the shared pointers, so both values write into the
// same arrays.
TEST(TdtDecoderStateTest, CopiesFromAreIndependentWhilePlainCopiesShare) {
    auto source = TdtDecoderState::make(2);
    source.hiddenState->setValue(3, 1.5);
    // With 2 layers, index 700 lies in the second layer (640 to 1279), so the copy is checked past
    // the first layer.
    source.cellState->setValue(700, -2.0);
    source.lastToken = 42;
    source.timeJump = 2;
    source.predictorOutput = MLMultiArray::make({1, 640, 1}, callFloat32);

    auto copy = TdtDecoderState::from(source);
    EXPECT_EQ(copy.lastToken, 42);
    EXPECT_EQ(copy.timeJump, 2);
    EXPECT_EQ(copy.predictorOutput, nullptr);
    EXPECT_EQ(copy.hiddenState->floatValues(), source.hiddenState->floatValues());
    EXPECT_EQ(copy.cellState->floatValues(), source.cellState->floatValues());
    // Writing into the copy must leave the source at 1.5, which shows the arrays are separate.
    copy.hiddenState->setValue(3, 9.0);
    EXPECT_EQ(source.hiddenState->value(3), 1.5);

    // Plain copy: the write through shared must appear in source.
    TdtDecoderState shared = source;
    shared.cellState->setValue(0, 4.0);
    EXPECT_EQ(source.cellState->value(0), 4.0);
}

// update swaps in h_out when it is present. When c_out is absent, or present but not a multi-array
// (here an Int64 scalar), the cell state stays the same array.
TEST(TdtDecoderStateTest, UpdateTakesOnlyTheStateOutputsThatArePresent) {
    auto state = TdtDecoderState::make(2);
    // Keeps the original pointer so pointer equality can show the array was not replaced.
    const auto cell = state.cellState;
    auto hidden = MLMultiArray::make({2, 1, 640}, callFloat32);
    state.update(MLDictionaryFeatureProvider(MLFeatureDictionary{{"h_out", hidden}}));
    EXPECT_EQ(state.hiddenState, hidden);
    EXPECT_EQ(state.cellState, cell);
    state.update(MLDictionaryFeatureProvider(MLFeatureDictionary{{"c_out", platform::MLFeatureValue::withInt64(3)}}));
    EXPECT_EQ(state.cellState, cell);
}

TEST(TdtConfigTest, PresetsAndDurationMapping) {
    const TdtConfig& preset = TdtConfig::defaultConfig();
    EXPECT_TRUE(preset.includeTokenDuration);
    EXPECT_EQ(preset.maxSymbolsPerStep, 10);
    EXPECT_EQ(preset.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(preset.blankId, 8192);
    EXPECT_EQ(preset.boundarySearchFrames, 20);
    EXPECT_EQ(preset.maxTokensPerChunk, 150);
    EXPECT_EQ(preset.consecutiveBlankLimit, 5);
    EXPECT_EQ(ASRConfig::defaultConfig().tdtConfig, preset);

    // mapDurationBin returns the bin's value, not its index: index 1 in {0, 2, 5} gives 2. With
    // five bins, index 5 (equal to the size) and index -1 both fail and name the index.
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(3, preset.durationBins), 3);
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(1, {0, 2, 5}), 2);
    expectCallFailure([&] { TdtDurationMapping::mapDurationBin(5, preset.durationBins); },
                            "Duration bin index out of range: 5");
    expectCallFailure([&] { TdtDurationMapping::mapDurationBin(-1, preset.durationBins); },
                            "Duration bin index out of range: -1");
}

TEST(EncoderFrameViewTest, FindsTheHiddenAxisAndLimitsTheFrames) {
    struct Case {
        MLMultiArray::Shape shape;
        int hiddenAxis;
    };
    // With hidden size 1024, the axis of that length becomes the hidden axis. When both axes are
    // 1024, axis 1 wins. The time axis is whichever of 1 and 2 is left, hence 3 - hiddenAxis.
    for (const Case& c : {Case{{1, 1024, 188}, 1}, Case{{1, 188, 1024}, 2}, Case{{1, 1024, 1024}, 1}}) {
        const EncoderFrameView view(MLMultiArray::make(c.shape, callFloat32), 188, 1024);
        EXPECT_EQ(view.hiddenAxis, c.hiddenAxis) << platform::shapeDescription(c.shape);
        EXPECT_EQ(view.timeAxis, 3 - c.hiddenAxis);
    }

    // [1, hidden 3, time 5]: frame f holds f, 5 + f, 10 + f.
    const EncoderFrameView view(countingFrom({1, 3, 5}), 4, 3);
    // frameCount follows validLength (4), not the five time steps, so frame 4 is refused at the
    // end even though data exists there.
    EXPECT_EQ(view.frameCount, 4);
    // Room for 3 channels at stride 16.
    float destination[48] = {};
    // Channel k of the frame goes to destination[k * stride]; for frame 2 that is 2, 5 + 2 = 7 and
    // 10 + 2 = 12.
    view.copyFrame(2, destination, 16);  // into an aligned [1, 3, 1] step
    EXPECT_EQ(destination[0], 2.0f);
    EXPECT_EQ(destination[16], 7.0f);
    EXPECT_EQ(destination[32], 12.0f);
    expectCallFailure([&] { view.copyFrame(4, destination, 16); }, "Encoder frame index out of range: 4");

    // validLength 150 below the 188 time steps caps frameCount. Index 150 is then out of range
    // even with stride 1.
    const EncoderFrameView limited(MLMultiArray::make({1, 1024, 188}, callFloat32), 150, 1024);
    EXPECT_EQ(limited.frameCount, 150);
    expectCallFailure([&] { limited.copyFrame(150, destination, 1); }, "Encoder frame index out of range: 150");

    // Frames adjacent in memory are read a block at a time; every frame, in any order and into any
    // destination stride, still gets exactly its own values (6 channels: one four-channel group and a
    // rest; 40 frames: two whole blocks and a partial one).
    const EncoderFrameView adjacent(countingFrom({1, 6, 40}), 40, 6);
    // The sweep over all 40 frames in order is followed by jumps back, skips and a step backwards
    // (17, 3, 39, 38, 0). Each still has to yield only its own frame's values.
    std::vector<int> order(40);
    for (int f = 0; f < 40; ++f) order[static_cast<std::size_t>(f)] = f;
    order.insert(order.end(), {17, 3, 39, 38, 0});
    for (std::int64_t stride : {1, 3}) {
        for (int frame : order) {
            // The -1 fill exposes any channel slot the copy left unwritten.
            std::vector<float> out(static_cast<std::size_t>(6 * stride), -1.0f);
            adjacent.copyFrame(frame, out.data(), stride);
            for (int k = 0; k < 6; ++k) {
                // From countingFrom with 40 time steps, channel k of frame f holds k * 40 + f; for
                // example, frame 17, channel 5 holds 217. ASSERT stops at the first bad value
                // instead of reporting hundreds.
                ASSERT_EQ(out[static_cast<std::size_t>(k * stride)], static_cast<float>(k * 40 + frame)) << frame << ", " << k;
            }
        }
    }

    // Time-major frames are contiguous and move as one block.
    const EncoderFrameView timeMajor(countingFrom({1, 4, 3}), 4, 3);
    // In [1, 4, 3] with hidden size 3, only axis 2 matches, so time is axis 1 with 4 frames. Frame
    // 1 is flat elements 3, 4 and 5.
    float packed[3] = {};
    timeMajor.copyFrame(1, packed, 1);
    EXPECT_EQ(std::vector<float>(packed, packed + 3), (std::vector<float>{3, 4, 5}));
}

TEST(EncoderFrameViewTest, RejectsOutputsItCannotRead) {
    struct Case {
        std::shared_ptr<MLMultiArray> output;
        int validLength;
        const char* message;
    };
    const Case cases[] = {
        {MLMultiArray::make({1, 4}, callFloat32), 4, "Invalid encoder output shape: [1, 4]"},
        {MLMultiArray::make({2, 4, 5}, callFloat32), 5, "Unsupported batch dimension: 2"},
        {MLMultiArray::make({1, 3, 5}, callFloat32), 5, "Encoder hidden size mismatch: [1, 3, 5], expected 4"},
        {MLMultiArray::make({1, 4, 5}, callFloat32), 0, "Encoder output has no frames"},
        {MLMultiArray::make({1, 4, 5}, MLMultiArrayDataType::float16), 5, "Unsupported encoder output type: Float16"},
    };
    // Hidden size 4 for every case. Rank 2 is refused first. Batch 2 is refused. In [1, 3, 5]
    // neither axis is 4. validLength 0 leaves no frames. Float16 is not read at all.
    for (const auto& c : cases) {
        expectCallFailure([&] { EncoderFrameView(c.output, c.validLength, 4); }, c.message);
    }
}

// A projection laid out [1, 640, 1] or [1, 1, 640] must give the same [1, 640, 1] step. When a
// destination is passed, that same array is returned.
TEST(TdtModelInferenceTest, DecoderProjectionLandsInTheStepWhateverItsLayout) {
    auto timeLast = MLMultiArray::make({1, 640, 1}, callFloat32);
    auto hiddenLast = MLMultiArray::make({1, 1, 640}, callFloat32);
    for (int k = 0; k < 640; ++k) {
        // Value k * 0.5, so element 639 is 319.5 in both layouts.
        timeLast->setValue(k, k * 0.5);
        hiddenLast->setValue(k, k * 0.5);
    }
    auto step = murmel::ANEMemoryUtils::createAlignedArray({1, 640, 1}, callFloat32, true);
    EXPECT_EQ(TdtModelInference::normalizeDecoderProjection(*timeLast, step), step);
    const auto fromTimeLast = step->floatValues();
    // Zeroing the step between calls makes the equality below depend on what the second call
    // wrote.
    murmel::resetData(*step, 0);
    TdtModelInference::normalizeDecoderProjection(*hiddenLast, step);
    EXPECT_EQ(step->floatValues(), fromTimeLast);
    EXPECT_EQ(fromTimeLast[639], 319.5f);
    // Without a destination a new aligned step is made.
    EXPECT_EQ(TdtModelInference::normalizeDecoderProjection(*hiddenLast)->floatValues(), fromTimeLast);

    struct Case {
        std::shared_ptr<MLMultiArray> projection;
        std::shared_ptr<MLMultiArray> destination;
        const char* message;
    };
    // Rank 2 and batch 2 are refused first. Int32 is refused by type. In [1, 320, 2] no axis is
    // 640. [1, 2, 640] has the hidden size last but two time steps. A prepared destination must be
    // exactly [1, 640, 1] Float32: the Float64 one is refused with the same "shape mismatch" text,
    // which lists only the dimensions.
    const Case cases[] = {
        {MLMultiArray::make({1, 640}, callFloat32), nullptr, "Invalid decoder projection rank: [1, 640]"},
        {MLMultiArray::make({2, 640, 1}, callFloat32), nullptr, "Unsupported decoder batch dimension: 2"},
        {MLMultiArray::make({1, 640, 1}, i32), nullptr, "Unsupported decoder projection type: Int32"},
        {MLMultiArray::make({1, 320, 2}, callFloat32), nullptr, "Decoder projection hidden size mismatch: [1, 320, 2]"},
        {MLMultiArray::make({1, 2, 640}, callFloat32), nullptr, "Decoder projection time axis must be 1: [1, 2, 640]"},
        {timeLast, MLMultiArray::make({1, 640, 2}, callFloat32), "Prepared decoder step shape mismatch: 1x640x2"},
        {timeLast, MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float64), "Prepared decoder step shape mismatch: 1x640x1"},
    };
    for (const auto& c : cases) {
        expectCallFailure([&] { TdtModelInference::normalizeDecoderProjection(*c.projection, c.destination); },
                                c.message);
    }
}

TEST(TdtModelInferenceTest, JointDecisionsAreReadAndCheckedWithTheirExactTexts) {
    // The three required outputs, each a single element. Passing true asks for top-K as well.
    MLFeatureDictionary decided{{"token_id", one(i32, 17)}, {"token_prob", one(callFloat32, 0.25)}, {"duration", one(i32, 3)}};
    auto decision = TdtModelInference::jointDecision(MLDictionaryFeatureProvider(decided), true);
    EXPECT_EQ(decision.tokenId, 17);
    EXPECT_EQ(decision.probability, 0.25f);
    EXPECT_EQ(decision.durationBin, 3);
    EXPECT_FALSE(decision.topKIds);  // a joint without top-K outputs is no error
    EXPECT_FALSE(decision.topKLogits);

    auto withTopK = decided;
    withTopK["top_k_ids"] = MLMultiArray::make({1, 1, 3}, i32, {4, 5, 6});
    withTopK["top_k_logits"] = MLMultiArray::make({1, 1, 3}, callFloat32, {0.5, -1, 2});
    decision = TdtModelInference::jointDecision(MLDictionaryFeatureProvider(withTopK), true);
    EXPECT_EQ(decision.topKIds, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(decision.topKLogits, (std::vector<float>{0.5f, -1, 2}));
    // With false, top-K outputs are ignored even when the model supplies them.
    EXPECT_FALSE(TdtModelInference::jointDecision(MLDictionaryFeatureProvider(withTopK), false).topKIds);

    // Lists that are views into larger outputs (every second element; the gaps hold 99) are read
    // through their strides.
    auto strided = [](const std::shared_ptr<MLMultiArray>& whole) {
        return MLMultiArray::make(whole->dataPointer(), {1, 1, 3}, whole->dataType(), {6, 6, 2}, {}, whole);
    };
    withTopK["top_k_ids"] = strided(MLMultiArray::make({6}, i32, {4, 99, 5, 99, 6, 99}));
    withTopK["top_k_logits"] = strided(MLMultiArray::make({6}, callFloat32, {0.5, 99, -1, 99, 2, 99}));
    decision = TdtModelInference::jointDecision(MLDictionaryFeatureProvider(withTopK), true);
    EXPECT_EQ(decision.topKIds, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(decision.topKLogits, (std::vector<float>{0.5f, -1, 2}));

    // Builds a variant of the decided outputs with one key replaced, or removed when no value is
    // given.
    auto with = [&](const std::string& key, std::optional<platform::MLFeatureValue> value) {
        auto features = decided;
        if (value) features[key] = *value;
        else features.erase(key);
        return MLDictionaryFeatureProvider(features);
    };
    // Each required output is checked for presence. A two-element token_prob gives the shape
    // error. top_k_ids alone breaks the pair rule. Wrong element types are reported with the
    // array's numeric data type, not its name.
    const std::pair<MLDictionaryFeatureProvider, const char*> cases[] = {
        {with("token_id", std::nullopt), "Joint decision output missing token_id"},
        {with("token_prob", std::nullopt), "Joint decision output missing token_prob"},
        {with("duration", std::nullopt), "Joint decision output missing duration"},
        {with("token_prob", MLMultiArray::make({1, 1, 2}, callFloat32)), "Joint decision returned unexpected tensor shapes"},
        {with("top_k_ids", MLMultiArray::make({1, 1, 2}, i32)),
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        {with("top_k_ids", MLMultiArray::make({1, 1, 2}, callFloat32)), "Expected Int32 for top_k_ids, got 65568"},
        {with("top_k_logits", MLMultiArray::make({1, 1, 2}, i32)), "Expected Float32 for top_k_logits, got 131104"},
    };
    for (const auto& [provider, message] : cases) {
        expectCallFailure([&] { TdtModelInference::jointDecision(provider, true); }, message);
    }
    // Both lists present but of lengths 3 and 2: the text gives the id length first, then the
    // logit length.
    withTopK["top_k_logits"] = MLMultiArray::make({1, 1, 2}, callFloat32);
    expectCallFailure([&] { TdtModelInference::jointDecision(MLDictionaryFeatureProvider(withTopK), true); },
                            "Joint decision top-K length mismatch: 3 vs 2");
}

// The provider names exactly its two inputs and returns the very arrays it was given. Any other
// name yields nothing.
TEST(TdtModelInferenceTest, JointInputProviderHandsOutItsTwoArrays) {
    auto encoderStep = MLMultiArray::make({1, 4, 1}, callFloat32);
    auto decoderStep = MLMultiArray::make({1, 640, 1}, callFloat32);
    const murmel::ReusableJointInputProvider provider(encoderStep, decoderStep);
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
    EXPECT_EQ(provider.featureValue("encoder_step")->multiArrayValue(), encoderStep);
    EXPECT_EQ(provider.featureValue("decoder_step")->multiArrayValue(), decoderStep);
    EXPECT_FALSE(provider.featureValue("targets"));
}

// One inference value serves several streams and decode calls in turn: each call's decision and new
// memory must land in the backings and state of that call, never in those an earlier call bound.
TEST(TdtModelInferenceTest, EachCallWritesIntoItsOwnBackingsAndState) {
    tdttest::TdtScript script;
    script.answer(0, 8192, tdttest::JointAnswer(7, 0.25f, 2)).answer(1, 8192, tdttest::JointAnswer(9, 0.75f, 3));
    TdtModelInference inference;
    // One-element Int32 target and length arrays, handed unchanged to every decoder call.
    auto targets = MLMultiArray::make({1, 1}, i32);
    auto targetLength = MLMultiArray::make({1}, i32, {1});

    auto first = TdtDecoderState::make(2);
    auto second = TdtDecoderState::make(2);
    struct Step {
        TdtDecoderState* state;
        int token;
        double runs;  // element 0 of the hidden state counts the runs fed from it
    };
    // The calls alternate between the two states. Counted per state, first reaches runs 1, 2 and 3
    // and second reaches 1 and 2. Writing into a state from an earlier call would mix the counts.
    const Step steps[] = {{&first, 8192, 1}, {&second, 8192, 1}, {&first, 5, 2}, {&second, 6, 2}, {&first, 4, 3}};
    for (const auto& step : steps) {
        const auto [output, next] = inference.runDecoder(step.token, *step.state, *script.decoder, targets, targetLength);
        // The returned state refers to the same hidden and cell arrays as the state passed in, so
        // the new memory was written in place.
        EXPECT_EQ(next.hiddenState, step.state->hiddenState);
        EXPECT_EQ(next.cellState, step.state->cellState);
        EXPECT_EQ(step.state->hiddenState->value(0), step.runs);
        // Element 0 of the cell state holds the token of the latest call for that state.
        EXPECT_EQ(step.state->cellState->value(0), step.token);
        // Element 639 of the decoder output repeats the token fed, showing each output belongs to
        // its own call.
        EXPECT_EQ(output->featureValue("decoder")->multiArrayValue()->value(639), step.token);
    }
    // After the loop, each state still holds only its own last token: 4 for first, 6 for second,
    // with second run twice.
    EXPECT_EQ(first.cellState->value(0), 4);
    EXPECT_EQ(second.cellState->value(0), 6);
    EXPECT_EQ(second.hiddenState->value(0), 2);

    auto encoder = script.encoder(2);
    // Two frames of hidden size 4 from the script's encoder output.
    const EncoderFrameView frames(encoder, 2, 4);
    auto encoderStep = MLMultiArray::make({1, 4, 1}, callFloat32);
    auto decoderStep = MLMultiArray::make({1, 640, 1}, callFloat32);
    // Every decoder element is 8192, the value the script's answers were registered under. As the
    // expectations below show, frame 0 yields token 7 and frame 1 yields token 9.
    for (std::int64_t k = 0; k < 640; ++k) decoderStep->setValue(k, 8192);
    const murmel::ReusableJointInputProvider input(encoderStep, decoderStep);
    struct Backings {
        // Each backing starts at -1, so a backing no call wrote still reads -1.
        std::shared_ptr<MLMultiArray> token = one(i32, -1), probability = one(callFloat32, -1), duration = one(i32, -1);
        int expectedToken = -1;
    } a, b;
    struct JointStep {
        Backings* backings;
        int frame;
        int token;
        float probability;
        int durationBin;
    };
    // Alternates between backing sets and revisits both frames, so each set receives both answers
    // in turn.
    const JointStep jointSteps[] = {{&a, 0, 7, 0.25f, 2}, {&b, 1, 9, 0.75f, 3}, {&a, 1, 9, 0.75f, 3}, {&b, 0, 7, 0.25f, 2}};
    for (const auto& step : jointSteps) {
        // false asks for no top-K, so the decision must carry empty top-K lists.
        const auto decision = inference.runJointPrepared(frames, step.frame, *decoderStep, *script.joint, *encoderStep,
                                                         encoderStep->data<float>(), encoderStep->strides()[1], input,
                                                         step.backings->token, step.backings->probability,
                                                         step.backings->duration, false);
        EXPECT_EQ(decision, (murmel::TdtJointDecision{step.token, step.probability, step.durationBin, {}, {}}));
        EXPECT_EQ(step.backings->token->value(0), step.token);
        EXPECT_EQ(step.backings->probability->value(0), step.probability);
        EXPECT_EQ(step.backings->duration->value(0), step.durationBin);
        step.backings->expectedToken = step.token;
        // The other set must still hold its own last token, or -1 before its first call. The first
        // step checks b at -1 right after writing into a.
        const Backings& other = step.backings == &a ? b : a;
        EXPECT_EQ(other.token->value(0), other.expectedToken) << "the other call's backing was written";
    }
}
