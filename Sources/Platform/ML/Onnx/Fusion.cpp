#include "Platform/ML/Onnx/Fusion.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

namespace platform::onnxengine {

namespace {

// How many times each value is read: by nodes, as a graph output, or from inside a subgraph (counted
// as many, so that such values are never fused away).
std::map<std::string, int> readers(const GraphDef& graph) {
    std::map<std::string, int> count;
    std::function<void(const GraphDef&, bool)> walk = [&](const GraphDef& g, bool inner) {
        for (const auto& node : g.nodes) {
            for (const auto& name : node.inputs) {
                if (!name.empty()) count[name] += inner ? 100 : 1;
            }
            for (const auto& [key, attribute] : node.attributes) {
                if (attribute.g) walk(*attribute.g, true);
            }
        }
        for (const auto& output : g.outputs) count[output.name] += 100;
    };
    walk(graph, false);
    return count;
}

bool isDefaultDomain(const NodeDef& node) { return node.domain.empty(); }

AttributeDef intAttribute(std::int64_t value) {
    AttributeDef attribute;
    attribute.kind = AttributeDef::Kind::intValue;
    attribute.i = value;
    return attribute;
}

AttributeDef stringAttribute(const std::string& value) {
    AttributeDef attribute;
    attribute.kind = AttributeDef::Kind::stringValue;
    attribute.s = value;
    return attribute;
}

// A MaxPool of 2 x 2 windows at stride 2 with nothing else set: no padding, dilation, ceil mode or
// column-major indices (absent attributes take those defaults).
bool halvingMaxPool(const NodeDef& node) {
    auto ints = [&](const std::string& name) -> const std::vector<std::int64_t>* {
        auto found = node.attributes.find(name);
        if (found == node.attributes.end()) return nullptr;
        return found->second.kind == AttributeDef::Kind::ints ? &found->second.ints : nullptr;
    };
    auto all = [](const std::vector<std::int64_t>* values, std::int64_t wanted, std::size_t size) {
        return values != nullptr && values->size() == size && std::all_of(values->begin(), values->end(), [&](std::int64_t v) { return v == wanted; });
    };
    for (const auto& [name, attribute] : node.attributes) {
        if (name == "kernel_shape" || name == "strides") {
            if (!all(ints(name), 2, 2)) return false;
        } else if (name == "pads") {
            if (!all(ints(name), 0, 4)) return false;
        } else if (name == "dilations") {
            if (!all(ints(name), 1, 2)) return false;
        } else if (name == "ceil_mode" || name == "storage_order") {
            if (attribute.kind != AttributeDef::Kind::intValue || attribute.i != 0) return false;
        } else if (name == "auto_pad") {
            if (attribute.kind != AttributeDef::Kind::stringValue || (attribute.s != "NOTSET" && attribute.s != "VALID")) return false;
        } else {
            return false;
        }
    }
    return node.attributes.count("kernel_shape") > 0 && node.attributes.count("strides") > 0;
}

// Whether two attribute maps say the same (attributes holding tensors or graphs never do).
bool sameAttributes(const std::map<std::string, AttributeDef>& a, const std::map<std::string, AttributeDef>& b) {
    if (a.size() != b.size()) return false;
    for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
        const AttributeDef& x = left->second;
        const AttributeDef& y = right->second;
        if (left->first != right->first || x.kind != y.kind || x.t || y.t || x.g || y.g) return false;
        if (x.i != y.i || x.s != y.s || x.ints != y.ints || x.strings != y.strings) return false;
        // Compared as bits, so that a NaN attribute is equal to itself.
        if (std::memcmp(&x.f, &y.f, sizeof x.f) != 0 || x.floats.size() != y.floats.size() ||
            (!x.floats.empty() && std::memcmp(x.floats.data(), y.floats.data(), x.floats.size() * sizeof(float)) != 0)) {
            return false;
        }
    }
    return true;
}

// Whether `pair` are two plain 2-D Conv nodes (no activation) that make `values` (each read once, by the Max), read the
// same input, have constant Float32 weights of one shape that the channels-last kernel takes (more than
// directConvolutionInputs inputs per output, fewer than 2^16 weights, stride and dilation 1, one group)
// and the same attributes.
template <class ConstantOf>
bool pairedConvolutions(NodeDef* const* pair, const std::vector<std::string>& values, std::map<std::string, int>& uses,
                        ConstantOf constantOf) {
    const Dims* shapes[2] = {nullptr, nullptr};
    for (int side = 0; side < 2; ++side) {
        const NodeDef* conv = pair[side];
        if (conv == nullptr || conv->opType != "Conv" || conv->fused || uses[values[side]] != 1) return false;
        if (conv->attributes.count("activation") > 0) return false;
        if (conv->inputs.size() < 2 || conv->inputs.size() > 3 || conv->inputs[0].empty()) return false;
        const OwnedTensor* weights = constantOf(conv->inputs[1]);
        if (weights == nullptr || weights->tensor.type != ElementType::float32 || weights->tensor.shape.rank != 4) return false;
        shapes[side] = &weights->tensor.shape;
        for (const char* name : {"strides", "dilations"}) {
            auto found = conv->attributes.find(name);
            if (found == conv->attributes.end()) continue;
            if (found->second.kind != AttributeDef::Kind::ints) return false;
            if (std::any_of(found->second.ints.begin(), found->second.ints.end(), [](std::int64_t step) { return step != 1; })) return false;
        }
        auto group = conv->attributes.find("group");
        if (group != conv->attributes.end() && (group->second.kind != AttributeDef::Kind::intValue || group->second.i != 1)) return false;
    }
    if (pair[0] == pair[1] || pair[0]->inputs[0] != pair[1]->inputs[0] || *shapes[0] != *shapes[1]) return false;
    if (!sameAttributes(pair[0]->attributes, pair[1]->attributes)) return false;
    const Dims& w = *shapes[0];
    const std::int64_t perOutput = w[1] * w[2] * w[3];
    return w[0] >= 2 && w[2] * w[3] > 1 && perOutput > directConvolutionInputs && w[0] * perOutput < (std::int64_t(1) << 16);
}

}  // namespace

