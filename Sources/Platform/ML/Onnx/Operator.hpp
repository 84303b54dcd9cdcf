#pragma once
// One operator of the graph engine: made once per node at load (attributes parsed, constant operands
// prepared), then run on every prediction through a KernelContext that hands it its input tensors and
// the memory for its outputs.
#include "Platform/ML/Onnx/GraphDef.hpp"
#include "Platform/ML/Onnx/KernelFailure.hpp"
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
    // The values (each with its buffer) that nothing reads once this step has run: those whose last
    // reader it is, and for an If node those last read in its branches, whichever branch ran.
    std::vector<std::pair<int, int>> releases;
};

// What the values of a run (or of what loading evaluates ahead) hold at once, against a bound: a value
// from the node that makes it until its last reader has run (for good when it is an output), counted
// in the buffer it lies in; an unused output in scratch memory for the rest of the run. Buffers keep
// their memory from run to run for values of the same sizes, so what they keep can pass what is alive
// (a buffer that held a large value and now holds a small one); past the bound, the buffers give back
// what no value alive needs.
struct HeldValues {
    // The bound for a run that may produce `expansionAllowance` bytes by growing (see
    // Scratch::expansionAllowance): twice that, since a run that grows a value to all it may still holds
    // it beside what the next node makes of it. Below 0: no bound.
    static std::int64_t limitFor(std::int64_t expansionAllowance);

    std::int64_t limit = -1;          // below 0: no bound
    std::int64_t alive = 0;           // the bytes of the values alive now
    std::vector<std::int64_t> bytes;  // per buffer: the bytes of the value alive in it, or 0
    std::vector<int> values;          // per buffer: that value, or -1
    std::vector<std::int64_t> sinks;  // per output index: the most an unused output took in scratch memory
    std::vector<std::size_t> kept;    // per buffer: the memory it keeps (its capacity)
    std::size_t keptTotal = 0;

    // Starts over with nothing alive in the `count` `buffers` (null: none yet) and `elsewhere` bytes
    // alive beside them.
    void reset(const Buffer* buffers, std::size_t count, std::int64_t elsewhere = 0);
    // Throws KernelFailure, before anything is allocated, when an output of `shape` (`added` bytes)
    // that takes the place of `replaced` bytes would bring what is alive past the limit.
    void check(const Dims& shape, std::int64_t added, std::int64_t replaced = 0) const;
    // Makes `value` (`size` bytes) the one alive in `buffer`, checked as check() does.
    void hold(const Dims& shape, int buffer, int value, std::int64_t size);
    // Ends the life of `value` in `buffer`, unless another value has taken the buffer since.
    void release(int value, int buffer) {
        if (buffer < 0 || static_cast<std::size_t>(buffer) >= values.size() || values[buffer] != value) return;
        alive -= bytes[buffer];
        bytes[buffer] = 0;
        values[buffer] = -1;
    }
    // Before `buffers[buffer]` takes `size` bytes: when what all buffers keep would then pass the limit,
    // those whose values are no longer read give their memory back, and so does this one when it keeps
    // more than it needs.
    void makeRoom(Buffer* buffers, int buffer, std::size_t size);
    // After `buffer` took memory: what it keeps now.
    void keeps(int buffer, std::size_t capacity) {
        if (limit < 0 || buffer < 0 || static_cast<std::size_t>(buffer) >= kept.size()) return;
        keptTotal = keptTotal - kept[buffer] + capacity;
        kept[buffer] = capacity;
    }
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
    // Bytes that outputs whose size the run's values decide may still take in this run, all of them
    // together: the whole of what Pad, Tile, Expand, ConstantOfShape and Range produce, and of every
    // other output the part beyond the largest input of its node (broadcasting, products, concatenation,
    // resizing, one-hot, ...). Below 0: no bound.
    std::int64_t expansionAllowance = -1;
    // What the run's values hold at once; its limit below 0: no bound.
    HeldValues held;
};

// Runs a block (a branch of a control-flow node) of the program that is running.
class BlockRunner {
public:
    virtual ~BlockRunner() = default;
    virtual void runBlock(int block) const = 0;
};

