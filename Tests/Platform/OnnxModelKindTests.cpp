// The "onnx" model kind behind MLModel: built in, stateful graphs through MLState, multi-function
// folders, replaceable initialisers, refused folders, concurrent predictions; and the planner's
// promises (folding, pruning, shared buffers, no reallocation in the steady state).
#include "OnnxTestSupport.hpp"

#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLModelKindRegistry.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Platform/ML/Onnx/Program.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace platform;

// Values are given as doubles so that integer literals, fractions like 0.5 and computed values fit
// one list; the array itself is float32, which is what outputOf reads back.
std::shared_ptr<MLMultiArray> floats(std::vector<std::int64_t> shape, std::vector<double> values) {
    return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32, values);
}

// The tests compare these vectors with exact equality, which holds because every expected value is
// a small integer or an exact binary fraction such as 0.25.
std::vector<float> outputOf(const MLFeatureProvider& outputs, const std::string& name) {
    return outputs.featureValue(name)->multiArrayValue()->floatValues();
}

// Each test gets a fresh fixture, and so its own temporary directory, so folder names such as
// "Accumulator.mlmodelc" do not clash between tests.
class OnnxModelKindTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        // generatedCases fills whyNot when it finds no cases, and the test is then skipped with
        // that reason rather than failed.
        cases_ = onnxtests::generatedCases(whyNot);
        if (!cases_) GTEST_SKIP() << whyNot;
    }

    // Maps a case name to its file in the cases directory, e.g. graph("square") gives
    // <cases>/square.onnx; it dereferences cases_, so it is only usable after SetUp did not skip.
    fs::path graph(const std::string& name) const { return *cases_ / (name + ".onnx"); }

    // The accumulator graph (y = x + s, s_next = y) with s as the state "total".
    std::shared_ptr<MLModel> accumulator() {
        // x, y and the state all have shape [1, 3]; the binding below feeds the state into the
        // graph as its input s and keeps the graph output s_next as the new total after each
        // prediction.
        MLModelDescription description;
        description.addInput(MLFeatureDescription::multiArray("x", {1, 3}, MLMultiArrayDataType::float32));
        description.addOutput(MLFeatureDescription::multiArray("y", {1, 3}, MLMultiArrayDataType::float32));
        description.addState(MLFeatureDescription::state("total", {1, 3}, MLMultiArrayDataType::float32));
        return MLModel::load(OnnxModelKind::writeCompiledFolder(directory_ / "Accumulator.mlmodelc", graph("accumulator"),
                                                                description, {{"total", {"s", "s_next"}}}));
    }

    // Empty when the generated cases are unavailable, in which case SetUp skips before any test
    // body runs.
    std::optional<fs::path> cases_;
    testsupport::TemporaryDirectory directory_;
};

// Checks the registry both through the constant and through the literal "onnx", so the constant
// and the name reported in listings must agree.
TEST_F(OnnxModelKindTest, IsBuiltIntoTheRegistry) {
    EXPECT_TRUE(MLModelKindRegistry::isRegistered(OnnxModelKind::kindName));
    auto kinds = MLModelKindRegistry::registeredKinds();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "onnx"), kinds.end());
}

