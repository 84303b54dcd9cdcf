// The checks that refuse a pack whose tensors do not hold what the runners write and read: each case a
// model description one tensor off, on scripted models (their bodies never run).
#include "Murmel/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "Murmel/LFM3Audio/LFM3AudioCoreMLEncoder.hpp"
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace lfm3_shape_checks_tests {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using Type = platform::MLMultiArrayDataType;

// Elements default to float32.
MLFeatureDescription array(const std::string& name, std::vector<std::int64_t> shape, Type type = Type::float32) {
    return MLFeatureDescription::multiArray(name, std::move(shape), type);
}

// Loads a scripted model of `description` and hands it to `check`; returns the refusal's text, or "".
std::string refusal(MLModelDescription description, const std::function<void(const platform::MLModel&)>& check) {
    testsupport::ScriptedModel scripted(std::move(description), [](const platform::MLFeatureProvider&, platform::MLState*) {
        return platform::MLFeatureDictionary{};
    });
    testsupport::TemporaryDirectory directory;
    const auto model = scripted.load(directory.path(), "Model.mlmodelc");
    try {
        check(*model);
    } catch (const LFM3AudioError& error) {
        return error.what();
    }
    return "";
}

// An encoder function for T = 12 with every tensor as it should be, then `change` applied.
MLModelDescription encoder(const std::function<void(MLModelDescription&)>& change = {}) {
    MLModelDescription d;
    d.addInput(array("mel", {1, 128, 104})).addInput(array("m1", {1, 52})).addInput(array("m2", {1, 26}));
    d.addInput(array("mask", {1, 12, 43})).addInput(array("conv", {1, 128, 8})).addInput(array("k", {1, 31, 16}));
    d.addInput(array("v", {1, 31, 16}));
    d.addOutput(array("emb", {1, 12, 2048})).addOutput(array("conv_out", {1, 128, 8})).addOutput(array("k_out", {1, 31, 16}));
    d.addOutput(array("v_out", {1, 31, 16}));
    if (change) change(d);
    return d;
}

TEST(LFM3AudioShapeChecksTest, EncoderFunctionsMustFitTheirRowsPerCall) {
    // validate takes the model and its rows per call, here 12.
    const auto check = [](const platform::MLModel& model) { LFM3AudioCoreMLEncoder::validate(model, 12); };
    EXPECT_EQ(refusal(encoder(), check), "");
    // Six emb rows hold 6 × 2048 = 12,288, short of 24,576, and a k_out of 30 rows differs from
    // k's 31. A mask of 12 × 42 = 504 is refused although it is only one column short, since its
    // count must be exact. Missing tensors are named without the function prefix.
    const std::vector<std::pair<std::function<void(MLModelDescription&)>, std::string>> cases = {
        {[](MLModelDescription& d) { d.addOutput(array("emb", {1, 6, 2048})); },
         "Invalid LFM3-Audio model: AudioEncoder function n12: output emb holds 12288 values, expected at least 24576"},
        {[](MLModelDescription& d) { d.outputDescriptionsByName.erase("emb"); }, "Invalid LFM3-Audio model: missing tensor emb"},
        {[](MLModelDescription& d) { d.addOutput(array("k_out", {1, 30, 16})); },
         "Invalid LFM3-Audio model: AudioEncoder function n12: output k_out does not have the shape of input k"},
        {[](MLModelDescription& d) { d.addInput(array("mask", {1, 12, 42})); },
         "Invalid LFM3-Audio model: AudioEncoder function n12: input mask holds 504 values, expected 516"},
        {[](MLModelDescription& d) { d.inputDescriptionsByName.erase("conv"); }, "Invalid LFM3-Audio model: missing tensor conv"},
    };
    for (const auto& [change, message] : cases) EXPECT_EQ(refusal(encoder(change), check), message);
}

// A pack configuration with hidden size 2048, head size 16 and a 4-slot sliding window.
LFM3AudioPackConfig config() {
    LFM3AudioPackConfig c;
    c.hiddenSize = 2048;
    c.headDim = 16;
    c.fifoLen = 4;
    c.vocabSize = 320;
    return c;
}

// The first stage of a function of width 4 and span 64, then `change` applied.
MLModelDescription stage(const std::function<void(MLModelDescription&)>& change = {}) {
    MLModelDescription d;
    d.addInput(array("x", {1, 4, 2048})).addInput(array("cos_g", {1, 4, 16})).addInput(array("sin_g", {1, 4, 16}));
    d.addInput(array("mask_g", {1, 1, 4, 64})).addInput(array("mask_s", {1, 4, 8})).addInput(array("write_pos", {1}, Type::int32));
    d.addInput(array("onehot", {1, 64, 1}));
    d.addOutput(array("h", {1, 4, 2048}));
    if (change) change(d);
    return d;
}

TEST(LFM3AudioShapeChecksTest, StageModelsMustHoldEveryRowACallWrites) {
    // The arguments are the stage index, the rows per call and the span, matching "(q 4, span 64)"
    // in the messages.
    const auto check = [](const platform::MLModel& model) { LFM3AudioCoreMLBackbone::validateStage(model, 0, 4, 64, config()); };
    EXPECT_EQ(refusal(stage(), check), "");
    const std::string where = "Invalid LFM3-Audio model: backbone stage 0 (q 4, span 64): ";
    // Each case replaces one tensor with one that is too small or of the wrong element type, or
    // removes it; missing tensors are named without the stage prefix.
    const std::vector<std::pair<std::function<void(MLModelDescription&)>, std::string>> cases = {
        {[](MLModelDescription& d) { d.addInput(array("x", {1, 1, 2048})); }, where + "x holds 2048 values, needs at least 8192"},
        {[](MLModelDescription& d) { d.inputDescriptionsByName.erase("x"); }, "Invalid LFM3-Audio model: missing tensor x"},
        {[](MLModelDescription& d) { d.addOutput(array("h", {1, 3, 2048})); }, where + "h holds 6144 values, needs at least 8192"},
        {[](MLModelDescription& d) { d.outputDescriptionsByName.erase("h"); }, "Invalid LFM3-Audio model: missing tensor h"},
        {[](MLModelDescription& d) { d.addInput(array("sin_g", {1, 4, 8})); }, where + "sin_g holds 32 values, needs at least 64"},
        {[](MLModelDescription& d) { d.addInput(array("mask_g", {4, 64})); }, where + "mask_g needs at least 4 dimensions"},
        {[](MLModelDescription& d) { d.addInput(array("mask_g", {1, 1, 2, 64})); }, where + "mask_g holds 128 values, needs at least 256"},
        {[](MLModelDescription& d) { d.addInput(array("mask_s", {1, 4, 7})); }, where + "mask_s holds 28 values, needs at least 32"},
        {[](MLModelDescription& d) { d.addInput(array("write_pos", {1})); }, where + "write_pos must hold 32-bit integers"},
        {[](MLModelDescription& d) { d.addInput(array("onehot", {1, 32, 1})); }, where + "onehot holds 32 values, needs at least 64"},
        {[](MLModelDescription& d) { d.addInput(array("x", {1, 4, 2048}, Type::int32)); }, where + "x must hold floats"},
    };
    for (const auto& [change, message] : cases) EXPECT_EQ(refusal(stage(change), check), message);
    // Later stages take the previous stage's "h" and need no "x" of their own.
    EXPECT_EQ(refusal(stage([](MLModelDescription& d) { d.inputDescriptionsByName.erase("x"); }),
                      [](const platform::MLModel& model) { LFM3AudioCoreMLBackbone::validateStage(model, 1, 4, 64, config()); }),
              "");
}

TEST(LFM3AudioShapeChecksTest, TheHeadMustTakeAHiddenRowAndReturnCandidatePairs) {
    // The head takes one hidden row h and rp of vocab size 320, and returns topk_v values and
    // topk_i indices of the same shape.
    const auto head = [](const std::function<void(MLModelDescription&)>& change) {
        MLModelDescription d;
        d.addInput(array("h", {1, 1, 2048})).addInput(array("rp", {1, 1, 320}));
        d.addOutput(array("topk_v", {1, 5, 4})).addOutput(array("topk_i", {1, 5, 4}, Type::int32));
        if (change) change(d);
        return d;
    };
    const auto check = [](const platform::MLModel& model) { LFM3AudioCoreMLBackbone::validateHead(model, config()); };
    EXPECT_EQ(refusal(head({}), check), "");
    // A topk_i of 5 × 3 = 15 candidates is fewer than topk_v's 20, and a topk_i declared float32
    // instead of int32 is refused by type.
    const std::vector<std::pair<std::function<void(MLModelDescription&)>, std::string>> cases = {
        {[](MLModelDescription& d) { d.addInput(array("h", {1, 1, 1024})); }, "Invalid LFM3-Audio model: head input h must hold 2048 half values"},
        {[](MLModelDescription& d) { d.outputDescriptionsByName.erase("topk_v"); }, "Invalid LFM3-Audio model: missing tensor topk_v"},
        {[](MLModelDescription& d) { d.outputDescriptionsByName.erase("topk_i"); }, "Invalid LFM3-Audio model: missing tensor topk_i"},
        {[](MLModelDescription& d) { d.addOutput(array("topk_i", {1, 5, 3}, Type::int32)); },
         "Invalid LFM3-Audio model: head output topk_i holds fewer candidates than topk_v"},
        {[](MLModelDescription& d) { d.addOutput(array("topk_i", {1, 5, 4})); },
         "Invalid LFM3-Audio model: head outputs topk_v (half) and topk_i (32-bit integers) have other types"},
    };
    for (const auto& [change, message] : cases) EXPECT_EQ(refusal(head(change), check), message);
}

}  // namespace lfm3_shape_checks_tests
