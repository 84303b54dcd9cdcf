#pragma once
// An ONNX model as the engine reads it, free of protobuf: nodes with their attributes, initialisers as
// owned tensors, declared inputs and outputs, subgraphs of control-flow nodes and the opsets imported.
#include "Platform/ML/Onnx/Tensor.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::onnxengine {

struct GraphDef;

struct AttributeDef {
    enum class Kind { floatValue, intValue, stringValue, tensor, graph, floats, ints, strings, other };
    Kind kind = Kind::other;
    float f = 0;
    std::int64_t i = 0;
    std::string s;
    std::optional<OwnedTensor> t;
    std::shared_ptr<GraphDef> g;
    std::vector<float> floats;
    std::vector<std::int64_t> ints;
    std::vector<std::string> strings;
};

struct NodeDef {
    std::string name;
    std::string opType;
    std::string domain;  // "" for the default domain
    std::vector<std::string> inputs;   // "" marks an absent optional input
    std::vector<std::string> outputs;  // "" marks an unused optional output
    std::map<std::string, AttributeDef> attributes;
    bool fused = false;  // made by graph fusion rather than read from the file

    // The node's name for messages: its own name, or its first output when it has none.
    std::string label() const;
};

// A declared graph input or output: element type code and shape as far as the file gives them.
struct ValueDef {
    std::string name;
    std::int32_t elementTypeCode = 0;  // ONNX code; 0 when not declared
    bool hasShape = false;
    std::vector<std::optional<std::int64_t>> dims;  // nothing for a symbolic or unknown dimension
};

struct GraphDef {
    std::string name;
    std::vector<NodeDef> nodes;
    std::vector<ValueDef> inputs;   // without the initialisers that the file also lists as inputs
    std::vector<ValueDef> outputs;
    std::map<std::string, OwnedTensor> initializers;
    // Initialisers that are also declared inputs: a caller may replace them.
    std::map<std::string, ValueDef> overridableInitializers;
};

struct ModelDef {
    std::map<std::string, std::int64_t> opsets;  // domain ("" for the default) to version
    std::int64_t irVersion = 0;
    GraphDef graph;
};

}  // namespace platform::onnxengine
