#pragma once
// One operator of the graph engine: made once per node at load (attributes parsed, constant operands
// prepared), then run on every prediction through a KernelContext that hands it its input tensors and
// the memory for its outputs.
#include "Platform/ML/Onnx/GraphDef.hpp"
#include "Platform/ML/Onnx/KernelFailure.hpp"
#include "Platform/ML/Onnx/RunMemory.hpp"
#include "Platform/ML/Onnx/Tensor.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::onnxengine {

class Operator;
class KernelContext;
class ThreadPool;

// One planned node: its operator and the values it reads and writes (ids into the run's value table).
struct Step {
    const Operator* op = nullptr;
    std::string opType;
    std::string label;
    std::vector<int> inputs;         // -1 for an absent optional input
    std::vector<int> outputs;        // -1 for an unused optional output
    std::vector<int> outputBuffers;  // the workspace buffer of each output; -1 for a view or an unused output
    // The values that nothing reads once this step has run: those whose last reader it is, and for an
    // If node those last read in its branches, whichever branch ran. A value's memory goes back once no
    // value still to be read lies in it (a view keeps the memory it looks into).
    std::vector<int> releases;
    // Inputs whose memory output 0 may take: the operator computes its output over them
    // (Operator::mayWriteOver, Operator::mayComputeOver) and this step is the last to read them. It takes it only if, when it
    // runs, no other value still to be read lies in that memory and no other input of the step reads it.
    std::vector<int> writeOver;
};

// Where a run's values lie while it runs: per value, the workspace buffer whose memory holds its data
// (its own, or for a view the buffer of the value it looks into; -1 for constants, the caller's inputs,
// views of those, and values not made or let go), and per buffer, how many values still to be read lie
// in it.
struct Residence {
    std::vector<int> bufferOf;   // per value
    std::vector<int> residents;  // per buffer
};

// Memory that kernels borrow for the length of one node; shared by every node of a run.
struct Scratch {
    static constexpr int slotCount = 6;
    Buffer slots[slotCount];
    // Where unused optional outputs go, one per output index; a deque, so a kernel's reference to one
    // sink stays valid while a later output adds another.
    std::deque<Buffer> sinks;
    std::deque<Tensor> sinkTensors;
    std::vector<Buffer> halfInputs;    // Float16 inputs widened for a kernel that computes in Float32
    std::vector<Buffer> halfOutputs;   // that kernel's Float32 outputs before narrowing
    ThreadPool* pool = nullptr;        // the intra-operator threads; null runs kernels on the caller alone
    // Where outputs and large scratch take their memory, against the run's bound (see RunMemory).
    RunMemory* memory = nullptr;
    // Gives the memory of large scratch, unused outputs and widened values back to `memory` once a node
    // has run: a kernel's working memory then serves the values and kernels after it.
    void reclaimLarge();
};

// Scratch of at least this many bytes takes its memory from the run's memory and gives it back when its
// node ends; smaller scratch keeps its own from node to node and run to run.
constexpr std::size_t largeScratchBytes = std::size_t(1) << 20;

// Runs a block (a branch of a control-flow node) of the program that is running.
class BlockRunner {
public:
    virtual ~BlockRunner() = default;
    virtual void runBlock(int block) const = 0;
};

class KernelContext {
public:
    // `residence`: where the run's values lie (null: no output takes an input's memory).
    KernelContext(const Step& step, Tensor* values, Buffer* buffers, Scratch& scratch, const BlockRunner* runner,
                  const Residence* residence = nullptr)
        : step_(step), values_(values), buffers_(buffers), scratch_(scratch), runner_(runner), residence_(residence) {}

    int inputCount() const { return static_cast<int>(step_.inputs.size()); }
    // Input `index`, or null when the node leaves it out.
    const Tensor* input(int index) const {
        if (index >= inputCount() || step_.inputs[index] < 0) return nullptr;
        return inputOverride_ != nullptr ? inputOverride_[index] : &values_[step_.inputs[index]];
    }
    // Input `index`; throws KernelFailure when the node leaves it out.
    const Tensor& in(int index) const;

    int outputCount() const { return static_cast<int>(step_.outputs.size()); }
    bool hasOutput(int index) const { return index < outputCount() && step_.outputs[index] >= 0; }
    // Output `index` with room for `shape` of `type`; its contents are unspecified. An output the node
    // leaves out (unnamed, or beyond the ones it lists) goes to scratch memory nothing reads. Its memory
    // comes from the run's (Scratch::memory); throws KernelFailure, before anything is allocated, when
    // what the run holds at once would pass its bound.
    Tensor& output(int index, ElementType type, const Dims& shape);
    // Output 0 of `shape` and `type` in the memory of input `input`, its first byte the input's, where the
    // step may take that memory (Step::writeOver) and it holds the output; else as output(). The kernel
    // then finds its output's data overlapping the input's, and must write each byte only once it has read
    // what it needs of the input there (a slice compacted forwards, a concatenation spread backwards).
    Tensor& outputOver(int input, ElementType type, const Dims& shape);
    // Makes output `index` a view of input 0's memory (`data` lies in it), for an operator whose output
    // is always (Operator::aliasesInput) or may be (Operator::mayViewInput) such a view.
    void setView(int index, ElementType type, const Dims& shape, void* data);

