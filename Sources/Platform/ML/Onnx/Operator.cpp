/*
 * Gives kernels their inputs, output memory and scratch, reads node attributes with kind checks,
 * and builds the table of operator factories once. An output normally gets its step's workspace
 * buffer (or a redirected one, or a sink when nobody reads it), with bytes drawn from the run's
 * memory when the run has one. Output 0 may instead take over the memory of an input this step
 * reads last, provided that the Residence counts show nothing else lives there. Large scratch is
 * borrowed from the run's memory and returned by Scratch::reclaimLarge after the node, so the same
 * bytes serve later values.
 */
#include "Platform/ML/Onnx/Operator.hpp"

#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"

#include <algorithm>
#include <limits>

namespace platform::onnxengine {

// The checked form of input(): a missing optional input becomes a KernelFailure naming its index,
// not a null dereference.
const Tensor& KernelContext::in(int index) const {
    const Tensor* tensor = input(index);
    if (tensor == nullptr) throw KernelFailure("input " + std::to_string(index) + " is required");
    return *tensor;
}

Tensor& KernelContext::output(int index, ElementType type, const Dims& shape) {
    if (index == 0) {
        // The memory of an input read here for the last time, of the output's shape and type.
        for (int input : step_.writeOver) {
            const Tensor* source = this->input(input);
            if (source != nullptr && source->type == type && source->shape == shape && step_.op->mayWriteOver(input) &&
                takeMemoryOf(input, type, shape)) {
                return values_[step_.outputs[0]];
            }
        }
    }
    // An index past the listed outputs counts as unused, like a listed -1, and writes into a sink.
    const int id = index < outputCount() ? step_.outputs[index] : -1;
    Buffer* buffer;
    Tensor* tensor;
    if (id < 0) {
        // Sinks grow to index + 1 so that each output index has its own; the deque keeps
        // references to earlier sinks valid.
        if (scratch_.sinks.size() <= static_cast<std::size_t>(index)) {
            scratch_.sinks.resize(index + 1);
            scratch_.sinkTensors.resize(index + 1);
        }
        buffer = &scratch_.sinks[index];
        tensor = &scratch_.sinkTensors[index];
    } else {
        // When redirectOutputs has been called, the redirected buffers replace the step's own,
        // indexed by output rather than by workspace buffer.
        buffer = outputRedirect_ != nullptr ? &outputRedirect_[index] : &buffers_[step_.outputBuffers[index]];
        tensor = &values_[id];
    }
    // count() is at most Dims::maxElements, so the product cannot overflow.
    const std::size_t bytes = static_cast<std::size_t>(shape.count()) * elementSize(type);
    // Without run memory the buffer grows itself and nothing counts it against a bound.
    void* data = scratch_.memory != nullptr ? scratch_.memory->provide(*buffer, bytes, &shape) : buffer->reserveWithRoom(bytes);
    tensor->type = type;
    tensor->shape = shape;
    tensor->data = data;
    return *tensor;
}

Tensor& KernelContext::outputOver(int input, ElementType type, const Dims& shape) {
    // Unlike output(), this does not compare shapes, since a mayComputeOver kernel computes over
    // the input whatever its shape; when the take fails, output(0) still tries the writeOver
    // inputs.
    if (std::find(step_.writeOver.begin(), step_.writeOver.end(), input) != step_.writeOver.end() && takeMemoryOf(input, type, shape)) {
        return values_[step_.outputs[0]];
    }
    return output(0, type, shape);
}

bool KernelContext::takeMemoryOf(int input, ElementType type, const Dims& shape) {
    // A redirected output, a run without memory or residence, or an unused output 0 never takes an
    // input's memory.
    if (outputRedirect_ != nullptr || scratch_.memory == nullptr || residence_ == nullptr || !hasOutput(0)) return false;
    Buffer& buffer = buffers_[step_.outputBuffers[0]];
    const Tensor* source = this->input(input);
    // The output's buffer must not already hold memory, and the element types must match.
    if (buffer.data() != nullptr || source == nullptr || source->type != type) return false;
    // Only where no other value still to be read lies in that memory (the value a view looks into,
    // another view of it), no other input of the step is that value, and the input begins the memory.
    const int id = step_.inputs[input];
    const int held = residence_->bufferOf[id];
    // held is -1 for constants, the caller's inputs and views of those; a count above 1 means a
    // view or another value still needs the bytes.
    if (held < 0 || residence_->residents[held] != 1) return false;
    Buffer& memory = buffers_[held];
    const std::size_t bytes = static_cast<std::size_t>(shape.count()) * elementSize(type);
    if (memory.data() == nullptr || memory.data() != source->data || memory.capacity() < bytes) return false;
    // If the same value fed two inputs of the step, the step would overwrite data it has yet to
    // read.
    if (std::count(step_.inputs.begin(), step_.inputs.end(), id) != 1) return false;
    // The memory moves to output 0's buffer and the input's buffer is left empty, so releasing the
    // input afterwards frees nothing the output uses.
    buffer = std::move(memory);
    memory = Buffer();
    Tensor& tensor = values_[step_.outputs[0]];
    // The run counts the output's bytes in place of the input's (and refuses more than its bound).
    tensor.data = bytes == source->byteSize() ? buffer.data() : scratch_.memory->provide(buffer, bytes, &shape);
    tensor.type = type;
    tensor.shape = shape;
    return true;
}

void* KernelContext::scratchBytes(int slot, std::size_t bytes) {
    Buffer& buffer = scratch_.slots[slot];
    // Requests under 1 MiB (largeScratchBytes), or any request when there is no run memory, use
    // the slot's own buffer, which is kept from node to node.
    if (scratch_.memory == nullptr || bytes < largeScratchBytes) {
        // A slot that held large scratch in this node keeps it for a smaller request.
        if (bytes <= buffer.capacity() && buffer.data() != nullptr) return buffer.data();
        // A slot still holding run memory that is too small for the request gives that memory back
        // first, so the run's count does not keep it.
        if (scratch_.memory != nullptr) scratch_.memory->reclaim(buffer);
        return buffer.reserveWithRoom(bytes);
    }
    // For example, a 2 MiB request is drawn from the run's memory against its bound and returns
    // there in reclaimLarge.
    return scratch_.memory->provide(buffer, bytes, nullptr);
}

// Runs after each node: large slots and widened inputs go back, while sinks and narrowed outputs
// go back whatever their size, because nothing reads them after the node.
void Scratch::reclaimLarge() {
    if (memory == nullptr) return;
    for (Buffer& slot : slots) {
        if (slot.capacity() >= largeScratchBytes) memory->reclaim(slot);
    }
    for (Buffer& sink : sinks) memory->reclaim(sink);
    for (Buffer& half : halfInputs) {
        if (half.capacity() >= largeScratchBytes) memory->reclaim(half);
    }
    for (Buffer& half : halfOutputs) memory->reclaim(half);
}

void KernelContext::setView(int index, ElementType type, const Dims& shape, void* data) {
    // An unused output is skipped; a view takes no buffer, only a pointer into input 0's memory.
    if (!hasOutput(index)) return;
    const int id = step_.outputs[index];
    shape.count();  // refuses a shape beyond the engine's bound before anything reads through it
    Tensor& tensor = values_[id];
    tensor.type = type;
    tensor.shape = shape;
    tensor.data = data;
}

void KernelContext::runBlock(int block) const {
    // A context built without a BlockRunner cannot run an If branch.
    if (runner_ == nullptr) throw KernelFailure("control flow cannot run here");
    runner_->runBlock(block);
}

namespace {

const AttributeDef* find(const NodeDef& node, const std::string& name) {
    auto found = node.attributes.find(name);
    return found == node.attributes.end() ? nullptr : &found->second;
}

[[noreturn]] void wrongKind(const std::string& name, const char* expected) {
    throw KernelFailure("attribute '" + name + "' must be " + expected);
}

}  // namespace

std::int64_t NodeAttributes::getInt(const std::string& name, std::int64_t fallback) const {
    const AttributeDef* attribute = find(node, name);
    if (attribute == nullptr) return fallback;
    if (attribute->kind != AttributeDef::Kind::intValue) wrongKind(name, "an integer");
    return attribute->i;
}

float NodeAttributes::getFloat(const std::string& name, float fallback) const {
    const AttributeDef* attribute = find(node, name);
    if (attribute == nullptr) return fallback;
    // An integer attribute is accepted where a number is asked for and converted to float.
    if (attribute->kind == AttributeDef::Kind::intValue) return static_cast<float>(attribute->i);
    if (attribute->kind != AttributeDef::Kind::floatValue) wrongKind(name, "a number");
    return attribute->f;
}

std::string NodeAttributes::getString(const std::string& name, const std::string& fallback) const {
    const AttributeDef* attribute = find(node, name);
    if (attribute == nullptr) return fallback;
    if (attribute->kind != AttributeDef::Kind::stringValue) wrongKind(name, "a string");
    return attribute->s;
}

std::vector<std::int64_t> NodeAttributes::getInts(const std::string& name) const {
    const AttributeDef* attribute = find(node, name);
    if (attribute == nullptr) return {};
    // A single integer reads as a one-element list; getFloats does the same for a single float,
    // but getStrings has no such widening.
    if (attribute->kind == AttributeDef::Kind::intValue) return {attribute->i};
    if (attribute->kind != AttributeDef::Kind::ints) wrongKind(name, "a list of integers");
    return attribute->ints;
}

std::vector<float> NodeAttributes::getFloats(const std::string& name) const {
    const AttributeDef* attribute = find(node, name);
    if (attribute == nullptr) return {};
    if (attribute->kind == AttributeDef::Kind::floatValue) return {attribute->f};
    if (attribute->kind != AttributeDef::Kind::floats) wrongKind(name, "a list of numbers");
    return attribute->floats;
}

std::vector<std::string> NodeAttributes::getStrings(const std::string& name) const {
    const AttributeDef* attribute = find(node, name);
    if (attribute == nullptr) return {};
    if (attribute->kind != AttributeDef::Kind::strings) wrongKind(name, "a list of strings");
    return attribute->strings;
}

const OwnedTensor* NodeAttributes::getTensor(const std::string& name) const {
    const AttributeDef* attribute = find(node, name);
    if (attribute == nullptr) return nullptr;
    // A tensor attribute whose tensor is empty counts as the wrong kind rather than returning
    // null.
    if (attribute->kind != AttributeDef::Kind::tensor || !attribute->t) wrongKind(name, "a tensor");
    return &*attribute->t;
}

const OperatorTable& OperatorTable::shared() {
    // Built on first use; C++ static initialisation makes concurrent first calls build it only
    // once.
    static const OperatorTable table = [] {
        OperatorTable made;
        addElementwiseOperators(made);
        addMatrixOperators(made);
        addConvolutionOperators(made);
        addRecurrentOperators(made);
        addTensorOperators(made);
        addReductionOperators(made);
        addNormalizationOperators(made);
        addLogicOperators(made);
        addMathOperators(made);
        addActivationOperators(made);
        addPoolingOperators(made);
        addResizeOperator(made);
        addScatterGatherOperators(made);
        addIndexingOperators(made);
        addTopKOperator(made);
        addCumSumOperator(made);
        addInstanceAndGroupNormalization(made);
        addEinsumOperator(made);
        addRandomOperators(made);
        addSpectralOperators(made);
        return made;
    }();
    return table;
}

const OperatorFactory* OperatorTable::find(std::string_view opType) const {
    // The transparent comparator looks up a string_view without constructing a std::string.
    auto found = factories_.find(opType);
    return found == factories_.end() ? nullptr : &found->second;
}

void OperatorTable::add(const std::string& opType, OperatorFactory factory) {
    // Adding a name that already exists replaces its factory, so of two adds for one name, the
    // later add call wins.
    factories_.insert_or_assign(opType, std::move(factory));
}

std::vector<std::string> OperatorTable::names() const {
    std::vector<std::string> names;
    // Names come out in the map's sorted order.
    for (const auto& [name, factory] : factories_) names.push_back(name);
    return names;
}

}  // namespace platform::onnxengine