void fuseGraph(GraphDef& graph) {
    auto uses = readers(graph);
    std::map<std::string, std::size_t> producer;
    for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
        for (const auto& name : graph.nodes[index].outputs) {
            if (!name.empty()) producer[name] = index;
        }
    }
    std::vector<bool> removed(graph.nodes.size(), false);
    auto producedBy = [&](const std::string& name) -> NodeDef* {
        auto found = producer.find(name);
        if (found == producer.end() || removed[found->second]) return nullptr;
        NodeDef* node = &graph.nodes[found->second];
        return isDefaultDomain(*node) && node->outputs.size() == 1 ? node : nullptr;
    };
    auto constantOf = [&](const std::string& name) -> const OwnedTensor* {
        auto found = graph.initializers.find(name);
        if (found == graph.initializers.end() || graph.overridableInitializers.count(name) > 0) return nullptr;
        return &found->second;
    };
    // The convolution with constant weights of `rank` and a fused Relu that produces `value`, read by
    // nothing else and not yet fused further; null otherwise.
    auto reluConvolutionOf = [&](const std::string& value, int rank) -> NodeDef* {
        NodeDef* conv = producedBy(value);
        if (conv == nullptr || conv->opType != "Conv" || conv->fused || uses[value] != 1) return nullptr;
        auto activation = conv->attributes.find("activation");
        if (activation == conv->attributes.end() || activation->second.s != "Relu") return nullptr;
        if (conv->inputs.size() < 2 || conv->inputs.size() > 3) return nullptr;
        const OwnedTensor* weights = constantOf(conv->inputs[1]);
        return weights != nullptr && weights->tensor.shape.rank == rank ? conv : nullptr;
    };
    // The value of a single Float32 constant: an initialiser nobody may replace, or a Constant node's.
    auto scalarOf = [&](const std::string& name, float& value) {
        const Tensor* tensor = nullptr;
        if (const OwnedTensor* constant = constantOf(name)) {
            tensor = &constant->tensor;
        } else if (const NodeDef* made = producedBy(name); made != nullptr && made->opType == "Constant") {
            auto found = made->attributes.find("value");
            if (found != made->attributes.end() && found->second.kind == AttributeDef::Kind::tensor && found->second.t) {
                tensor = &found->second.t->tensor;
            } else if (found = made->attributes.find("value_float");
                       found != made->attributes.end() && found->second.kind == AttributeDef::Kind::floatValue) {
                value = found->second.f;
                return true;
            }
        }
        if (tensor == nullptr || tensor->type != ElementType::float32 || tensor->count() != 1) return false;
        value = tensor->as<const float>()[0];
        return true;
    };
    // The node of `type` with two operands that makes `name`, read by nothing but the node after it.
    auto onlyFeeding = [&](const std::string& name, const char* type) -> const NodeDef* {
        const NodeDef* made = producedBy(name);
        if (made == nullptr || made->opType != type || uses[name] != 1) return nullptr;
        return made->inputs.size() == (std::string(type) == "Tanh" ? 1u : 2u) ? made : nullptr;
    };
    // Of a two-operand node, the operand beside a single constant (whose value goes to `value`).
    auto besideConstant = [&](const NodeDef& made, std::string& other, float& value) {
        for (int side = 0; side < 2; ++side) {
            if (scalarOf(made.inputs[side], value)) {
                other = made.inputs[1 - side];
                return true;
            }
        }
        return false;
    };
    // Of a two-operand node, the operand beside `u`.
    auto beside = [](const NodeDef& made, const std::string& u, std::string& other) {
        if (made.inputs[0] == u) other = made.inputs[1];
        else if (made.inputs[1] == u) other = made.inputs[0];
        else return false;
        return true;
    };
    // Whether `last` ends GELU's nine nodes c3 * (u * (c2 + tanh(c1 * (u + c0 * (u * (u * u)))))); then
    // the constants, u and the values of the eight nodes before it.
    auto tanhGeluChain = [&](const NodeDef& last, float* constants, std::string& u, std::vector<std::string>& inner) {
        if (last.opType != "Mul" || last.inputs.size() != 2) return false;
        std::string outer;
        if (!besideConstant(last, outer, constants[3])) return false;
        const NodeDef* product = onlyFeeding(outer, "Mul");
        if (product == nullptr) return false;
        for (int side = 0; side < 2; ++side) {
            inner = {outer};
            u = product->inputs[1 - side];
            std::string value = product->inputs[side];
            const NodeDef* shifted = onlyFeeding(value, "Add");
            if (shifted == nullptr || !besideConstant(*shifted, value, constants[2])) continue;
            inner.push_back(shifted->outputs[0]);
            const NodeDef* tanh = onlyFeeding(value, "Tanh");
            if (tanh == nullptr) continue;
            inner.push_back(value);
            value = tanh->inputs[0];
            const NodeDef* scaled = onlyFeeding(value, "Mul");
            if (scaled == nullptr || !besideConstant(*scaled, value, constants[1])) continue;
            inner.push_back(scaled->outputs[0]);
            const NodeDef* sum = onlyFeeding(value, "Add");
            if (sum == nullptr || !beside(*sum, u, value)) continue;
            inner.push_back(sum->outputs[0]);
            const NodeDef* cubeScaled = onlyFeeding(value, "Mul");
            if (cubeScaled == nullptr || !besideConstant(*cubeScaled, value, constants[0])) continue;
            inner.push_back(cubeScaled->outputs[0]);
            const NodeDef* cube = onlyFeeding(value, "Mul");
            if (cube == nullptr || !beside(*cube, u, value)) continue;
            inner.push_back(cube->outputs[0]);
            const NodeDef* square = onlyFeeding(value, "Mul");
            if (square == nullptr || square->inputs[0] != u || square->inputs[1] != u) continue;
            inner.push_back(square->outputs[0]);
            return !u.empty();
        }
        return false;
    };
    // Makes `into` write what `node` wrote, and drops `node`.
    auto absorb = [&](NodeDef& into, std::size_t node) {
        into.outputs = graph.nodes[node].outputs;
        for (const auto& name : into.outputs) producer[name] = static_cast<std::size_t>(&into - graph.nodes.data());
        removed[node] = true;
    };

    for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
        NodeDef& node = graph.nodes[index];
        if (removed[index] || !isDefaultDomain(node)) continue;

        // Sigmoid(x) * x -> Swish(x).
        if (node.opType == "Mul" && node.inputs.size() == 2) {
            for (int side = 0; side < 2; ++side) {
                NodeDef* sigmoid = producedBy(node.inputs[side]);
                if (sigmoid == nullptr || sigmoid->opType != "Sigmoid" || sigmoid->inputs.size() != 1) continue;
                if (sigmoid->inputs[0] != node.inputs[1 - side] || uses[node.inputs[side]] != 1) continue;
                const std::string x = sigmoid->inputs[0];
                removed[producer[node.inputs[side]]] = true;
                node.opType = "Swish";
                node.inputs = {x};
                node.attributes.clear();
                // On Float16 values its kernel rounds the sigmoid as the Sigmoid node did.
                node.fused = true;
                --uses[x];
                break;
            }
        }

        // MatMul(X, constant W) + constant bias of W's last size -> MatMul(X, W, bias).
        if (node.opType == "Add" && node.inputs.size() == 2) {
            for (int side = 0; side < 2; ++side) {
                NodeDef* product = producedBy(node.inputs[side]);
                const OwnedTensor* bias = constantOf(node.inputs[1 - side]);
                if (product == nullptr || bias == nullptr || product->opType != "MatMul" || product->inputs.size() != 2) continue;
                if (uses[node.inputs[side]] != 1 || product->attributes.count("activation") > 0) continue;
                const OwnedTensor* weights = constantOf(product->inputs[1]);
                if (weights == nullptr || weights->tensor.shape.rank != 2 || bias->tensor.type != ElementType::float32 ||
                    weights->tensor.type != ElementType::float32) {
                    continue;
                }
                // The bias must broadcast along the last axis only: [N], or [1, ..., 1, N] of no higher rank.
                const Dims& b = bias->tensor.shape;
                bool alongLast = b.rank == 1;
                if (b.rank > 1 && b.rank <= 2) alongLast = b.count() == b[b.rank - 1];
                if (!alongLast || b[b.rank - 1] != weights->tensor.shape[1]) continue;
                product->inputs.push_back(node.inputs[1 - side]);
                absorb(*product, index);
                break;
            }
        }
    }
    // GELU's tanh approximation spelt out in nine nodes -> one TanhGelu node (after the bias fusion
    // above, so that its input is the product's own output and it can join the product below). Matched
    // from its last node back; every value between the nodes is read by the next node alone.
    for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
        NodeDef& node = graph.nodes[index];
        if (removed[index] || !isDefaultDomain(node) || node.outputs.size() != 1) continue;
        std::vector<std::string> inner;
        float constants[4];
        std::string u;
        if (!tanhGeluChain(node, constants, u, inner)) continue;
        for (const auto& name : inner) removed[producer[name]] = true;
        // u * u, u * (u * u), u + ..., u * (c2 + tanh ...): five reads of u become the new node's one.
        uses[u] -= 4;
        node.opType = tanhGeluType;
        node.inputs = {u};
        node.attributes.clear();
        AttributeDef values;
        values.kind = AttributeDef::Kind::floats;
        values.floats.assign(constants, constants + 4);
        node.attributes[tanhGeluConstantsAttribute] = values;
        node.fused = true;
    }

    // Activations into the producer (after the bias fusion above, so MatMul + Add + SiLU is one kernel).
    for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
        NodeDef& node = graph.nodes[index];
        if (removed[index] || !isDefaultDomain(node) || node.inputs.size() != 1) continue;
        if (node.opType != "Relu" && node.opType != "Swish" && node.opType != tanhGeluType) continue;
        if (node.opType == "Swish" && node.attributes.count("alpha") > 0) continue;
        NodeDef* product = producedBy(node.inputs[0]);
        if (product == nullptr || uses[node.inputs[0]] != 1 || product->attributes.count("activation") > 0) continue;
        if (product->opType != "Conv" && product->opType != "MatMul" && product->opType != "Gemm") continue;
        // A product computes in Float32 and its result is rounded to its type once, after the
        // activation: on Float16 values the separate nodes round the product, then the sigmoid, then
        // theirs. Relu gives the same either way, and the fused GELU's Float32 constants make its
        // operand Float32; a Swish only where the weights are Float32 constants, and the product (of
        // one type with them) is Float32.
        if (node.opType == "Swish") {
            const OwnedTensor* weights = product->inputs.size() > 1 ? constantOf(product->inputs[1]) : nullptr;
            if (weights == nullptr || weights->tensor.type != ElementType::float32) continue;
        }
        if (node.opType == tanhGeluType) {
            // The products' epilogues alone know these steps.
            if (product->opType == "Conv") continue;
            product->attributes[tanhGeluConstantsAttribute] = node.attributes.at(tanhGeluConstantsAttribute);
        }
        product->attributes["activation"] = stringAttribute(node.opType);
        absorb(*product, index);
    }

    // A 2-D convolution with Relu, then a 2 x 2 max pooling of stride 2: each pooled value is made from
    // the convolution's registers, and the full-size output (a keyword net's first layer: 500 KB)
    // is never written.
    for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
        NodeDef& node = graph.nodes[index];
        if (removed[index] || !isDefaultDomain(node) || node.opType != "MaxPool") continue;
        if (node.inputs.size() != 1 || node.outputs.size() != 1) continue;
        if (!halvingMaxPool(node)) continue;
        NodeDef* conv = reluConvolutionOf(node.inputs[0], 4);
        if (conv == nullptr) continue;
        conv->attributes["max_pool_2x2"] = intAttribute(1);
        conv->fused = true;
        absorb(*conv, index);
    }

    // A 1-D convolution with Relu, then BatchNormalization with constant running statistics: the
    // normalisation's parameters become the convolution's inputs 3 to 6, applied after the Relu.
    for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
        NodeDef& node = graph.nodes[index];
        if (removed[index] || !isDefaultDomain(node) || node.opType != "BatchNormalization") continue;
        if (node.inputs.size() != 5 || node.outputs.size() != 1) continue;
        bool constant = true;
        for (std::size_t input = 1; input < 5; ++input) {
            const OwnedTensor* parameter = constantOf(node.inputs[input]);
            constant = constant && parameter != nullptr && parameter->tensor.type == ElementType::float32;
        }
        if (!constant) continue;
        // Only the inference form: no training mode, no old opsets' per-element statistics ("spatial").
        bool inference = true;
        for (const auto& [name, attribute] : node.attributes) {
            if (name == "training_mode") {
                inference = inference && attribute.kind == AttributeDef::Kind::intValue && attribute.i == 0;
            } else {
                inference = inference && (name == "epsilon" || name == "momentum");
            }
        }
        if (!inference) continue;
        auto epsilon = node.attributes.find("epsilon");
        if (epsilon != node.attributes.end() && epsilon->second.kind != AttributeDef::Kind::floatValue) continue;
        NodeDef* conv = reluConvolutionOf(node.inputs[0], 3);
        // The normalisation of a Float16 convolution reads its result rounded: fused, it would not be.
        if (conv == nullptr || constantOf(conv->inputs[1])->tensor.type != ElementType::float32) continue;
        conv->inputs.resize(3);
        conv->inputs.insert(conv->inputs.end(), node.inputs.begin() + 1, node.inputs.end());
        AttributeDef value;
        value.kind = AttributeDef::Kind::floatValue;
        value.f = epsilon != node.attributes.end() ? epsilon->second.f : 1e-5f;
        conv->attributes["normalization_epsilon"] = value;
        conv->fused = true;
        absorb(*conv, index);
    }

    // A first convolution with few inputs per output, then a depthwise convolution of its result.
    for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
        NodeDef& node = graph.nodes[index];
        if (removed[index] || !isDefaultDomain(node) || node.opType != "Conv" || node.fused) continue;
        if (node.inputs.size() < 2 || node.inputs.size() > 3 || node.inputs[0].empty()) continue;
        const OwnedTensor* depthwise = constantOf(node.inputs[1]);
        if (depthwise == nullptr || depthwise->tensor.type != ElementType::float32) continue;
        const Dims& w2 = depthwise->tensor.shape;
        auto group = node.attributes.find("group");
        if ((w2.rank != 3 && w2.rank != 4) || w2[1] != 1 || group == node.attributes.end() ||
            group->second.kind != AttributeDef::Kind::intValue || group->second.i != w2[0]) {
            continue;
        }
        NodeDef* first = producedBy(node.inputs[0]);
        if (first == nullptr || first->opType != "Conv" || first->fused || uses[node.inputs[0]] != 1) continue;
        if (first->inputs.size() < 2 || first->inputs.size() > 3 || first->inputs[1].empty()) continue;
        const OwnedTensor* weights = constantOf(first->inputs[1]);
        if (weights == nullptr || weights->tensor.type != ElementType::float32) continue;
        const Dims& w = weights->tensor.shape;
        if (w.rank != w2.rank || w[0] != w2[0]) continue;
        std::int64_t inputsPerOutput = 1;
        for (int axis = 1; axis < w.rank && inputsPerOutput <= directConvolutionInputs; ++axis) {
            inputsPerOutput = w[axis] > directConvolutionInputs ? directConvolutionInputs + 1 : inputsPerOutput * w[axis];
        }
        if (inputsPerOutput > directConvolutionInputs) continue;
        first->inputs.resize(3);
        first->inputs.push_back(node.inputs[1]);
        first->inputs.push_back(node.inputs.size() > 2 ? node.inputs[2] : std::string());
        for (const auto& [name, attribute] : node.attributes) first->attributes["depthwise_" + name] = attribute;
        first->opType = convThenDepthwiseType;
        first->fused = true;
        absorb(*first, index);
    }

    // A MatMul whose second operand is a Transpose swapping the last two axes (attention's keys, [.., T, d]
    // -> [.., d, T]): the product reads the keys as they are stored, and the transposed copy (a
    // decoder's whole key cache, every step) is never written. Constant operands are left to folding.
    for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
        NodeDef& node = graph.nodes[index];
        if (removed[index] || !isDefaultDomain(node) || node.opType != "MatMul" || node.inputs.size() != 2) continue;
        if (node.attributes.count(transposedOperandAttribute) > 0) continue;
        NodeDef* transpose = producedBy(node.inputs[1]);
        if (transpose == nullptr || transpose->opType != "Transpose" || transpose->inputs.size() != 1) continue;
        if (uses[node.inputs[1]] != 1 || constantOf(transpose->inputs[0]) != nullptr) continue;
        auto perm = transpose->attributes.find("perm");
        if (perm == transpose->attributes.end() || perm->second.kind != AttributeDef::Kind::ints) continue;
        const std::vector<std::int64_t>& axes = perm->second.ints;
        const auto rank = static_cast<std::int64_t>(axes.size());
        bool swapsLastTwo = rank >= 2 && axes[rank - 2] == rank - 1 && axes[rank - 1] == rank - 2;
        for (std::int64_t axis = 0; swapsLastTwo && axis + 2 < rank; ++axis) swapsLastTwo = axes[axis] == axis;
        if (!swapsLastTwo) continue;
        node.attributes[transposedOperandAttribute] = intAttribute(rank);
        node.inputs[1] = transpose->inputs[0];
        removed[producer[transpose->outputs[0]]] = true;
    }

    // Max of two 2-D convolutions of the same input with weights of one shape and the same attributes
    // (a keyword net's maxout pair), each read by the Max alone: one node, the two filter banks run over
    // the input together and their larger taken as the sums leave the kernel; then a halving MaxPool of
    // the Max's result, read by nothing else, pooled there too. Only small banks that the channels-last
    // kernel takes (see ConvOperator).
    for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
        NodeDef& node = graph.nodes[index];
        if (removed[index] || !isDefaultDomain(node) || node.opType != "Max" || node.inputs.size() != 2) continue;
        if (node.outputs.size() != 1 || node.inputs[0] == node.inputs[1]) continue;
        NodeDef* pair[2] = {producedBy(node.inputs[0]), producedBy(node.inputs[1])};
        if (!pairedConvolutions(pair, node.inputs, uses, constantOf)) continue;
        std::vector<std::string> inputs = pair[0]->inputs;
        inputs.resize(3);
        inputs.push_back(pair[1]->inputs[1]);
        inputs.push_back(pair[1]->inputs.size() > 2 ? pair[1]->inputs[2] : std::string());
        node.opType = convPairMaxType;
        node.attributes = pair[0]->attributes;
        node.inputs = std::move(inputs);
        node.fused = true;
        for (const std::string& value : {pair[0]->outputs[0], pair[1]->outputs[0]}) removed[producer[value]] = true;
        --uses[node.inputs[0]];  // two reads of the input become the fused node's one
        // The single reader of the node's result, when it is of `type` with that one input.
        auto soleReader = [&](const char* type) -> std::size_t {
            const std::string& result = node.outputs[0];
            if (uses[result] != 1) return graph.nodes.size();
            for (std::size_t reader = 0; reader < graph.nodes.size(); ++reader) {
                const NodeDef& next = graph.nodes[reader];
                if (removed[reader] || next.inputs.size() != 1 || next.inputs[0] != result) continue;
                return isDefaultDomain(next) && next.opType == type && next.outputs.size() == 1 ? reader : graph.nodes.size();
            }
            return graph.nodes.size();
        };
        if (std::size_t pool = soleReader("MaxPool"); pool < graph.nodes.size() && halvingMaxPool(graph.nodes[pool])) {
            node.attributes["max_pool_2x2"] = intAttribute(1);
            absorb(node, pool);
        }
        // Then a Transpose of the last two axes (the pooled planes turned for a convolution along time):
        // the result is written turned.
        if (std::size_t turn = soleReader("Transpose"); turn < graph.nodes.size()) {
            auto perm = graph.nodes[turn].attributes.find("perm");
            if (perm != graph.nodes[turn].attributes.end() && perm->second.kind == AttributeDef::Kind::ints &&
                perm->second.ints == std::vector<std::int64_t>{0, 1, 3, 2}) {
                node.attributes[pairTransposedAttribute] = intAttribute(1);
                absorb(node, turn);
            }
        }
    }

    std::vector<NodeDef> kept;
    kept.reserve(graph.nodes.size());
    for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
        if (!removed[index]) kept.push_back(std::move(graph.nodes[index]));
    }
    graph.nodes = std::move(kept);
}

}  // namespace platform::onnxengine