// Two states made from one model do not share values: first runs twice (1,2,3 then 2,4,6), while
// second starts again from zero and gives 1,2,3.
TEST_F(OnnxModelKindTest, StateMapsToAGraphInputAndOutput) {
    auto model = accumulator();
    auto first = model->makeState();
    auto second = model->makeState();
    const MLDictionaryFeatureProvider input({{"x", MLFeatureValue(floats({1, 3}, {1, 2, 3}))}});
    EXPECT_EQ(outputOf(*model->prediction(input, *first), "y"), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(outputOf(*model->prediction(input, *first), "y"), (std::vector<float>{2, 4, 6}));
    EXPECT_EQ(outputOf(*model->prediction(input, *second), "y"), (std::vector<float>{1, 2, 3}));
    // withMultiArray hands the state's array to the callback; after two runs with x = 1,2,3 the
    // total equals the last y.
    first->withMultiArray("total", [](MLMultiArray& total) { EXPECT_EQ(total.floatValues(), (std::vector<float>{2, 4, 6})); });
    EXPECT_THROW(model->prediction(input), MLModelError);  // a stateful model needs its state
}

// A state is handed the memory its new value was computed in rather than a copy of it, and its old
// memory serves the next run: two buffers take turns. An output that is the same value as the state
// (here y, which the graph also passes on as the state) is the caller's own copy, and keeps its values.
TEST_F(OnnxModelKindTest, StateTakesTheMemoryItsNewValueWasComputedIn) {
    auto model = accumulator();
    auto state = model->makeState();
    // Captures both the address of the state's memory and its values at one moment, so the address
    // shows which buffer holds the state after each run.
    auto total = [&] {
        std::pair<const void*, std::vector<float>> seen;
        state->withMultiArray("total", [&](MLMultiArray& array) { seen = {array.dataPointer(), array.floatValues()}; });
        return seen;
    };
    // A fresh state reads as zeros, which is why the first prediction's y equals x.
    EXPECT_EQ(total().second, (std::vector<float>{0, 0, 0}));
    const MLDictionaryFeatureProvider input({{"x", MLFeatureValue(floats({1, 3}, {1, 2, 3}))}});
    auto first = model->prediction(input, *state);
    const auto afterFirst = total();
    auto second = model->prediction(input, *state);
    const auto afterSecond = total();
    model->prediction(input, *state);
    const auto afterThird = total();
    EXPECT_EQ(afterFirst.second, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(afterSecond.second, (std::vector<float>{2, 4, 6}));
    EXPECT_EQ(afterThird.second, (std::vector<float>{3, 6, 9}));
    // Buffer A holds the state after run one, buffer B after run two, and A again after run three:
    // two buffers alternate instead of a new one each run.
    EXPECT_NE(afterSecond.first, afterFirst.first);
    EXPECT_EQ(afterThird.first, afterFirst.first);
    EXPECT_EQ(outputOf(*first, "y"), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(outputOf(*second, "y"), (std::vector<float>{2, 4, 6}));
    // Even after two later runs wrote into the state buffers, the first result keeps 1,2,3, and
    // its memory is not the memory the state took.
    EXPECT_NE(first->featureValue("y")->multiArrayValue()->dataPointer(), afterFirst.first);
}

// A state whose declared shape the engine cannot hold is refused by what is wrong with it: a negative
// size, or more elements than the engine allows, each with the shape.
TEST_F(OnnxModelKindTest, StateOfAShapeTheEngineCannotHoldIsRefusedByItsFault) {
    // Each case pairs a declared shape with a fragment its error message must contain.
    struct Case {
        std::vector<std::int64_t> shape;
        std::string message;
    };
    // The second shape has 2^20 * 2^20 * 2^10 = 2^50 elements, far above the 4294967296 the
    // message quotes; the first fails on its -1 before any size is computed.
    for (const auto& [shape, message] : std::vector<Case>{
             {{-1, 3}, "state 'total' has a negative size in its shape [-1, 3]"},
             {{1 << 20, 1 << 20, 1 << 10}, "state 'total' of shape [1048576, 1048576, 1024] is larger than the engine allows (4294967296 elements)"}}) {
        // Labels any failure inside the loop with the expected message, so the failing case can be
        // told apart.
        SCOPED_TRACE(message);
        MLModelDescription description;
        description.addInput(MLFeatureDescription::multiArray("x", {1, 3}, MLMultiArrayDataType::float32));
        description.addOutput(MLFeatureDescription::multiArray("y", {1, 3}, MLMultiArrayDataType::float32));
        description.addState(MLFeatureDescription::state("total", shape, MLMultiArrayDataType::float32));
        // The folder is named after shape[0], giving "Accumulator-1.mlmodelc" and
        // "Accumulator1048576.mlmodelc", so the two cases do not write into one folder.
        const auto folder = OnnxModelKind::writeCompiledFolder(directory_ / ("Accumulator" + std::to_string(shape[0]) + ".mlmodelc"),
                                                               graph("accumulator"), description, {{"total", {"s", "s_next"}}});
        try {
            // Load and makeState sit in one try, so the test passes whether the refusal comes at
            // load or when the state is made.
            MLModel::load(folder)->makeState();
            ADD_FAILURE() << "made the state";
        } catch (const MLModelError& error) {
            // Matched as a substring, so the engine may add context around the expected text.
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

// The "double" function has empty parameters and its graph is found as double.onnx; "square" names
// squaring.onnx, a name unlike the function's, so the result proves the "file" parameter is
// followed.
TEST_F(OnnxModelKindTest, MultiFunctionFolderHoldsOneGraphPerFunction) {
    const fs::path folder = directory_ / "Arithmetic.mlmodelc";
    fs::create_directories(folder);
    fs::copy_file(graph("double"), folder / "double.onnx");
    fs::copy_file(graph("square"), folder / "squaring.onnx");
    MLModelDescription description;
    description.addInput(MLFeatureDescription::multiArray("x", {4}, MLMultiArrayDataType::float32));
    description.addOutput(MLFeatureDescription::multiArray("y", {4}, MLMultiArrayDataType::float32));
    MLModelManifest manifest;
    manifest.kind = OnnxModelKind::kindName;
    manifest.functions.push_back({"double", description, "{}"});                               // "double.onnx"
    manifest.functions.push_back({"square", description, R"({"file": "squaring.onnx"})"});    // its own file
    manifest.write(folder);

    // For x = 1, -2, 3, 0.5 doubling gives 2, -4, 6, 1 and squaring gives 1, 4, 9, 0.25; loading
    // without a function name yields the doubled values.
    const MLDictionaryFeatureProvider input({{"x", MLFeatureValue(floats({4}, {1, -2, 3, 0.5}))}});
    EXPECT_EQ(outputOf(*MLModel::load(folder)->prediction(input), "y"), (std::vector<float>{2, -4, 6, 1}));
    MLModelConfiguration configuration;
    configuration.functionName = "square";
    EXPECT_EQ(outputOf(*MLModel::load(folder, configuration)->prediction(input), "y"), (std::vector<float>{1, 4, 9, 0.25}));
}

// "scale" is an optional input that the graph also holds as an initialiser: when the caller omits
// it the stored value is used, and the results show that value is 2.
TEST_F(OnnxModelKindTest, ReplaceableInitialiserFallsBackToItsValue) {
    MLModelDescription description;
    description.addInput(MLFeatureDescription::multiArray("x", {3}, MLMultiArrayDataType::float32));
    auto scale = MLFeatureDescription::multiArray("scale", {1}, MLMultiArrayDataType::float32);
    scale.isOptional = true;
    description.addInput(scale);
    description.addOutput(MLFeatureDescription::multiArray("y", {3}, MLMultiArrayDataType::float32));
    auto model = MLModel::load(OnnxModelKind::writeCompiledFolder(directory_ / "Scaled.mlmodelc", graph("scaled_default"), description));
    const auto x = MLFeatureValue(floats({3}, {1, 2, 3}));
    EXPECT_EQ(outputOf(*model->prediction(MLDictionaryFeatureProvider({{"x", x}})), "y"), (std::vector<float>{2, 4, 6}));
    // Supplying scale = 5 replaces the stored value for this prediction only: 1,2,3 become
    // 5,10,15.
    EXPECT_EQ(outputOf(*model->prediction(MLDictionaryFeatureProvider({{"x", x}, {"scale", MLFeatureValue(floats({1}, {5}))}})), "y"),
              (std::vector<float>{5, 10, 15}));
    // The workspace that held 5 is reused: the default must come back.
    EXPECT_EQ(outputOf(*model->prediction(MLDictionaryFeatureProvider({{"x", x}})), "y"), (std::vector<float>{2, 4, 6}));
}

// Each case starts from the description read out of the "double" graph and changes one thing, so
// each refusal is caused by that change alone.
TEST_F(OnnxModelKindTest, RefusesFoldersThatDoNotFitTheGraph) {
    const auto declared = OnnxModelKind::describe(graph("double"));
    // copyGraph false leaves the folder without model.onnx; code is the error category and message
    // a fragment of the error text.
    struct Case {
        std::string name;
        std::string parameters;
        MLModelDescription description;
        bool copyGraph;
        MLModelError::Code code;
        std::string message;
    };
    // Graph lacks z, so the description claims an input the graph does not have.
    MLModelDescription extraInput = declared;
    extraInput.addInput(MLFeatureDescription::multiArray("z", {4}, MLMultiArrayDataType::float32));
    // With no declared inputs, the graph's own input x is left without a feeder.
    MLModelDescription missingInput = declared;
    missingInput.inputDescriptionsByName.clear();
    // A state with no binding in the parameters, so no graph input or output carries it.
    MLModelDescription unboundState = declared;
    unboundState.addState(MLFeatureDescription::state("memory", {4}, MLMultiArrayDataType::float32));
    // w is declared as an output, but nothing in the graph produces it.
    MLModelDescription unknownOutput = declared;
    unknownOutput.addOutput(MLFeatureDescription::multiArray("w", {4}, MLMultiArrayDataType::float32));
    // The categories follow the cause: io for a missing file, parameters for unusable parameter
    // text, customModel when the description and the graph disagree.
    const std::vector<Case> cases = {
        {"no graph file", "{}", declared, false, MLModelError::Code::io, "no such file"},
        {"parameters not JSON", "{file", declared, true, MLModelError::Code::parameters, "the parameters are not JSON"},
        {"file outside the folder", R"({"file": "../model.onnx"})", declared, true, MLModelError::Code::parameters,
         "\"file\" must name a file inside the folder"},
        {"malformed state binding", R"({"states": {"memory": {"input": 3}}})", declared, true, MLModelError::Code::parameters,
         "state 'memory' needs string \"input\" and \"output\" names"},
        {"declared input the graph lacks", "{}", extraInput, true, MLModelError::Code::customModel,
         "declared input 'z' is not an input of the graph"},
        {"graph input nobody feeds", "{}", missingInput, true, MLModelError::Code::customModel,
         "graph input 'x' is neither a declared input nor a state"},
        {"state without binding", "{}", unboundState, true, MLModelError::Code::customModel,
         "state 'memory' needs a graph input and output"},
        {"declared output the graph lacks", "{}", unknownOutput, true, MLModelError::Code::customModel,
         "output 'w' is produced by no node, input or initialiser"},
    };
    // Gives every case its own folder, so a graph copied for one case cannot satisfy another.
    int index = 0;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const fs::path folder = directory_ / ("Refused" + std::to_string(index++) + ".mlmodelc");
        fs::create_directories(folder);
        // model.onnx is the file looked for when the parameters name none, as the "no graph file"
        // case shows by leaving it out.
        if (entry.copyGraph) fs::copy_file(graph("double"), folder / "model.onnx");
        MLModelManifest manifest;
        manifest.kind = OnnxModelKind::kindName;
        // Only the "{file" case is replaced, by "{}", so that the manifest can be written; every
        // other parameter string starts with '{' and is kept as it is.
        manifest.parametersJSON = entry.parameters.front() == '{' && entry.parameters != "{file" ? entry.parameters : "{}";
        manifest.description = entry.description;
        manifest.write(folder);
        // Builds the load context by hand and calls the kind's own load, bypassing MLModel::load
        // and the manifest, so the broken text reaches the JSON parser.
        if (entry.parameters == "{file") {
            // The manifest writer keeps only JSON, so put the broken text in by hand.
            MLModelKindContext context;
            context.folder = folder;
            context.parametersJSON = entry.parameters;
            context.description = entry.description;
            try {
                OnnxModelKind::load(context);
                ADD_FAILURE() << "loaded";
            } catch (const MLModelError& error) {
                EXPECT_EQ(error.code(), entry.code);
                EXPECT_NE(std::string(error.what()).find(entry.message), std::string::npos) << error.what();
            }
            continue;
        }
        // Every other case goes through the manifest, so the error comes from the same path a
        // user's folder takes.
        try {
            MLModel::load(folder);
            ADD_FAILURE() << "loaded";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), entry.code) << error.what();
            EXPECT_NE(std::string(error.what()).find(entry.message), std::string::npos) << error.what();
        }
    }
}

// A [2, 2] array has four elements like the graph's [4], yet it is refused: the check compares
// shapes, not element counts.
TEST_F(OnnxModelKindTest, InputOfAnotherShapeThanTheGraphDeclaresIsRefused) {
    // The manifest accepts any shape; the graph declares [4].
    MLModelDescription description;
    description.addInput(MLFeatureDescription::multiArray("x", {}, MLMultiArrayDataType::float32));
    description.addOutput(MLFeatureDescription::multiArray("y", {}, MLMultiArrayDataType::float32));
    auto model = MLModel::load(OnnxModelKind::writeCompiledFolder(directory_ / "Loose.mlmodelc", graph("double"), description));
    try {
        model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({2, 2}, {1, 2, 3, 4}))}}));
        ADD_FAILURE() << "predicted";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::featureType);
        EXPECT_NE(std::string(error.what()).find("input 'x' has shape [2, 2], the graph expects [4]"), std::string::npos) << error.what();
    }
}

