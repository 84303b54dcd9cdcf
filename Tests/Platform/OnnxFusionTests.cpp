// Graph fusion: which node chains become one kernel, and that a value something else still reads is
// never fused away. (That fused kernels compute what the separate nodes did is shown by the speech-model
// agreement tests, whose graphs are full of these chains.)
#include "Platform/ML/Onnx/Fusion.hpp"
#include "Platform/ML/Onnx/Program.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"
#include "Platform/ML/Float16.hpp"
#include "Support/RunCommand.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

using namespace platform::onnxengine;

NodeDef node(const std::string& type, std::vector<std::string> inputs, std::vector<std::string> outputs,
             std::int64_t group = 0) {
    NodeDef made;
    made.opType = type;
    made.inputs = std::move(inputs);
    made.outputs = std::move(outputs);
    if (group > 0) {
        made.attributes["group"].kind = AttributeDef::Kind::intValue;
        made.attributes["group"].i = group;
    }
    return made;
}

GraphDef graphWith(std::vector<NodeDef> nodes, const std::vector<std::string>& outputs) {
    GraphDef graph;
    graph.nodes = std::move(nodes);
    graph.initializers.emplace("w", OwnedTensor::make(ElementType::float32, Dims{4, 3}));
    graph.initializers.emplace("b", OwnedTensor::make(ElementType::float32, Dims{3}));
    graph.initializers.emplace("b4", OwnedTensor::make(ElementType::float32, Dims{4}));
    graph.initializers.emplace("k1", OwnedTensor::make(ElementType::float32, Dims{4, 1, 3, 3}));   // 9 inputs per output
    graph.initializers.emplace("k2", OwnedTensor::make(ElementType::float32, Dims{4, 2, 3, 3}));   // 18
    graph.initializers.emplace("k2b", OwnedTensor::make(ElementType::float32, Dims{4, 2, 3, 3}));
    graph.initializers.emplace("dw", OwnedTensor::make(ElementType::float32, Dims{4, 1, 3, 3}));
    graph.initializers.emplace("k3", OwnedTensor::make(ElementType::float32, Dims{4, 2, 3}));  // 1-D
    graph.initializers.emplace("k3h", OwnedTensor::make(ElementType::float16, Dims{4, 2, 3}));  // 1-D, Float16
    graph.initializers.emplace("wh", OwnedTensor::make(ElementType::float16, Dims{4, 3}));
    for (const char* name : {"s4", "m4", "v4"}) graph.initializers.emplace(name, OwnedTensor::make(ElementType::float32, Dims{4}));
    // GELU's constants as exported; g1 a Constant node's, the others initialisers.
    const float gelu[4] = {0.044715f, 0.7978846f, 1.0f, 0.5f};
    for (int index : {0, 2, 3}) {
        OwnedTensor value = OwnedTensor::make(ElementType::float32, Dims{});
        value.tensor.as<float>()[0] = gelu[index];
        graph.initializers.emplace("g" + std::to_string(index), std::move(value));
    }
    NodeDef constant = node("Constant", {}, {"g1"});
    constant.attributes["value"].kind = AttributeDef::Kind::tensor;
    constant.attributes["value"].t = OwnedTensor::make(ElementType::float32, Dims{});
    constant.attributes["value"].t->tensor.as<float>()[0] = gelu[1];
    graph.nodes.insert(graph.nodes.begin(), constant);
    for (const auto& name : outputs) graph.outputs.push_back(ValueDef{name, 1, false, {}});
    return graph;
}

// GELU's tanh approximation in the nine nodes an exporter writes, on `u` into `y`, the values between
// named after `y`; `swapped` puts every node's operands the other way round.
std::vector<NodeDef> geluChainNodes(const std::string& u, const std::string& y, bool swapped = false,
                                    const std::string& cube = "g0") {
    auto binary = [&](const char* type, std::string a, std::string b, std::string out) {
        return swapped ? node(type, {std::move(b), std::move(a)}, {std::move(out)}) : node(type, {std::move(a), std::move(b)}, {std::move(out)});
    };
    return {binary("Mul", u, u, y + "_square"),          binary("Mul", u, y + "_square", y + "_cube"),
            binary("Mul", cube, y + "_cube", y + "_cubed"), binary("Add", u, y + "_cubed", y + "_inner"),
            binary("Mul", "g1", y + "_inner", y + "_scaled"), node("Tanh", {y + "_scaled"}, {y + "_tanh"}),
            binary("Add", "g2", y + "_tanh", y + "_shifted"), binary("Mul", u, y + "_shifted", y + "_product"),
            binary("Mul", "g3", y + "_product", y)};
}