class KernelContext {
public:
    KernelContext(const Step& step, Tensor* values, Buffer* buffers, Scratch& scratch, const BlockRunner* runner)
        : step_(step), values_(values), buffers_(buffers), scratch_(scratch), runner_(runner) {}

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
    // leaves out (unnamed, or beyond the ones it lists) goes to scratch memory nothing reads. The bytes
    // by which it is larger than the largest input of the node are taken from what the run may still
    // produce (see Scratch::expansionAllowance) before anything is allocated, unless the node charged
    // its outputs whole with chargeExpansion, and the whole output is added to what the run's values
    // hold at once (Scratch::held); throws KernelFailure when either passes its bound.
    Tensor& output(int index, ElementType type, const Dims& shape);
    // Makes output `index` a view of memory that outlives the run (an input's data).
    void setView(int index, ElementType type, const Dims& shape, void* data);

    // Borrowed memory for `count` elements of T, valid until the node ends; slots 0 to 5 are distinct.
    template <class T>
    T* scratch(int slot, std::size_t count) {
        return static_cast<T*>(scratch_.slots[slot].reserveWithRoom(count * sizeof(T)));
    }

    // The threads a kernel may spread its work over (null: the calling thread alone).
    ThreadPool* pool() const { return scratch_.pool; }

    // Takes an output of `type` and `shape`, about to be made by an operator whose output size comes from
    // values, from what the run may still produce that way. Throws KernelFailure, before anything is
    // allocated, when it needs more than is left: a small file could otherwise make one prediction fill
    // gigabytes.
    void chargeExpansion(ElementType type, const Dims& shape) {
        chargedWhole_ = true;
        if (scratch_.expansionAllowance < 0) return;
        // count() is at most Dims::maxElements, so the product cannot overflow.
        const std::int64_t bytes = shape.count() * static_cast<std::int64_t>(elementSize(type));
        if (bytes > scratch_.expansionAllowance) {
            throw KernelFailure("an output of " + shape.description() + " (" + std::to_string(bytes) +
                                " bytes) is more than this model may still produce by padding, tiling or expanding (" +
                                std::to_string(scratch_.expansionAllowance) +
                                " bytes left; MLModelConfiguration::expansionLimitBytes sets the bound)");
        }
        scratch_.expansionAllowance -= bytes;
    }

    // The value table of the run and the control-flow hooks (for the If operator).
    Tensor& value(int id) { return values_[id]; }
    const Step& step() const { return step_; }
    void runBlock(int block) const;

    // Used by the engine to run a Float32 kernel on Float16 inputs.
    void overrideInputs(const Tensor* const* inputs) { inputOverride_ = inputs; }
    void redirectOutputs(Buffer* buffers) { outputRedirect_ = buffers; }

private:
    const Step& step_;
    Tensor* values_;
    Buffer* buffers_;
    Scratch& scratch_;
    const BlockRunner* runner_;
    // Takes what an output of `type` and `shape` needs beyond the node's largest input.
    void chargeGrowth(ElementType type, const Dims& shape);
    // Adds output `index` (value `id`, -1 when nothing reads it) to what the run's values hold at once.
    void hold(int index, int id, ElementType type, const Dims& shape);

    const Tensor* const* inputOverride_ = nullptr;
    Buffer* outputRedirect_ = nullptr;
    bool chargedWhole_ = false;  // the node took its outputs whole (chargeExpansion)
};

class Operator {
public:
    virtual ~Operator() = default;
    virtual void run(KernelContext& context) const = 0;
    // Output 0 is always a view of input 0's memory (set with setView), so it needs no buffer.
    virtual bool aliasesInput() const { return false; }
    // The kernel computes in Float32: Float16 inputs are widened and its outputs narrowed around it.
    virtual bool computesInFloat() const { return false; }
    // Whether the node may run once at load when every input is constant.
    virtual bool foldable() const { return true; }
    // The most outputs the kernel writes; a node that lists more is refused when it is planned.
    virtual int outputLimit() const { return 1; }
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