// Eight threads each run 50 predictions on one model; v = t * 100 + round is distinct per
// prediction, e.g. t = 3, round = 7 gives 307 and expects 94249, 94249, 94864, 0.
TEST_F(OnnxModelKindTest, ConcurrentPredictionsEachGetTheirOwnBuffers) {
    auto model = onnxtests::loadGraph(directory_.path(), "Square", graph("square"));
    std::vector<std::thread> threads;
    // Threads count mismatches in an atomic counter, and the single EXPECT runs on the main thread
    // after every thread has joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                const double v = t * 100 + round;
                auto out = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({4}, {v, -v, v + 1, 0}))}}));
                const auto y = outputOf(*out, "y");
                // The largest v is 749, and 750 squared is 562500, well below 2^24, so every
                // expected square is exact in float.
                if (y != std::vector<float>{float(v * v), float(v * v), float((v + 1) * (v + 1)), 0.0f}) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- the planner, on graphs built in code

using namespace platform::onnxengine;

// A nullopt dimension leaves that size open; the chain test uses it so that inputs of any length
// are accepted.
ValueDef floatValue(const std::string& name, std::vector<std::optional<std::int64_t>> dims) {
    return ValueDef{name, 1, true, std::move(dims)};
}

// Builds a node with no attributes, so every operator runs with its defaults.
NodeDef nodeOf(const std::string& op, std::vector<std::string> inputs, std::vector<std::string> outputs) {
    NodeDef node;
    node.opType = op;
    node.inputs = std::move(inputs);
    node.outputs = std::move(outputs);
    return node;
}