template <class... Parts>
std::vector<NodeDef> joined(Parts... parts) {
    std::vector<NodeDef> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

NodeDef withAttribute(NodeDef made, const std::string& name, AttributeDef::Kind kind, double value) {
    made.attributes[name].kind = kind;
    if (kind == AttributeDef::Kind::intValue) made.attributes[name].i = static_cast<std::int64_t>(value);
    if (kind == AttributeDef::Kind::floatValue) made.attributes[name].f = static_cast<float>(value);
    return made;
}

NodeDef withInts(NodeDef made, const std::string& name, std::vector<std::int64_t> values) {
    made.attributes[name].kind = AttributeDef::Kind::ints;
    made.attributes[name].ints = std::move(values);
    return made;
}

// A MaxPool of 2 x 2 windows at stride 2, as exported.
NodeDef halvingPool(std::string input) {
    return withInts(withInts(node("MaxPool", {std::move(input)}, {"y"}), "kernel_shape", {2, 2}), "strides", {2, 2});
}

NodeDef batchNormalization(std::string input, std::string mean = "m4") {
    return node("BatchNormalization", {std::move(input), "s4", "b4", std::move(mean), "v4"}, {"y"});
}

std::string describe(const GraphDef& graph) {
    std::string text;
    for (const auto& n : graph.nodes) {
        if (n.opType == "Constant") continue;
        text += n.opType + "(";
        for (const auto& input : n.inputs) text += input + ",";
        text += ")->" + n.outputs.at(0);
        for (const char* key : {"activation", "depthwise_activation"}) {
            auto activation = n.attributes.find(key);
            if (activation != n.attributes.end()) text += "[" + activation->second.s + "]";
        }
        if (n.attributes.count("max_pool_2x2") > 0) text += "[pooled]";
        if (n.attributes.count(pairTransposedAttribute) > 0) text += "[turned]";
        auto transposed = n.attributes.find(transposedOperandAttribute);
        if (transposed != n.attributes.end()) text += "[b transposed, rank " + std::to_string(transposed->second.i) + "]";
        auto gelu = n.attributes.find(tanhGeluConstantsAttribute);
        if (gelu != n.attributes.end()) {
            text += "[gelu";
            for (float value : gelu->second.floats) text += " " + std::to_string(value);
            text += "]";
        }
        auto epsilon = n.attributes.find("normalization_epsilon");
        if (epsilon != n.attributes.end()) text += "[epsilon " + std::to_string(epsilon->second.f) + "]";
        text += " ";
    }
    return text;
}

TEST(OnnxFusion, ChainsBecomeOneKernelOnlyWhenNothingElseReadsBetween) {
    struct Case {
        const char* what;
        std::vector<NodeDef> nodes;
        std::vector<std::string> outputs;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"linear layer with SiLU",
         {node("MatMul", {"x", "w"}, {"p"}), node("Add", {"p", "b"}, {"q"}), node("Sigmoid", {"q"}, {"s"}),
          node("Mul", {"q", "s"}, {"y"})},
         {"y"},
         "MatMul(x,w,b,)->y[Swish] "},
        {"bias first in the Add, Relu after", {node("MatMul", {"x", "w"}, {"p"}), node("Add", {"b", "p"}, {"q"}), node("Relu", {"q"}, {"y"})},
         {"y"},
         "MatMul(x,w,b,)->y[Relu] "},
        {"product also a graph output", {node("MatMul", {"x", "w"}, {"p"}), node("Add", {"p", "b"}, {"y"})}, {"p", "y"},
         "MatMul(x,w,)->p Add(p,b,)->y "},
        {"bias of another size", {node("MatMul", {"x", "w"}, {"p"}), node("Add", {"p", "b4"}, {"y"})}, {"y"},
         "MatMul(x,w,)->p Add(p,b4,)->y "},
        // SiLU joins a product only where its Float32 constant weights make it Float32: the separate
        // nodes of a Float16 product round its result before the sigmoid.
        {"SiLU after a product of weights computed at run time",
         {node("MatMul", {"x", "v"}, {"p"}), node("Sigmoid", {"p"}, {"s"}), node("Mul", {"p", "s"}, {"y"})},
         {"y"},
         "MatMul(x,v,)->p Swish(p,)->y "},
        {"SiLU after a product of Float16 weights",
         {node("Conv", {"x", "wh"}, {"c"}), node("Sigmoid", {"c"}, {"s"}), node("Mul", {"s", "c"}, {"y"})},
         {"y"},
         "Conv(x,wh,)->c Swish(c,)->y "},
        {"Relu after a product of Float16 weights", {node("Conv", {"x", "wh"}, {"c"}), node("Relu", {"c"}, {"y"})}, {"y"},
         "Conv(x,wh,)->y[Relu] "},
        {"sigmoid read twice", {node("Sigmoid", {"x"}, {"s"}), node("Mul", {"x", "s"}, {"y"}), node("Add", {"s", "y"}, {"z"})},
         {"z"},
         "Sigmoid(x,)->s Mul(x,s,)->y Add(s,y,)->z "},
        {"sigmoid of another value", {node("Sigmoid", {"x"}, {"s"}), node("Mul", {"v", "s"}, {"y"})}, {"y"},
         "Sigmoid(x,)->s Mul(v,s,)->y "},
        {"convolution and relu", {node("Conv", {"x", "k"}, {"c"}), node("Relu", {"c"}, {"y"})}, {"y"}, "Conv(x,k,)->y[Relu] "},
        {"first convolution, relu, depthwise convolution",
         {node("Conv", {"x", "k1", "b4"}, {"c"}), node("Relu", {"c"}, {"r"}), node("Conv", {"r", "dw"}, {"y"}, 4)},
         {"y"},
         "ConvThenDepthwise(x,k1,b4,dw,,)->y[Relu] "},
        {"depthwise convolution with its own relu",
         {node("Conv", {"x", "k1"}, {"c"}), node("Conv", {"c", "dw", "b4"}, {"d"}, 4), node("Relu", {"d"}, {"y"})},
         {"y"},
         "ConvThenDepthwise(x,k1,,dw,b4,)->y[Relu] "},
        {"first convolution with too many inputs per output",
         {node("Conv", {"x", "k2"}, {"c"}), node("Conv", {"c", "dw"}, {"y"}, 4)},
         {"y"},
         "Conv(x,k2,)->c Conv(c,dw,)->y "},
        {"second convolution not depthwise", {node("Conv", {"x", "k1"}, {"c"}), node("Conv", {"c", "dw"}, {"y"}, 2)}, {"y"},
         "Conv(x,k1,)->c Conv(c,dw,)->y "},
        {"first convolution's output also read", {node("Conv", {"x", "k1"}, {"c"}), node("Conv", {"c", "dw"}, {"y"}, 4)},
         {"c", "y"},
         "Conv(x,k1,)->c Conv(c,dw,)->y "},
        {"relu read twice", {node("Conv", {"x", "k"}, {"c"}), node("Relu", {"c"}, {"y"}), node("Add", {"c", "y"}, {"z"})},
         {"z"},
         "Conv(x,k,)->c Relu(c,)->y Add(c,y,)->z "},
        // A batch normalisation after a 1-D convolution's Relu: its parameters become the convolution's
        // inputs 3 to 6 (with the default epsilon when it names none); never when the Relu's result is
        // read elsewhere, the statistics are not constant, it would run in training form, or there is
        // no Relu between.
        {"1-D convolution, relu, batch normalisation",
         {node("Conv", {"x", "k3", "b4"}, {"c"}), node("Relu", {"c"}, {"r"}),
          withAttribute(batchNormalization("r"), "epsilon", AttributeDef::Kind::floatValue, 0.25)},
         {"y"},
         "Conv(x,k3,b4,s4,b4,m4,v4,)->y[Relu][epsilon 0.250000] "},
        {"without a bias, default epsilon, inference mode named",
         {node("Conv", {"x", "k3"}, {"c"}), node("Relu", {"c"}, {"r"}),
          withAttribute(batchNormalization("r"), "training_mode", AttributeDef::Kind::intValue, 0)},
         {"y"},
         "Conv(x,k3,,s4,b4,m4,v4,)->y[Relu][epsilon 0.000010] "},
        {"a Float16 convolution",
         {node("Conv", {"x", "k3h"}, {"c"}), node("Relu", {"c"}, {"r"}), batchNormalization("r")},
         {"y"},
         "Conv(x,k3h,)->r[Relu] BatchNormalization(r,s4,b4,m4,v4,)->y "},
        {"relu's result also a graph output",
         {node("Conv", {"x", "k3"}, {"c"}), node("Relu", {"c"}, {"r"}), batchNormalization("r")},
         {"r", "y"},
         "Conv(x,k3,)->r[Relu] BatchNormalization(r,s4,b4,m4,v4,)->y "},
        {"relu's result read by another node",
         {node("Conv", {"x", "k3"}, {"c"}), node("Relu", {"c"}, {"r"}), batchNormalization("r"), node("Add", {"r", "y"}, {"z"})},
         {"z"},
         "Conv(x,k3,)->r[Relu] BatchNormalization(r,s4,b4,m4,v4,)->y Add(r,y,)->z "},
        {"mean not constant",
         {node("Conv", {"x", "k3"}, {"c"}), node("Relu", {"c"}, {"r"}), batchNormalization("r", "mean")},
         {"y"},
         "Conv(x,k3,)->r[Relu] BatchNormalization(r,s4,b4,mean,v4,)->y "},
        {"training mode",
         {node("Conv", {"x", "k3"}, {"c"}), node("Relu", {"c"}, {"r"}),
          withAttribute(batchNormalization("r"), "training_mode", AttributeDef::Kind::intValue, 1)},
         {"y"},
         "Conv(x,k3,)->r[Relu] BatchNormalization(r,s4,b4,m4,v4,)->y "},
        {"per-element statistics of old opsets",
         {node("Conv", {"x", "k3"}, {"c"}), node("Relu", {"c"}, {"r"}),
          withAttribute(batchNormalization("r"), "spatial", AttributeDef::Kind::intValue, 0)},
         {"y"},
         "Conv(x,k3,)->r[Relu] BatchNormalization(r,s4,b4,m4,v4,)->y "},
        {"no relu between", {node("Conv", {"x", "k3"}, {"c"}), batchNormalization("c")}, {"y"},
         "Conv(x,k3,)->c BatchNormalization(c,s4,b4,m4,v4,)->y "},
        {"2-D convolution", {node("Conv", {"x", "k1"}, {"c"}), node("Relu", {"c"}, {"r"}), batchNormalization("r")}, {"y"},
         "Conv(x,k1,)->r[Relu] BatchNormalization(r,s4,b4,m4,v4,)->y "},
        // A 2-D convolution's Relu, then a 2 x 2 max pooling of stride 2 (zero pads, unit dilations and
        // floor mode spelled out or not): pooled by the convolution. Never without the Relu (a NaN or -0
        // would then depend on the order of comparison), with padding, ceil mode, other windows or
        // strides, indices, a 1-D convolution, or when the Relu's result is read elsewhere.
        {"2-D convolution, relu, halving max pool", {node("Conv", {"x", "k1", "b4"}, {"c"}), node("Relu", {"c"}, {"r"}), halvingPool("r")},
         {"y"},
         "Conv(x,k1,b4,)->y[Relu][pooled] "},
        {"defaults spelled out",
         {node("Conv", {"x", "k2"}, {"c"}), node("Relu", {"c"}, {"r"}),
          withAttribute(withInts(withInts(halvingPool("r"), "pads", {0, 0, 0, 0}), "dilations", {1, 1}), "ceil_mode",
                        AttributeDef::Kind::intValue, 0)},
         {"y"},
         "Conv(x,k2,)->y[Relu][pooled] "},
        {"no relu between", {node("Conv", {"x", "k1"}, {"c"}), halvingPool("c")}, {"y"}, "Conv(x,k1,)->c MaxPool(c,)->y "},
        // A pooled depthwise convolution stays on its own: the pair's kernel has no pooling.
        {"depthwise convolution pooled after a first convolution",
         {node("Conv", {"x", "k1"}, {"c"}), node("Conv", {"c", "dw"}, {"d"}, 4), node("Relu", {"d"}, {"r"}), halvingPool("r")},
         {"y"},
         "Conv(x,k1,)->c Conv(c,dw,)->y[Relu][pooled] "},
        {"padded pool", {node("Conv", {"x", "k1"}, {"c"}), node("Relu", {"c"}, {"r"}), withInts(halvingPool("r"), "pads", {0, 0, 1, 1})},
         {"y"},
         "Conv(x,k1,)->r[Relu] MaxPool(r,)->y "},
        {"ceil mode",
         {node("Conv", {"x", "k1"}, {"c"}), node("Relu", {"c"}, {"r"}),
          withAttribute(halvingPool("r"), "ceil_mode", AttributeDef::Kind::intValue, 1)},
         {"y"},
         "Conv(x,k1,)->r[Relu] MaxPool(r,)->y "},
        {"3 x 3 windows", {node("Conv", {"x", "k1"}, {"c"}), node("Relu", {"c"}, {"r"}), withInts(halvingPool("r"), "kernel_shape", {3, 3})},
         {"y"},
         "Conv(x,k1,)->r[Relu] MaxPool(r,)->y "},
        {"stride 1", {node("Conv", {"x", "k1"}, {"c"}), node("Relu", {"c"}, {"r"}), withInts(halvingPool("r"), "strides", {1, 1})},
         {"y"},
         "Conv(x,k1,)->r[Relu] MaxPool(r,)->y "},
        {"indices asked for",
         {node("Conv", {"x", "k1"}, {"c"}), node("Relu", {"c"}, {"r"}),
          withInts(withInts(node("MaxPool", {"r"}, {"y", "i"}), "kernel_shape", {2, 2}), "strides", {2, 2})},
         {"y"},
         "Conv(x,k1,)->r[Relu] MaxPool(r,)->y "},
        {"1-D convolution", {node("Conv", {"x", "k3"}, {"c"}), node("Relu", {"c"}, {"r"}), halvingPool("r")}, {"y"},
         "Conv(x,k3,)->r[Relu] MaxPool(r,)->y "},
        {"relu's result also a graph output before the pool",
         {node("Conv", {"x", "k1"}, {"c"}), node("Relu", {"c"}, {"r"}), halvingPool("r")},
         {"r", "y"},
         "Conv(x,k1,)->r[Relu] MaxPool(r,)->y "},
        // A Max of two convolutions of one input (a maxout pair), then a halving MaxPool: one node. Never
        // when a convolution's result is read elsewhere, the two differ in input, attributes or weight
        // shape, one has an activation, they combine few inputs per output (the direct loops' filters),
        // or stride; the pool stays apart when the Max's result is read elsewhere.
        {"max of two convolutions, pooled",
         {node("Conv", {"x", "k2", "b4"}, {"c"}), node("Conv", {"x", "k2b", "b4"}, {"d"}), node("Max", {"c", "d"}, {"m"}), halvingPool("m")},
         {"y"},
         "ConvPairMax(x,k2,b4,k2b,b4,)->y[pooled] "},
        {"max of two convolutions", {node("Conv", {"x", "k2"}, {"c"}), node("Conv", {"x", "k2b"}, {"d"}), node("Max", {"c", "d"}, {"y"})},
         {"y"},
         "ConvPairMax(x,k2,,k2b,,)->y "},
        {"max of two convolutions, pooled, last two axes swapped",
         {node("Conv", {"x", "k2", "b4"}, {"c"}), node("Conv", {"x", "k2b", "b4"}, {"d"}), node("Max", {"c", "d"}, {"m"}), halvingPool("m"),
          withInts(node("Transpose", {"y"}, {"t"}), "perm", {0, 1, 3, 2})},
         {"t"},
         "ConvPairMax(x,k2,b4,k2b,b4,)->t[pooled][turned] "},
        {"max of two convolutions, other axes moved",
         {node("Conv", {"x", "k2"}, {"c"}), node("Conv", {"x", "k2b"}, {"d"}), node("Max", {"c", "d"}, {"m"}),
          withInts(node("Transpose", {"m"}, {"t"}), "perm", {0, 2, 1, 3})},
         {"t"},
         "ConvPairMax(x,k2,,k2b,,)->m Transpose(m,)->t "},
        {"pooled result also a graph output before the transpose",
         {node("Conv", {"x", "k2"}, {"c"}), node("Conv", {"x", "k2b"}, {"d"}), node("Max", {"c", "d"}, {"m"}), halvingPool("m"),
          withInts(node("Transpose", {"y"}, {"t"}), "perm", {0, 1, 3, 2})},
         {"y", "t"},
         "ConvPairMax(x,k2,,k2b,,)->y[pooled] Transpose(y,)->t "},
        {"max also a graph output",
         {node("Conv", {"x", "k2"}, {"c"}), node("Conv", {"x", "k2b"}, {"d"}), node("Max", {"c", "d"}, {"m"}), halvingPool("m")},
         {"m", "y"},
         "ConvPairMax(x,k2,,k2b,,)->m MaxPool(m,)->y "},
        {"a convolution's result also a graph output",
         {node("Conv", {"x", "k2"}, {"c"}), node("Conv", {"x", "k2b"}, {"d"}), node("Max", {"c", "d"}, {"y"})},
         {"c", "y"},
         "Conv(x,k2,)->c Conv(x,k2b,)->d Max(c,d,)->y "},
        {"convolutions of different inputs",
         {node("Conv", {"x", "k2"}, {"c"}), node("Conv", {"z", "k2b"}, {"d"}), node("Max", {"c", "d"}, {"y"})},
         {"y"},
         "Conv(x,k2,)->c Conv(z,k2b,)->d Max(c,d,)->y "},
        {"different padding",
         {withInts(node("Conv", {"x", "k2"}, {"c"}), "pads", {1, 1, 1, 1}), node("Conv", {"x", "k2b"}, {"d"}), node("Max", {"c", "d"}, {"y"})},
         {"y"},
         "Conv(x,k2,)->c Conv(x,k2b,)->d Max(c,d,)->y "},
        {"strided",
         {withInts(node("Conv", {"x", "k2"}, {"c"}), "strides", {2, 2}), withInts(node("Conv", {"x", "k2b"}, {"d"}), "strides", {2, 2}),
          node("Max", {"c", "d"}, {"y"})},
         {"y"},
         "Conv(x,k2,)->c Conv(x,k2b,)->d Max(c,d,)->y "},
        {"weights of different shapes", {node("Conv", {"x", "k2"}, {"c"}), node("Conv", {"x", "k1"}, {"d"}), node("Max", {"c", "d"}, {"y"})},
         {"y"},
         "Conv(x,k2,)->c Conv(x,k1,)->d Max(c,d,)->y "},
        {"few inputs per output", {node("Conv", {"x", "k1"}, {"c"}), node("Conv", {"x", "dw"}, {"d"}), node("Max", {"c", "d"}, {"y"})},
         {"y"},
         "Conv(x,k1,)->c Conv(x,dw,)->d Max(c,d,)->y "},
        {"relu on one of them",
         {node("Conv", {"x", "k2"}, {"c"}), node("Relu", {"c"}, {"r"}), node("Conv", {"x", "k2b"}, {"d"}), node("Max", {"r", "d"}, {"y"})},
         {"y"},
         "Conv(x,k2,)->r[Relu] Conv(x,k2b,)->d Max(r,d,)->y "},
        // Keys transposed for attention's scores: read by the product as stored. Never when the transposed
        // value is read elsewhere, the permutation does more than swap the last two axes (or is left to
        // its default), it transposes the first operand, or the keys are a constant (folded at load).
        {"keys transposed for the scores", {node("Transpose", {"k"}, {"kt"}), node("MatMul", {"q", "kt"}, {"y"})}, {"y"},
         "Transpose(k,)->kt MatMul(q,kt,)->y "},
        {"last two axes swapped", {withInts(node("Transpose", {"k"}, {"kt"}), "perm", {0, 1, 3, 2}), node("MatMul", {"q", "kt"}, {"y"})},
         {"y"},
         "MatMul(q,k,)->y[b transposed, rank 4] "},
        {"a matrix transposed, then relu",
         {withInts(node("Transpose", {"k"}, {"kt"}), "perm", {1, 0}), node("MatMul", {"q", "kt"}, {"p"}), node("Relu", {"p"}, {"y"})},
         {"y"},
         "MatMul(q,k,)->y[Relu][b transposed, rank 2] "},
        {"transposed keys also read elsewhere",
         {withInts(node("Transpose", {"k"}, {"kt"}), "perm", {0, 2, 1}), node("MatMul", {"q", "kt"}, {"y"})},
         {"kt", "y"},
         "Transpose(k,)->kt MatMul(q,kt,)->y "},
        {"heads moved as well", {withInts(node("Transpose", {"k"}, {"kt"}), "perm", {1, 0, 3, 2}), node("MatMul", {"q", "kt"}, {"y"})},
         {"y"},
         "Transpose(k,)->kt MatMul(q,kt,)->y "},
        {"first operand transposed", {withInts(node("Transpose", {"k"}, {"kt"}), "perm", {0, 2, 1}), node("MatMul", {"kt", "q"}, {"y"})},
         {"y"},
         "Transpose(k,)->kt MatMul(kt,q,)->y "},
        {"constant weights transposed", {withInts(node("Transpose", {"w"}, {"wt"}), "perm", {1, 0}), node("MatMul", {"q", "wt"}, {"y"})},
         {"y"},
         "Transpose(w,)->wt MatMul(q,wt,)->y "},
        // GELU's tanh approximation spelt out in nine nodes: one node, and the product's activation when
        // it follows a product read by nothing else. Never when a value between the nodes is read
        // elsewhere or a coefficient is not a constant.
        {"linear layer with GELU", joined(std::vector<NodeDef>{node("MatMul", {"x", "w"}, {"p"}), node("Add", {"p", "b"}, {"u"})}, geluChainNodes("u", "y")),
         {"y"},
         "MatMul(x,w,b,)->y[TanhGelu][gelu 0.044715 0.797885 1.000000 0.500000] "},
        {"GELU on its own, operands the other way round", geluChainNodes("x", "y", true), {"y"},
         "TanhGelu(x,)->y[gelu 0.044715 0.797885 1.000000 0.500000] "},
        {"GELU's input also read elsewhere",
         joined(std::vector<NodeDef>{node("MatMul", {"x", "w"}, {"u"})}, geluChainNodes("u", "y"), std::vector<NodeDef>{node("Add", {"u", "y"}, {"z"})}),
         {"z"},
         "MatMul(x,w,)->u TanhGelu(u,)->y[gelu 0.044715 0.797885 1.000000 0.500000] Add(u,y,)->z "},
        {"GELU's tanh also a graph output", geluChainNodes("x", "y"), {"y_tanh", "y"},
         "Mul(x,x,)->y_square Mul(x,y_square,)->y_cube Mul(g0,y_cube,)->y_cubed Add(x,y_cubed,)->y_inner "
         "Mul(g1,y_inner,)->y_scaled Tanh(y_scaled,)->y_tanh Add(g2,y_tanh,)->y_shifted Mul(x,y_shifted,)->y_product "
         "Mul(g3,y_product,)->y "},
        {"GELU with a coefficient computed at run time", geluChainNodes("x", "y", false, "c"), {"y"},
         "Mul(x,x,)->y_square Mul(x,y_square,)->y_cube Mul(c,y_cube,)->y_cubed Add(x,y_cubed,)->y_inner "
         "Mul(g1,y_inner,)->y_scaled Tanh(y_scaled,)->y_tanh Add(g2,y_tanh,)->y_shifted Mul(x,y_shifted,)->y_product "
         "Mul(g3,y_product,)->y "},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        GraphDef graph = graphWith(entry.nodes, entry.outputs);
        fuseGraph(graph);
        EXPECT_EQ(describe(graph), entry.expected);
    }
}

