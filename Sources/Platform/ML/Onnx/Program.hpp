#pragma once
// A graph turned into a plan once at load: nodes in an order that ends values early (each after what it
// reads, depth first from the outputs; branches of If nodes as blocks of their own), constant subgraphs
// evaluated ahead, nodes nothing needs dropped, and every computed value given a buffer shared with
// values whose lifetimes do not overlap. Runs reuse a workspace that keeps those buffers, so a run with
// the shapes of an earlier one allocates nothing.
#include "Platform/ML/Onnx/GraphDef.hpp"
#include "Platform/ML/Onnx/Operator.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::onnxengine {

// What a run owns: the value table, the buffers and the scratch memory. One run uses it at a time.
struct Workspace {
    std::vector<Tensor> values;
    std::vector<Buffer> buffers;  // per planned buffer: the memory of the value it holds now
    Residence residence;          // which buffer each value lies in, and what each buffer holds
    RunMemory memory;             // declared before the scratch, which points at it
    Scratch scratch;
    MemoryBound memoryBound;      // what a run may hold at once
    std::vector<Buffer> inputCopies;  // graph inputs converted to the element type the graph declares
    std::vector<std::size_t> handedOver;  // per buffer: the bytes of the output last handed to a caller, or 0
    bool handedOutWork = true;        // whether the last run gave the pool's workers any pieces
};

class Program {
public:
    struct Input {
        std::string name;
        int value = -1;
        ElementType type = ElementType::float32;
        bool hasShape = false;
        std::vector<std::optional<std::int64_t>> dims;
        bool hasDefault = false;  // an initialiser the caller may replace
        Tensor defaultValue;      // its value, used when the caller gives none
    };
    struct Output {
        std::string name;
        int value = -1;
        // The workspace buffer the value lies in when the run computes it into memory of its own (or
        // always views); -1 when it is an input, a constant or a view of one. A value that may be a view
        // lies elsewhere when it is one: its buffer is then empty or holds other data.
        int buffer = -1;
    };

    // Plans `model` to compute `outputs` (names of graph outputs). `label` prefixes messages.
    // `memoryBound`: what the constants evaluated ahead may hold at once, each let go once the last node
    // evaluated ahead that reads it has run and nothing that runs later reads it. Throws MLModelError
    // (customModel) naming an unsupported operator, domain, opset or element type, a value nothing
    // produces, a cycle, or a node whose attributes are malformed; KernelFailure when a node evaluated
    // ahead fails.
    Program(const ModelDef& model, const std::vector<std::string>& outputs, const std::string& label,
            MemoryBound memoryBound = {});
    // The same, taking the model's initialisers, so that their memory is the program's alone: weights
    // it packs leave memory as they are packed rather than when the model is destroyed.
    Program(ModelDef&& model, const std::vector<std::string>& outputs, const std::string& label,
            MemoryBound memoryBound = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    const std::vector<Input>& inputs() const { return inputs_; }
    const std::vector<Output>& outputs() const { return outputs_; }

    std::unique_ptr<Workspace> makeWorkspace() const;
    // Runs the plan on a workspace whose input values are set (Program::Input::value). Afterwards the
    // output values hold the results until the workspace runs again. What the values hold at once is
    // bounded by workspace.memoryBound (below 0: no bound). Throws MLModelError (customModel)
    // naming the node that failed.
    void run(Workspace& workspace) const;

    // The planned nodes of the main block and of all branches, for tests of the planner.
    std::size_t stepCount() const;
    std::size_t bufferCount() const { return static_cast<std::size_t>(bufferCount_); }

    struct Block {
        std::vector<Step> steps;
    };

private:
    friend class Planner;
    friend class Executor;

    std::string label_;
    std::vector<Block> blocks_;
    std::vector<std::unique_ptr<Operator>> operators_;
    std::vector<std::pair<int, OwnedTensor>> constants_;
    std::vector<Input> inputs_;
    std::vector<Output> outputs_;
    int valueCount_ = 0;
    int bufferCount_ = 0;
    MemoryBound foldBound_;  // what the constants evaluated ahead may hold at once
};

}  // namespace platform::onnxengine