// The chain is x -> Neg -> Abs -> Neg -> Abs -> Neg -> Abs -> Reshape -> y; Exp feeds nothing that
// is asked for, so it is pruned, leaving 6 + 1 = 7 steps.
TEST(OnnxProgramTest, ChainSharesBuffersAndKeepsThemAcrossRuns) {
    ModelDef model;
    model.opsets[""] = 17;
    model.graph.inputs.push_back(floatValue("x", {std::nullopt}));
    std::string previous = "x";
    for (int index = 0; index < 6; ++index) {
        const std::string next = "v" + std::to_string(index);
        model.graph.nodes.push_back(nodeOf(index % 2 == 0 ? "Neg" : "Abs", {previous}, {next}));
        previous = next;
    }
    // A view (no buffer of its own) and a node nothing needs.
    OwnedTensor shape = OwnedTensor::make(ElementType::int64, Dims{2});
    // -1 lets Reshape infer the second size: 64 elements become [2, 32], and 320000 become [2,
    // 160000].
    shape.tensor.as<std::int64_t>()[0] = 2;
    shape.tensor.as<std::int64_t>()[1] = -1;
    model.graph.initializers.emplace("shape", shape);
    model.graph.nodes.push_back(nodeOf("Reshape", {previous, "shape"}, {"y"}));
    model.graph.nodes.push_back(nodeOf("Exp", {"x"}, {"unused"}));
    model.graph.outputs.push_back(floatValue("y", {}));

    // The name given here prefixes planner errors, as the cycle test's "cyclic: ..." shows; the
    // two buffers are shared by the alternating chain steps, and Reshape takes no buffer of its
    // own.
    Program program(model, {"y"}, "chain");
    EXPECT_EQ(program.stepCount(), 7u);
    EXPECT_EQ(program.bufferCount(), 2u);

    // The workspace holds the value slots and buffers for runs; the input is bound by writing a
    // Tensor into the slot that program.inputs()[0] names.
    auto workspace = program.makeWorkspace();
    std::vector<float> large(64, 1.0f), small(8, -2.0f);
    auto runWith = [&](std::vector<float>& input) {
        workspace->values[program.inputs()[0].value] =
            Tensor{ElementType::float32, Dims{static_cast<std::int64_t>(input.size())}, input.data()};
        program.run(*workspace);
        return workspace->values[program.outputs()[0].value];
    };
    const Tensor first = runWith(large);
    EXPECT_EQ(first.shape, (Dims{2, 32}));
    EXPECT_EQ(first.as<float>()[0], 1.0f);  // Abs(Neg(Abs(Neg(Abs(Neg(1))))))
    // Buffer addresses are recorded after a 64-element run; repeating it and then an 8-element run
    // must leave every address unchanged, so a smaller input never reallocates.
    std::vector<void*> memory;
    for (const auto& buffer : workspace->buffers) memory.push_back(buffer.data());
    runWith(large);
    const Tensor smaller = runWith(small);
    // For -2 the chain gives Neg 2, Abs 2, and so on, ending at 2.
    EXPECT_EQ(smaller.as<float>()[0], 2.0f);
    for (std::size_t index = 0; index < memory.size(); ++index) {
        EXPECT_EQ(workspace->buffers[index].data(), memory[index]) << "buffer " << index << " was reallocated";
    }
    // Nor does an input a little longer than any before (the next utterance): large buffers took room.
    std::vector<float> big(300000, 1.0f), longer(320000, 3.0f);
    // The addresses are taken after the 300000-element run, so the check covers growth from there
    // to 320000, about 7% more.
    runWith(big);
    memory.clear();
    for (const auto& buffer : workspace->buffers) memory.push_back(buffer.data());
    const Tensor grown = runWith(longer);
    EXPECT_EQ(grown.shape, (Dims{2, 160000}));
    // Index 319999 is the last element; the chain maps 3 to 3.
    EXPECT_EQ(grown.as<float>()[319999], 3.0f);
    for (std::size_t index = 0; index < memory.size(); ++index) {
        EXPECT_EQ(workspace->buffers[index].data(), memory[index]) << "buffer " << index << " was reallocated for a longer input";
    }
}