    // Borrowed memory for `count` elements of T, valid until the node ends (or the slot is asked again);
    // slots 0 to 5 are distinct. Large scratch counts against the run's bound as outputs do.
    template <class T>
    T* scratch(int slot, std::size_t count) {
        return static_cast<T*>(scratchBytes(slot, count * sizeof(T)));
    }
    void* scratchBytes(int slot, std::size_t bytes);

    // The threads a kernel may spread its work over (null: the calling thread alone).
    ThreadPool* pool() const { return scratch_.pool; }

    // The value table of the run and the control-flow hooks (for the If operator).
    Tensor& value(int id) { return values_[id]; }
    const Step& step() const { return step_; }
    void runBlock(int block) const;

    // Used by the engine to run a Float32 kernel on Float16 inputs.
    void overrideInputs(const Tensor* const* inputs) { inputOverride_ = inputs; }
    void redirectOutputs(Buffer* buffers) { outputRedirect_ = buffers; }

private:
    // Makes output 0 take the memory of input `input` where the step may; false where it may not.
    bool takeMemoryOf(int input, ElementType type, const Dims& shape);

    const Step& step_;
    Tensor* values_;
    Buffer* buffers_;
    Scratch& scratch_;
    const BlockRunner* runner_;
    const Residence* residence_;
    const Tensor* const* inputOverride_ = nullptr;
    Buffer* outputRedirect_ = nullptr;
};

class Operator {
public:
    virtual ~Operator() = default;
    virtual void run(KernelContext& context) const = 0;
    // Output 0 is always a view of input 0's memory (set with setView), so it needs no buffer.
    virtual bool aliasesInput() const { return false; }
    // Output 0 is a view of input 0's memory (set with setView) where the layout allows, else a value of
    // its own: it has a buffer, and what it reads keeps input 0's memory as a view's readers do.
    virtual bool mayViewInput() const { return false; }
    // The kernel computes in Float32: Float16 inputs are widened and its outputs narrowed around it.
    virtual bool computesInFloat() const { return false; }
    // Whether the node may run once at load when every input is constant.
    virtual bool foldable() const { return true; }
    // The most outputs the kernel writes; a node that lists more is refused when it is planned.
    virtual int outputLimit() const { return 1; }
    // Whether output 0 may lie in the memory of input `input` when that input has its shape and element
    // type: the kernel reads each element of that input only before it writes the output's element at
    // the same place. The engine then lets a value read last by the node take the memory of the one it
    // is computed from (a scaled matrix of scores, its softmax), rather than hold both at once.
    virtual bool mayWriteOver(int input) const {
        (void)input;
        return false;
    }
    // Whether output 0 may lie in the memory of input `input` whatever their shapes, for a kernel that
    // asks for it with KernelContext::outputOver and computes over it as that says (scores shifted into
    // place: a zero column put before each row, the first row dropped).
    virtual bool mayComputeOver(int input) const {
        (void)input;
        return false;
    }
    // Offered at load, for a node that is not evaluated ahead, each input that is a constant no caller
    // can replace. True when the operator has kept what it needs of it in a form of its own (weights
    // packed for its kernel): it then reads only the input's shape when it runs, never its data.
    virtual bool adoptConstant(int input, const Tensor& value) {
        (void)input;
        (void)value;
        return false;
    }
};

// A node being turned into an operator: its definition, the opset version of its domain and
// checked access to its attributes (a wrong kind throws KernelFailure naming the attribute).
struct NodeAttributes {
    const NodeDef& node;
    std::int64_t opset;

    bool has(const std::string& name) const { return node.attributes.count(name) > 0; }
    std::int64_t getInt(const std::string& name, std::int64_t fallback) const;
    float getFloat(const std::string& name, float fallback) const;
    std::string getString(const std::string& name, const std::string& fallback) const;
    std::vector<std::int64_t> getInts(const std::string& name) const;  // empty when absent
    std::vector<float> getFloats(const std::string& name) const;
    std::vector<std::string> getStrings(const std::string& name) const;
    const OwnedTensor* getTensor(const std::string& name) const;  // null when absent
};

using OperatorFactory = std::function<std::unique_ptr<Operator>(const NodeAttributes&)>;

// The operators of the default ONNX domain that the engine runs, by type name.
class OperatorTable {
public:
    static const OperatorTable& shared();
    // Null when the engine has no such operator.
    const OperatorFactory* find(std::string_view opType) const;
    void add(const std::string& opType, OperatorFactory factory);
    std::vector<std::string> names() const;

private:
    std::map<std::string, OperatorFactory, std::less<>> factories_;
};

// Makes a factory for an operator class constructed from NodeAttributes.
template <class Op>
OperatorFactory factoryOf() {
    return [](const NodeAttributes& attributes) -> std::unique_ptr<Operator> { return std::make_unique<Op>(attributes); };
}

}  // namespace platform::onnxengine
