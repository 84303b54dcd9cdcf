#include "Platform/Environment.hpp"
#include "Platform/ML/MLArrayBatchProvider.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLModelKindRegistry.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>

using namespace platform;
using testsupport::ScriptedModel;
using testsupport::TemporaryDirectory;

namespace {

constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto f16 = MLMultiArrayDataType::float16;
constexpr auto i32 = MLMultiArrayDataType::int32;

std::shared_ptr<MLMultiArray> array(MLMultiArray::Shape shape, std::vector<double> values,
                                    MLMultiArrayDataType type = f32) {
    return MLMultiArray::make(std::move(shape), type, values);
}

std::shared_ptr<MLMultiArray> output(const std::shared_ptr<MLFeatureProvider>& result, const std::string& name) {
    auto value = result->featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// y = x * scale + offset, elementwise, for x of shape [1, 4].
ScriptedModel makeAffine() {
    return ScriptedModel(
        MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("x", {1, 4}, f32))
            .addInput(MLFeatureDescription::doubleValue("scale"))
            .addOutput(MLFeatureDescription::multiArray("y", {1, 4}, f32)),
        [](const MLFeatureProvider& in, MLState*) {
            const auto x = in.featureValue("x")->multiArrayValue();
            const double scale = in.featureValue("scale")->doubleValue();
            auto y = MLMultiArray::make({1, 4}, f32);
            for (int i = 0; i < 4; ++i) y->setValue(i, x->value(i) * scale + 1.0);
            return MLFeatureDictionary{{"y", y}};
        });
}

MLDictionaryFeatureProvider affineInput(std::shared_ptr<MLMultiArray> x, double scale) {
    return MLDictionaryFeatureProvider({{"x", std::move(x)}, {"scale", MLFeatureValue::withDouble(scale)}});
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

}  // namespace

TEST(MLModelManifestTest, DescriptionsAndFunctionsSurviveTheFolderFormat) {
    MLModelManifest manifest;
    manifest.kind = "example";
    manifest.parametersJSON = R"({"graph":"model.onnx","layers":2})";
    MLModelDescription encoder;
    MLMultiArrayShapeConstraint enumerated{MLMultiArrayShapeConstraintType::enumerated, {{1, 80, 100}, {1, 80, 200}}, {}};
    MLMultiArrayShapeConstraint ranged{MLMultiArrayShapeConstraintType::range, {}, {MLSizeRange::between(1, 1), MLSizeRange::between(1, 512)}};
    encoder.addInput(MLFeatureDescription::multiArray("mel", {1, 80, 100}, f32, enumerated))
        .addInput(MLFeatureDescription::multiArray("ids", {1, 1}, i32, ranged))
        .addInput(MLFeatureDescription::int64("step"))
        .addInput(MLFeatureDescription::string("language"))
        .addOutput(MLFeatureDescription::multiArray("encoder", {1, 1024, 100}, f16))
        .addState(MLFeatureDescription::state("k_cache0", {512, 16}, f16));
    encoder.inputDescriptionsByName["step"].isOptional = true;
    encoder.metadata.author = "tests";
    encoder.metadata.creatorDefined = {{"chunk_len", "6"}};
    manifest.functions = {{"enc_5000ms", encoder, R"({"file":"a.onnx"})"}, {"enc_15000ms", MLModelDescription{}, "{}"}};
    manifest.defaultFunctionName = "enc_15000ms";

    TemporaryDirectory directory;
    manifest.write(directory / "Encoder.mlmodelc");
    const auto read = MLModelManifest::read(directory / "Encoder.mlmodelc");
    EXPECT_EQ(read.kind, "example");
    EXPECT_EQ(read.parametersJSON, R"({"graph":"model.onnx","layers":2})");
    EXPECT_EQ(read.functionNames(), (std::vector<std::string>{"enc_5000ms", "enc_15000ms"}));
    EXPECT_EQ(read.defaultFunctionName, "enc_15000ms");
    EXPECT_EQ(read.functions[0].description, encoder);
    EXPECT_EQ(read.functions[0].parametersJSON, R"({"file":"a.onnx"})");
    EXPECT_EQ(MLModel::functionNames(directory / "Encoder.mlmodelc"), read.functionNames());
}

TEST(MLModelTest, LoadFailuresNameTheFolderAndTheReason) {
    TemporaryDirectory directory;
    const auto folder = directory / "Broken.mlmodelc";
    const std::string valid = R"({"formatVersion":1,"kind":"%KIND%","description":{}})";
    struct Case {
        const char* what;
        std::optional<std::string> manifest;  // none: no coremldata.bin
        MLModelError::Code code;
        std::string reason;
    };
    const Case cases[] = {
        {"no manifest", std::nullopt, MLModelError::Code::io, "coremldata.bin is missing"},
        {"not JSON", "{formatVersion", MLModelError::Code::parameters, "coremldata.bin is malformed: it is not valid JSON"},
        {"another platform's compiled folder", std::string("\x08\x03\x12\x00\x9f binary", 12), MLModelError::Code::parameters,
         "this looks like a model compiled for another platform, which cannot run here"},
        {"future format", R"({"formatVersion":2,"kind":"k","description":{}})", MLModelError::Code::parameters,
         "format version 2 is not supported"},
        {"no kind", R"({"formatVersion":1,"description":{}})", MLModelError::Code::parameters, "needs a string \"kind\""},
        {"bad data type", R"({"formatVersion":1,"kind":"k","description":{"inputs":[{"name":"x","type":"multiArray","dataType":"Int8","shape":[1]}]}})",
         MLModelError::Code::parameters, "unknown data type \"Int8\""},
        {"unknown default function", R"({"formatVersion":1,"kind":"k","functions":[{"name":"a","description":{}}],"defaultFunctionName":"b"})",
         MLModelError::Code::parameters, "the default function \"b\" is not one of its functions"},
        {"unregistered kind", R"({"formatVersion":1,"kind":"nobody.registered.this","description":{}})",
         MLModelError::Code::customModel, "unknown model kind 'nobody.registered.this'"},
    };
    for (const auto& entry : cases) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        if (entry.manifest) writeText(folder / "coremldata.bin", *entry.manifest);
        try {
            MLModel::load(folder);
            ADD_FAILURE() << entry.what << " loaded";
        } catch (const MLModelError& error) {
            const std::string text = error.what();
            EXPECT_EQ(error.code(), entry.code) << entry.what;
            EXPECT_EQ(text.rfind("Failed to load model at " + folder.string() + ": ", 0), 0u) << text;
            EXPECT_NE(text.find(entry.reason), std::string::npos) << text;
        }
    }
    try {
        MLModel::load(directory / "Missing.mlmodelc");
        ADD_FAILURE() << "a missing folder loaded";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::io);
        EXPECT_NE(std::string(error.what()).find("Missing.mlmodelc"), std::string::npos);
    }
}