// The fused GELU, on its own and as a product's activation, gives the bits its nine nodes give: each
// step rounded on its own (a multiply-add contracted into one rounding would differ in the last bits
// of some values), on one thread and on three, over rows longer than the kernel's stretch of values
// and values where tanh saturates, infinities and NaN.
TEST(OnnxFusion, FusedGeluGivesTheBitsOfItsNineNodes) {
    constexpr std::int64_t rows = 37, k = 24, columns = 300, alone = 70001;
    auto random = [](std::size_t count, std::uint32_t seed, float scale) {
        std::vector<float> values(count);
        for (float& value : values) {
            seed = seed * 1664525u + 1013904223u;
            value = (static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f) * scale;
        }
        return values;
    };
    ModelDef model;
    model.opsets[""] = 17;
    model.graph = graphWith(joined(std::vector<NodeDef>{node("MatMul", {"x", "weights"}, {"p"}), node("Add", {"p", "bias"}, {"u"})},
                                   geluChainNodes("u", "y"), geluChainNodes("v", "z", true)),
                            {"y", "z"});
    auto tensorOf = [](const Dims& shape, const std::vector<float>& values) {
        OwnedTensor owned = OwnedTensor::make(ElementType::float32, shape);
        std::copy(values.begin(), values.end(), owned.tensor.as<float>());
        return owned;
    };
    model.graph.initializers.emplace("weights", tensorOf(Dims{k, columns}, random(k * columns, 5, 0.6f)));
    model.graph.initializers.emplace("bias", tensorOf(Dims{columns}, random(columns, 6, 0.5f)));
    model.graph.inputs = {ValueDef{"x", 1, false, {}}, ValueDef{"v", 1, false, {}}};
    ModelDef fused = model;
    fuseGraph(fused.graph);
    std::vector<std::string> kept;
    for (const auto& made : fused.graph.nodes) {
        if (made.opType != "Constant") kept.push_back(made.opType);
    }
    ASSERT_EQ(kept, (std::vector<std::string>{"MatMul", tanhGeluType}));

    std::vector<float> x = random(rows * k, 7, 1.5f);
    std::vector<float> v = random(alone, 8, 6.0f);
    const float infinity = std::numeric_limits<float>::infinity();
    const float special[] = {0.0f, -0.0f, 9.5f, -9.5f, 40.0f, -40.0f, 1e20f, -1e20f, infinity, -infinity, std::nanf("")};
    for (std::size_t index = 0; index < std::size(special); ++index) v[index * 6361] = special[index];
    auto run = [&](const ModelDef& graph, ThreadPool* pool) {
        const Program program(graph, {"y", "z"}, "gelu");
        auto workspace = program.makeWorkspace();
        workspace->scratch.pool = pool;
        for (const auto& input : program.inputs()) {
            workspace->values[input.value] = input.name == "x" ? Tensor{ElementType::float32, Dims{rows, k}, x.data()}
                                                               : Tensor{ElementType::float32, Dims{1, alone}, v.data()};
        }
        program.run(*workspace);
        std::vector<std::vector<std::uint32_t>> bits;
        for (const auto& output : program.outputs()) {
            const Tensor& value = workspace->values[output.value];
            bits.emplace_back(static_cast<std::size_t>(value.count()));
            std::memcpy(bits.back().data(), value.data, value.byteSize());
        }
        return bits;
    };
    ThreadPool three(3);
    const auto expected = run(model, nullptr);
    ASSERT_EQ(expected[0].size(), static_cast<std::size_t>(rows * columns));
    for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &three}) {
        SCOPED_TRACE(pool == nullptr ? "one thread" : "three threads");
        const auto actual = run(fused, pool);
        EXPECT_EQ(actual[0], expected[0]);
        EXPECT_EQ(actual[1], expected[1]);
    }
}