// Transpose and Sqrt depend only on the initialiser w, so they are computed once when the program
// is built, leaving only MatMul to run.
TEST(OnnxProgramTest, ConstantSubgraphsRunOnceAtLoad) {
    ModelDef model;
    model.opsets[""] = 17;
    model.graph.inputs.push_back(floatValue("x", {2, 3}));
    OwnedTensor weights = OwnedTensor::make(ElementType::float32, Dims{2, 3});
    // w is [[0, 1, 2], [3, 4, 5]]; Transpose with no perm attribute reverses the axes, giving [[0,
    // 3], [1, 4], [2, 5]] before the square roots.
    for (int index = 0; index < 6; ++index) weights.tensor.as<float>()[index] = static_cast<float>(index);
    model.graph.initializers.emplace("w", weights);
    NodeDef transpose = nodeOf("Transpose", {"w"}, {"wt"});
    model.graph.nodes.push_back(transpose);
    model.graph.nodes.push_back(nodeOf("Sqrt", {"wt"}, {"root"}));
    model.graph.nodes.push_back(nodeOf("MatMul", {"x", "root"}, {"y"}));
    model.graph.outputs.push_back(floatValue("y", {2, 2}));

    Program program(model, {"y"}, "folded");
    EXPECT_EQ(program.stepCount(), 1u);  // only the MatMul is left
    auto workspace = program.makeWorkspace();
    // x = [[1, 0, 0], [0, 0, 1]] picks rows 0 and 2 of the rooted transpose, so y is [[sqrt 0,
    // sqrt 3], [sqrt 2, sqrt 5]].
    std::vector<float> x = {1, 0, 0, 0, 0, 1};
    workspace->values[program.inputs()[0].value] = Tensor{ElementType::float32, Dims{2, 3}, x.data()};
    program.run(*workspace);
    const Tensor& y = workspace->values[program.outputs()[0].value];
    EXPECT_FLOAT_EQ(y.as<float>()[0], 0.0f);           // sqrt(w[0][0])
    EXPECT_FLOAT_EQ(y.as<float>()[1], std::sqrt(3.0f));  // sqrt(w[1][0])
    EXPECT_FLOAT_EQ(y.as<float>()[2], std::sqrt(2.0f));  // sqrt(w[0][2])
    EXPECT_FLOAT_EQ(y.as<float>()[3], std::sqrt(5.0f));
}

// a needs b and b needs a, so no order of the nodes works and the Program constructor must throw
// instead of planning.
TEST(OnnxProgramTest, CycleIsRefused) {
    ModelDef model;
    model.opsets[""] = 17;
    model.graph.inputs.push_back(floatValue("x", {1}));
    model.graph.nodes.push_back(nodeOf("Add", {"x", "b"}, {"a"}));
    model.graph.nodes.push_back(nodeOf("Neg", {"a"}, {"b"}));
    model.graph.outputs.push_back(floatValue("b", {1}));
    try {
        Program program(model, {"b"}, "cyclic");
        ADD_FAILURE() << "planned";
    } catch (const MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find("cyclic: the graph has a cycle"), std::string::npos) << error.what();
    }
}

}  // namespace