// What a load failure quotes from outside (the folder's name, a kind or function name from the manifest)
// may be no UTF-8 or hold control characters: the message is text all the same, the stray bytes escaped.
TEST(MLModelTest, LoadFailuresQuoteOutsideNamesPrintably) {
    TemporaryDirectory directory;
    const auto folder = directory / "Odd\xFF\x1B.mlmodelc";
    const std::string quoted = "Odd\\xff\\x1b.mlmodelc";
    struct Case {
        const char* what;
        std::optional<std::string> manifest;  // none: no coremldata.bin
        std::string reason;
    };
    const Case cases[] = {
        {"no manifest", std::nullopt, "coremldata.bin is missing"},
        {"not JSON", "{formatVersion", "coremldata.bin is malformed"},
        {"a kind with a control character", R"({"formatVersion":1,"kind":"bell\u0007kind","description":{}})",
         "unknown model kind 'bell\\x07kind'"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        if (entry.manifest) writeText(folder / "coremldata.bin", *entry.manifest);
        try {
            MLModel::load(folder);
            ADD_FAILURE() << "loaded";
        } catch (const MLModelError& error) {
            const std::string text = error.what();
            EXPECT_EQ(text, utf8::printable(text)) << utf8::printable(text);
            EXPECT_EQ(text.rfind("Failed to load model at " + (directory / quoted).string() + ": ", 0), 0u) << utf8::printable(text);
            EXPECT_NE(text.find(entry.reason), std::string::npos) << utf8::printable(text);
        }
    }
}

TEST(MLModelTest, PredictsThroughTheKindAndRecordsTheConfiguration) {
    TemporaryDirectory directory;
    auto affine = makeAffine();
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    auto model = affine.load(directory.path(), "Affine.mlmodelc", configuration);

    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(model->kind(), affine.kind());
    EXPECT_EQ(model->modelDescription().inputDescriptionsByName.size(), 2u);
    EXPECT_TRUE(std::filesystem::is_regular_file(directory / "Affine.mlmodelc" / "coremldata.bin"));

    auto result = model->prediction(affineInput(array({1, 4}, {1, 2, 3, 4}), 2.0));
    EXPECT_EQ(result->featureNames(), (std::set<std::string>{"y"}));
    EXPECT_EQ(output(result, "y")->floatValues(), (std::vector<float>{3, 5, 7, 9}));

    // An input of another element type is converted to the declared one before the kind sees it.
    auto half = model->prediction(affineInput(array({1, 4}, {1, 2, 3, 4}, f16), 1.0));
    EXPECT_EQ(output(half, "y")->floatValues(), (std::vector<float>{2, 3, 4, 5}));

    auto asyncResult = model->predictionAsync(std::make_shared<MLDictionaryFeatureProvider>(affineInput(array({1, 4}, {0, 0, 0, 1}), 3.0)));
    EXPECT_EQ(output(asyncResult.get(), "y")->floatValues(), (std::vector<float>{1, 1, 1, 4}));
    EXPECT_EQ(affine.predictionCount(), 3);
}

TEST(MLModelTest, InputsThatDoNotFitTheDescriptionAreRefused) {
    TemporaryDirectory directory;
    auto affine = makeAffine();
    auto model = affine.load(directory.path(), "Affine.mlmodelc");
    struct Case {
        const char* what;
        MLDictionaryFeatureProvider input;
        std::string text;
    };
    const Case cases[] = {
        {"missing input", MLDictionaryFeatureProvider({{"x", array({1, 4}, {0, 0, 0, 0})}}),
         "Required input feature 'scale' was not provided"},
        {"wrong shape", affineInput(array({1, 5}, {0, 0, 0, 0, 0}), 1.0), "Input 'x' of the model " +
                                                                              (directory / "Affine.mlmodelc").string() +
                                                                              " has shape [1, 5], expected [1, 4]"},
        {"wrong type", MLDictionaryFeatureProvider({{"x", array({1, 4}, {0, 0, 0, 0})}, {"scale", MLFeatureValue::withInt64(1)}}),
         "Input 'scale' of the model " + (directory / "Affine.mlmodelc").string() + " must be Double, got Int64"},
    };
    for (const auto& entry : cases) {
        try {
            model->prediction(entry.input);
            ADD_FAILURE() << entry.what << " was accepted";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::featureType) << entry.what;
            EXPECT_NE(std::string(error.what()).find(entry.text), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(affine.predictionCount(), 0);
}

TEST(MLModelTest, OutputsThatDoNotFitTheDescriptionAreRefused) {
    // Declared "b", "d" (multi-arrays) and "f" (a double); the kind returns the outputs of each case.
    TemporaryDirectory directory;
    MLFeatureDictionary returned;
    ScriptedModel kind(MLModelDescription{}
                           .addInput(MLFeatureDescription::doubleValue("x"))
                           .addOutput(MLFeatureDescription::multiArray("b", {1}, f32))
                           .addOutput(MLFeatureDescription::multiArray("d", {1}, f32))
                           .addOutput(MLFeatureDescription::doubleValue("f")),
                       [&returned](const MLFeatureProvider&, MLState*) { return returned; });
    auto model = kind.load(directory.path(), "Outputs.mlmodelc");
    const MLFeatureValue one = array({1}, {1});
    const MLFeatureValue number = MLFeatureValue::withDouble(2);
    const std::string label = "The model " + (directory / "Outputs.mlmodelc").string();
    struct Case {
        const char* what;
        MLFeatureDictionary outputs;
        std::string text;  // empty: accepted
    };
    const Case cases[] = {
        {"all declared", {{"b", one}, {"d", one}, {"f", number}}, ""},
        {"one before every declared name", {{"a", one}, {"b", one}, {"d", one}, {"f", number}}, label + " produced undeclared output 'a'"},
        {"one between declared names", {{"b", one}, {"c", one}, {"d", one}, {"f", number}}, label + " produced undeclared output 'c'"},
        {"one after every declared name", {{"b", one}, {"d", one}, {"f", number}, {"g", one}}, label + " produced undeclared output 'g'"},
        {"one missing", {{"b", one}, {"f", number}}, label + " produced no value for output 'd'"},
        {"the last missing", {{"b", one}, {"d", one}}, label + " produced no value for output 'f'"},
        {"one missing and one undeclared", {{"b", one}, {"e", one}, {"f", number}}, label + " produced undeclared output 'e'"},
        {"another type", {{"b", one}, {"d", number}, {"f", number}}, label + " produced Double for output 'd', declared MultiArray"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        returned = entry.outputs;
        if (entry.text.empty()) {
            const auto outputs = model->prediction(MLDictionaryFeatureProvider({{"x", number}}));
            EXPECT_EQ(outputs->featureNames(), (std::set<std::string>{"b", "d", "f"}));
            EXPECT_EQ(outputs->featureValue("f")->doubleValue(), 2.0);
            continue;
        }
        try {
            model->prediction(MLDictionaryFeatureProvider({{"x", number}}));
            ADD_FAILURE() << "accepted";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::customModel);
            EXPECT_EQ(std::string(error.what()), entry.text);
        }
    }
}

TEST(MLModelTest, FlexibleShapesFollowTheirConstraint) {
    TemporaryDirectory directory;
    MLMultiArrayShapeConstraint enumerated{MLMultiArrayShapeConstraintType::enumerated, {{1, 2}, {1, 8}}, {}};
    MLMultiArrayShapeConstraint ranged{MLMultiArrayShapeConstraintType::range, {}, {MLSizeRange::between(1, 1), MLSizeRange::between(2, 4)}};
    ScriptedModel flexible(MLModelDescription{}
                               .addInput(MLFeatureDescription::multiArray("a", {1, 2}, f32, enumerated))
                               .addInput(MLFeatureDescription::multiArray("b", {1, 2}, f32, ranged))
                               .addOutput(MLFeatureDescription::int64("n")),
                           [](const MLFeatureProvider& in, MLState*) {
                               return MLFeatureDictionary{{"n", MLFeatureValue::withInt64(in.featureValue("a")->multiArrayValue()->count() +
                                                                                          in.featureValue("b")->multiArrayValue()->count())}};
                           });
    auto model = flexible.load(directory.path(), "Flexible.mlmodelc");
    auto run = [&](std::int64_t a, std::int64_t b) {
        MLDictionaryFeatureProvider input({{"a", MLMultiArray::make({1, a}, f32)}, {"b", MLMultiArray::make({1, b}, f32)}});
        return model->prediction(input)->featureValue("n")->int64Value();
    };
    EXPECT_EQ(run(8, 4), 12);
    EXPECT_EQ(run(2, 2), 4);
    EXPECT_THROW(run(4, 2), MLModelError);  // not enumerated
    EXPECT_THROW(run(2, 5), MLModelError);  // above the range
}

TEST(MLModelTest, OutputBackingsReceiveTheOutputsThroughTheirStrides) {
    TemporaryDirectory directory;
    auto affine = makeAffine();
    auto model = affine.load(directory.path(), "Affine.mlmodelc");

    // A Float16 backing with rows padded to 16 slots: the model converts and writes through the strides.
    std::vector<std::uint16_t> memory(16, 0xffff);
    auto backing = MLMultiArray::make(memory.data(), {1, 4}, f16, {16, 1});
    MLPredictionOptions options;
    options.outputBackings = {{"y", backing}};
    auto result = model->prediction(affineInput(array({1, 4}, {0, 1, 2, 3}), 0.5), options);
    EXPECT_EQ(output(result, "y"), backing);  // that very array
    EXPECT_EQ(backing->floatValues(), (std::vector<float>{1, 1.5f, 2, 2.5f}));
    EXPECT_EQ(memory[4], 0xffff);

    struct Case {
        const char* what;
        std::string name;
        std::shared_ptr<MLMultiArray> backing;
        std::string text;
    };
    auto untouched = array({1, 5}, {9, 9, 9, 9, 9});
    const Case cases[] = {
        {"unknown output", "z", MLMultiArray::make({1, 4}, f32), "Output backing 'z' names no output"},
        {"integer backing", "y", MLMultiArray::make({1, 4}, i32), "is Int32, but the output is Float32"},
        {"other shape", "y", untouched, "has shape [1, 5], but the output has shape [1, 4]"},
    };
    for (const auto& entry : cases) {
        MLPredictionOptions bad;
        bad.outputBackings = {{entry.name, entry.backing}};
        try {
            model->prediction(affineInput(array({1, 4}, {0, 1, 2, 3}), 1.0), bad);
            ADD_FAILURE() << entry.what << " was accepted";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::featureType);
            EXPECT_NE(std::string(error.what()).find(entry.text), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(untouched->floatValues(), (std::vector<float>{9, 9, 9, 9, 9}));
}

TEST(MLModelTest, ABackingMayBeTheInputItIsComputedFrom) {
    // A recurrent step: h_out = h_in + x, with h_out written back into the h_in array.
    TemporaryDirectory directory;
    ScriptedModel step(MLModelDescription{}
                           .addInput(MLFeatureDescription::multiArray("h_in", {2, 1, 3}, f32))
                           .addInput(MLFeatureDescription::multiArray("x", {3}, f32))
                           .addOutput(MLFeatureDescription::multiArray("h_out", {2, 1, 3}, f32))
                           .addOutput(MLFeatureDescription::multiArray("sum", {1}, f32)),
                       [](const MLFeatureProvider& in, MLState*) {
                           const auto h = in.featureValue("h_in")->multiArrayValue();
                           const auto x = in.featureValue("x")->multiArrayValue();
                           auto next = MLMultiArray::make({2, 1, 3}, f32);
                           double total = 0;
                           for (int i = 0; i < 6; ++i) {
                               next->setValue(i, h->value(i) + x->value(i % 3));
                               total += h->value(i);
                           }
                           return MLFeatureDictionary{{"h_out", next}, {"sum", array({1}, {total})}};
                       });
    auto model = step.load(directory.path(), "Step.mlmodelc");
    auto hidden = array({2, 1, 3}, {0, 0, 0, 1, 1, 1});
    const auto x = array({3}, {1, 2, 3});
    MLPredictionOptions options;
    options.outputBackings = {{"h_out", hidden}};
    for (int round = 0; round < 2; ++round) {
        auto result = model->prediction(MLDictionaryFeatureProvider({{"h_in", hidden}, {"x", x}}), options);
        EXPECT_EQ(output(result, "h_out"), hidden);
    }
    EXPECT_EQ(hidden->floatValues(), (std::vector<float>{2, 4, 6, 3, 5, 7}));
}

TEST(MLModelTest, StatefulModelsKeepTheirMemoryInTheState) {
    TemporaryDirectory directory;
    // Accumulates x into the state "total" and returns the running total.
    ScriptedModel accumulator(MLModelDescription{}
                                  .addInput(MLFeatureDescription::multiArray("x", {2}, f32))
                                  .addOutput(MLFeatureDescription::multiArray("total", {2}, f32))
                                  .addState(MLFeatureDescription::state("total_state", {2}, f16)),
                              [](const MLFeatureProvider& in, MLState* state) {
                                  auto buffer = state->multiArrayLocked("total_state");
                                  const auto x = in.featureValue("x")->multiArrayValue();
                                  for (int i = 0; i < 2; ++i) buffer->setValue(i, buffer->value(i) + x->value(i));
                                  auto total = MLMultiArray::make({2}, f32);
                                  total->copyValues(*buffer);
                                  return MLFeatureDictionary{{"total", total}};
                              });
    auto model = accumulator.load(directory.path(), "Accumulator.mlmodelc");
    auto first = model->makeState();
    auto second = model->makeState();
    const MLDictionaryFeatureProvider input({{"x", array({2}, {1, 0.5})}});
    model->prediction(input, *first);
    auto result = model->prediction(input, *first);
    model->prediction(input, *second);
    EXPECT_EQ(output(result, "total")->floatValues(), (std::vector<float>{2, 1}));
    first->withMultiArray("total_state", [](MLMultiArray& buffer) {
        EXPECT_EQ(buffer.dataType(), f16);
        EXPECT_TRUE(buffer.isContiguous());
        EXPECT_EQ(buffer.floatValues(), (std::vector<float>{2, 1}));
        buffer.setValue(0, 10);
    });
    EXPECT_EQ(output(model->prediction(input, *first), "total")->floatValues(), (std::vector<float>{11, 1.5f}));
    second->withMultiArray("total_state", [](MLMultiArray& buffer) { EXPECT_EQ(buffer.floatValues(), (std::vector<float>{1, 0.5f})); });

    EXPECT_THROW(model->prediction(input), MLModelError);  // stateful without a state
    EXPECT_THROW(first->withMultiArray("nothing", [](MLMultiArray&) {}), MLModelError);
    auto affine = makeAffine();
    auto stateless = affine.load(directory.path(), "Affine.mlmodelc");
    EXPECT_THROW(stateless->makeState(), MLModelError);
    MLState foreign({{"total_state", MLMultiArray::make({3}, f16)}});
    EXPECT_THROW(model->prediction(input, foreign), MLModelError);
}

TEST(MLModelTest, MultiFunctionFoldersLoadOneFunctionAtATimeAndShareState) {
    TemporaryDirectory directory;
    auto stateDescription = [](const char* output) {
        return MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("x", {1}, f32))
            .addOutput(MLFeatureDescription::multiArray(output, {1}, f32))
            .addState(MLFeatureDescription::state("memory", {1}, f32));
    };
    ScriptedModel multi;
    multi.addFunction("prefill", stateDescription("written"),
                      [](const MLFeatureProvider& in, MLState* state) {
                          state->multiArrayLocked("memory")->setValue(0, in.featureValue("x")->multiArrayValue()->value(0));
                          return MLFeatureDictionary{{"written", array({1}, {1})}};
                      })
        .addFunction("decode", stateDescription("recalled"),
                     [](const MLFeatureProvider& in, MLState* state) {
                         const double memory = state->multiArrayLocked("memory")->value(0);
                         return MLFeatureDictionary{{"recalled", array({1}, {memory + in.featureValue("x")->multiArrayValue()->value(0)})}};
                     })
        .setDefaultFunction("decode");
    const auto folder = multi.writeCompiled(directory.path(), "Stages.mlmodelc");
    EXPECT_EQ(MLModel::functionNames(folder), (std::vector<std::string>{"prefill", "decode"}));

    MLModelConfiguration prefillConfiguration;
    prefillConfiguration.functionName = "prefill";
    auto prefill = MLModel::load(folder, prefillConfiguration);
    auto decode = MLModel::load(folder);  // the default function
    EXPECT_EQ(prefill->functionName(), "prefill");
    EXPECT_EQ(decode->functionName(), "decode");

    auto state = prefill->makeState();
    prefill->prediction(MLDictionaryFeatureProvider({{"x", array({1}, {40})}}), *state);
    auto recalled = decode->prediction(MLDictionaryFeatureProvider({{"x", array({1}, {2})}}), *state);
    EXPECT_EQ(output(recalled, "recalled")->floatValues(), (std::vector<float>{42}));

    MLModelConfiguration unknown;
    unknown.functionName = "enc_5000ms";
    try {
        MLModel::load(folder, unknown);
        ADD_FAILURE() << "an unknown function loaded";
    } catch (const MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find("no function named 'enc_5000ms' (functions: prefill, decode)"), std::string::npos)
            << error.what();
    }
    auto affine = makeAffine();
    EXPECT_THROW(MLModel::load(affine.writeCompiled(directory.path(), "Single.mlmodelc"), unknown), MLModelError);
    EXPECT_TRUE(MLModel::functionNames(directory / "Single.mlmodelc").empty());
}

TEST(MLModelTest, BatchPredictionsKeepTheirOrder) {
    TemporaryDirectory directory;
    auto affine = makeAffine();
    auto model = affine.load(directory.path(), "Affine.mlmodelc");
    std::vector<std::shared_ptr<MLFeatureProvider>> inputs;
    for (int i = 0; i < 3; ++i) {
        inputs.push_back(std::make_shared<MLDictionaryFeatureProvider>(affineInput(array({1, 4}, {double(i), 0, 0, 0}), 10.0)));
    }
    auto results = model->predictions(MLArrayBatchProvider(inputs));
    ASSERT_EQ(results->count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(output(results->features(i), "y")->value(0), 10.0 * i + 1);

    MLPredictionOptions options;
    options.outputBackings = {{"y", MLMultiArray::make({1, 4}, f32)}};
    EXPECT_THROW(model->predictions(MLArrayBatchProvider(inputs), options), MLModelError);
}

TEST(MLModelTest, PackagesCompileIntoATemporaryCompiledFolder) {
    TemporaryDirectory directory;
    auto affine = makeAffine();
    const auto package = affine.writePackage(directory.path(), "Affine.mlpackage");
    writeText(package / "weights" / "table.bin", "weights");

    // The temporary folder is the one the environment's one place names: here this test's own.
    const auto temporary = directory / "tmp";
    std::filesystem::create_directories(temporary);
    std::filesystem::path compiled;
    {
        const platform::Environment::Scoped tmp("TMPDIR", temporary.string());
        compiled = MLModel::compileModel(package);
    }
    EXPECT_EQ(compiled.filename(), "Affine.mlmodelc");
    EXPECT_EQ(compiled.parent_path().parent_path(), temporary);
    EXPECT_TRUE(std::filesystem::is_regular_file(compiled / "coremldata.bin"));
    EXPECT_TRUE(std::filesystem::is_regular_file(compiled / "weights" / "table.bin"));
    auto model = MLModel::load(compiled);
    EXPECT_EQ(output(model->prediction(affineInput(array({1, 4}, {1, 1, 1, 1}), 1.0)), "y")->value(0), 2.0);
    std::filesystem::remove_all(compiled.parent_path());

    writeText(directory / "Broken.mlpackage" / "Manifest.json", "[]");
    try {
        MLModel::compileModel(directory / "Broken.mlpackage");
        ADD_FAILURE() << "a broken package compiled";
    } catch (const MLModelError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to compile model package at " + (directory / "Broken.mlpackage").string() +
                                                 ": Manifest.json is malformed: it must be a JSON object");
    }
    EXPECT_THROW(MLModel::compileModel(directory / "Missing.mlpackage"), MLModelError);
}

TEST(MLModelTest, APackageThatFailsToCompileLeavesNoHalfCompiledFolder) {
    // A package entry that cannot be copied (here a named pipe) fails the compilation part-way; the
    // temporary folder with the incomplete compiled model goes with it.
    TemporaryDirectory directory;
    auto affine = makeAffine();
    const auto package = affine.writePackage(directory.path(), "Affine.mlpackage");
    writeText(package / "weights" / "table.bin", "weights");
    ASSERT_EQ(::mkfifo((package / "zz-pipe").c_str(), 0600), 0);
    const auto temporary = directory / "tmp";
    std::filesystem::create_directories(temporary);
    // The temporary folder is read through the environment's one place: this test's own folder.
    const platform::Environment::Scoped tmp("TMPDIR", temporary.string());
    try {
        MLModel::compileModel(package);
        ADD_FAILURE() << "a package with a pipe compiled";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::io);
        EXPECT_NE(std::string(error.what()).find("cannot copy zz-pipe"), std::string::npos) << error.what();
    }
    EXPECT_THROW(MLModel::compileAndLoad(package), MLModelError);
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) ADD_FAILURE() << "left behind: " << entry.path();
}

TEST(MLModelTest, KindsRegisterAndUnregisterByName) {
    TemporaryDirectory directory;
    std::filesystem::path folder;
    std::shared_ptr<MLModel> loaded;
    {
        auto affine = makeAffine();
        folder = affine.writeCompiled(directory.path(), "Affine.mlmodelc");
        EXPECT_TRUE(MLModelKindRegistry::isRegistered(affine.kind()));
        loaded = MLModel::load(folder);
    }
    // The kind is gone, but a model loaded before keeps working.
    EXPECT_THROW(MLModel::load(folder), MLModelError);
    EXPECT_EQ(output(loaded->prediction(affineInput(array({1, 4}, {1, 1, 1, 1}), 1.0)), "y")->value(0), 2.0);
    EXPECT_THROW(MLModelKindRegistry::registerKind("", [](const MLModelKindContext&) { return nullptr; }), std::invalid_argument);
}

// A model kind that runs out of memory, while loading or while predicting, surfaces as the runtime's
// own error rather than std::bad_alloc.
TEST(MLModelTest, RunningOutOfMemoryIsAModelError) {
    TemporaryDirectory directory;
    ScriptedModel hungry(MLModelDescription{}
                             .addInput(MLFeatureDescription::multiArray("x", {1, 4}, f32))
                             .addOutput(MLFeatureDescription::multiArray("y", {1, 4}, f32)),
                         [](const MLFeatureProvider&, MLState*) -> MLFeatureDictionary { throw std::bad_alloc(); });
    auto model = hungry.load(directory.path(), "Hungry.mlmodelc");
    try {
        model->prediction(MLDictionaryFeatureProvider({{"x", array({1, 4}, {1, 2, 3, 4})}}));
        ADD_FAILURE() << "the prediction succeeded";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::customModel);
        EXPECT_NE(std::string(error.what()).find("ran out of memory while predicting"), std::string::npos) << error.what();
    }

    const std::string kind = "tests.out.of.memory.at.load";
    MLModelKindRegistry::registerKind(kind, [](const MLModelKindContext&) -> std::unique_ptr<MLModelImplementation> {
        throw std::bad_alloc();
    });
    const auto folder = directory / "Huge.mlmodelc";
    writeText(folder / "coremldata.bin", R"({"formatVersion":1,"kind":")" + kind + R"(","description":{}})");
    try {
        MLModel::load(folder);
        ADD_FAILURE() << "the model loaded";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::customModel);
        EXPECT_NE(std::string(error.what()).find("not enough memory to load the model"), std::string::npos) << error.what();
    }
    MLModelKindRegistry::unregisterKind(kind);
}