// Sigmoid(x) * x fused into one Swish gives the bits of its two nodes: on Float16 values (the sigmoid's
// result rounded to Float16, as the Sigmoid node's is, then the product) over 4,096 values from -8 to 8,
// against the nodes run apart and NumPy's Float16 arithmetic; and on Float32 values, those and 100,000
// more over a wider range, against the nodes run apart. A graph that also declares the sigmoid an output
// runs the nodes apart, and the fused one must not depend on that.
TEST(OnnxFusion, FusedSigmoidTimesInputGivesTheBitsOfItsTwoNodes) {
    constexpr std::size_t count = 4096;
    std::vector<float> wide(count);
    for (std::size_t i = 0; i < count; ++i) wide[i] = -8.0f + 16.0f * static_cast<float>(i) / static_cast<float>(count - 1);
    std::vector<std::uint16_t> half(count);
    platform::Float16::fromFloats(wide.data(), half.data(), count);

    auto run = [](bool fuse, bool sigmoidToo, ElementType type, void* data, std::size_t size) {
        ModelDef model;
        model.opsets[""] = 17;
        model.graph.nodes = {node("Sigmoid", {"x"}, {"s"}), node("Mul", {"x", "s"}, {"y"})};
        const std::int32_t code = type == ElementType::float16 ? 10 : 1;
        model.graph.inputs = {ValueDef{"x", code, false, {}}};
        model.graph.outputs = {ValueDef{"y", code, false, {}}};
        std::vector<std::string> outputs{"y"};
        if (sigmoidToo) {
            model.graph.outputs.push_back(ValueDef{"s", code, false, {}});
            outputs.push_back("s");
        }
        if (fuse) fuseGraph(model.graph);
        const Program program(model, outputs, "silu");
        auto workspace = program.makeWorkspace();
        workspace->values[program.inputs()[0].value] = Tensor{type, Dims{static_cast<std::int64_t>(size)}, data};
        program.run(*workspace);
        const Tensor& y = workspace->values[program.outputs()[0].value];
        EXPECT_EQ(y.type, type);
        std::vector<std::uint8_t> bytes(y.byteSize());
        std::memcpy(bytes.data(), y.data, y.byteSize());
        return bytes;
    };
    auto halves = [](const std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint16_t> values(bytes.size() / 2);
        std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    };

    // Float16.
    const auto apart = halves(run(false, false, ElementType::float16, half.data(), count));
    const auto fused = halves(run(true, false, ElementType::float16, half.data(), count));
    const auto beside = halves(run(true, true, ElementType::float16, half.data(), count));
    EXPECT_EQ(fused, apart);
    EXPECT_EQ(beside, apart);
    // NumPy: each node computes in Float32 and rounds its result to Float16.
    const auto numpy = testsupport::runCommand(
        {"/usr/bin/python3", "-c",
         "import numpy as np\n"
         "x = np.linspace(-8, 8, 4096, dtype=np.float32).astype(np.float16)\n"
         "s = (np.float32(1) / (np.float32(1) + np.exp(-x.astype(np.float32)))).astype(np.float16)\n"
         "y = (x.astype(np.float32) * s.astype(np.float32)).astype(np.float16)\n"
         "print(' '.join(str(v) for v in y.view(np.uint16)))\n"});
    if (numpy.status == 0) {
        std::istringstream words(numpy.output);
        std::vector<std::uint16_t> expected;
        unsigned value = 0;
        while (words >> value) expected.push_back(static_cast<std::uint16_t>(value));
        ASSERT_EQ(expected.size(), count);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (fused[i] != expected[i]) {
                ++differing;
                // Only where the two sigmoids in Float32 straddle a Float16 rounding boundary: one step.
                EXPECT_LE(std::abs(static_cast<int>(fused[i]) - static_cast<int>(expected[i])), 1)
                    << "x = " << platform::Float16::toFloat(half[i]);
            }
        }
        EXPECT_LE(differing, 4u) << "of " << count << " values differ from NumPy's";
    } else {
        ADD_FAILURE() << "Debian's /usr/bin/python3 with NumPy is needed for the reference";
    }

    // Float32: the same values and more.
    std::vector<float> values = wide;
    std::uint32_t seed = 11;
    for (int i = 0; i < 100000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        values.push_back((static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f) * 100.0f);
    }
    const auto apart32 = run(false, false, ElementType::float32, values.data(), values.size());
    EXPECT_EQ(run(true, false, ElementType::float32, values.data(), values.size()), apart32);
    EXPECT_EQ(run(true, true, ElementType::float32, values.data(), values.size()), apart32);
}

}  // namespace
