#include "Platform/ML/Onnx/Operator.hpp"

#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"

#include <algorithm>
#include <limits>

namespace platform::onnxengine {

const Tensor& KernelContext::in(int index) const {
    const Tensor* tensor = input(index);
    if (tensor == nullptr) throw KernelFailure("input " + std::to_string(index) + " is required");
    return *tensor;
}

void KernelContext::chargeGrowth(ElementType type, const Dims& shape) {
    if (chargedWhole_ || scratch_.expansionAllowance < 0) return;
    // count() is at most Dims::maxElements, so the products cannot overflow.
    const std::int64_t bytes = shape.count() * static_cast<std::int64_t>(elementSize(type));
    std::int64_t largest = 0;
    for (int index = 0; index < inputCount() && bytes > largest; ++index) {
        if (const Tensor* tensor = input(index)) largest = std::max(largest, static_cast<std::int64_t>(tensor->byteSize()));
    }
    if (bytes <= largest) return;
    // What the node makes beyond what it reads: the values of the run, not the node itself, decide it
    // (shapes broadcast together, products of a narrow inner size, the same input concatenated many
    // times, a scale, a depth), so a small file could otherwise make one prediction fill gigabytes.
    const std::int64_t grown = bytes - largest;
    if (grown > scratch_.expansionAllowance) {
        throw KernelFailure("an output of " + shape.description() + " (" + std::to_string(bytes) + " bytes, " +
                            std::to_string(grown) + " more than the largest input of its node) is more than this " +
                            "model may still produce beyond what its operators read (" +
                            std::to_string(scratch_.expansionAllowance) +
                            " bytes left; MLModelConfiguration::expansionLimitBytes sets the bound)");
    }
    scratch_.expansionAllowance -= grown;
}

std::int64_t HeldValues::limitFor(std::int64_t expansionAllowance) {
    return expansionAllowance < 0 ? -1 : saturatingProduct(expansionAllowance, 2);
}

void HeldValues::reset(const Buffer* buffers, std::size_t count, std::int64_t elsewhere) {
    alive = elsewhere;
    bytes.assign(count, 0);
    values.assign(count, -1);
    sinks.clear();
    kept.assign(count, 0);
    keptTotal = 0;
    if (limit < 0 || buffers == nullptr) return;
    for (std::size_t buffer = 0; buffer < count; ++buffer) {
        kept[buffer] = buffers[buffer].capacity();
        keptTotal += kept[buffer];
    }
}

void HeldValues::check(const Dims& shape, std::int64_t added, std::int64_t replaced) const {
    if (limit < 0) return;
    // Byte counts of tensors within Dims::maxElements and a limit below 2^63: no sum overflows.
    const std::int64_t after = alive - replaced + added;
    if (after <= limit) return;
    throw KernelFailure("an output of " + shape.description() + " (" + std::to_string(added) +
                        " bytes) would bring what the values hold at once to " + std::to_string(after) +
                        " bytes, more than this model may hold at once (" + std::to_string(limit) +
                        " bytes: twice what it may produce by padding, tiling, expanding or growing; "
                        "MLModelConfiguration::expansionLimitBytes sets the bound)");
}

void HeldValues::hold(const Dims& shape, int buffer, int value, std::int64_t size) {
    const std::int64_t replaced = bytes[static_cast<std::size_t>(buffer)];
    check(shape, size, replaced);
    alive += size - replaced;
    bytes[static_cast<std::size_t>(buffer)] = size;
    values[static_cast<std::size_t>(buffer)] = value;
}

void HeldValues::makeRoom(Buffer* buffers, int buffer, std::size_t size) {
    if (limit < 0) return;
    const auto index = static_cast<std::size_t>(buffer);
    if (keptTotal - kept[index] + std::max(kept[index], size) <= static_cast<std::size_t>(limit)) return;
    for (std::size_t other = 0; other < kept.size(); ++other) {
        if (other == index || values[other] >= 0 || kept[other] == 0) continue;
        buffers[other] = Buffer();
        keptTotal -= kept[other];
        kept[other] = 0;
    }
    if (kept[index] > size) {
        buffers[index] = Buffer();
        keptTotal -= kept[index];
        kept[index] = 0;
    }
}

void KernelContext::hold(int index, int id, ElementType type, const Dims& shape) {
    HeldValues& held = scratch_.held;
    if (held.limit < 0) return;
    // count() is at most Dims::maxElements, so the product cannot overflow.
    const std::int64_t bytes = shape.count() * static_cast<std::int64_t>(elementSize(type));
    if (id < 0) {
        // Scratch memory for an output nothing reads: kept for the next node's, at its largest.
        if (held.sinks.size() <= static_cast<std::size_t>(index)) held.sinks.resize(static_cast<std::size_t>(index) + 1, 0);
        std::int64_t& sink = held.sinks[static_cast<std::size_t>(index)];
        if (bytes <= sink) return;
        held.check(shape, bytes, sink);
        held.alive += bytes - sink;
        sink = bytes;
        return;
    }
    const int buffer = step_.outputBuffers[index];
    held.hold(shape, buffer, id, bytes);
    held.makeRoom(buffers_, buffer, static_cast<std::size_t>(bytes));
}

Tensor& KernelContext::output(int index, ElementType type, const Dims& shape) {
    chargeGrowth(type, shape);
    const int id = index < outputCount() ? step_.outputs[index] : -1;
    hold(index, id, type, shape);
    Buffer* buffer;
    Tensor* tensor;
    if (id < 0) {
        if (scratch_.sinks.size() <= static_cast<std::size_t>(index)) {
            scratch_.sinks.resize(index + 1);
            scratch_.sinkTensors.resize(index + 1);
        }
        buffer = &scratch_.sinks[index];
        tensor = &scratch_.sinkTensors[index];
    } else {
        buffer = outputRedirect_ != nullptr ? &outputRedirect_[index] : &buffers_[step_.outputBuffers[index]];
        tensor = &values_[id];
    }
    tensor->type = type;
    tensor->shape = shape;
    // Values follow the inputs' lengths, which change from call to call.
    tensor->data = buffer->reserveWithRoom(static_cast<std::size_t>(shape.count()) * elementSize(type));
    if (id >= 0 && outputRedirect_ == nullptr) scratch_.held.keeps(step_.outputBuffers[index], buffer->capacity());
    return *tensor;
}

void KernelContext::setView(int index, ElementType type, const Dims& shape, void* data) {
    if (!hasOutput(index)) return;
    const int id = step_.outputs[index];
    shape.count();  // refuses a shape beyond the engine's bound before anything reads through it
    Tensor& tensor = values_[id];
    tensor.type = type;
    tensor.shape = shape;
    tensor.data = data;
}

void KernelContext::runBlock(int block) const {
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
    if (attribute->kind != AttributeDef::Kind::tensor || !attribute->t) wrongKind(name, "a tensor");
    return &*attribute->t;
}

const OperatorTable& OperatorTable::shared() {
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
    auto found = factories_.find(opType);
    return found == factories_.end() ? nullptr : &found->second;
}

void OperatorTable::add(const std::string& opType, OperatorFactory factory) {
    factories_.insert_or_assign(opType, std::move(factory));
}

std::vector<std::string> OperatorTable::names() const {
    std::vector<std::string> names;
    for (const auto& [name, factory] : factories_) names.push_back(name);
    return names;
}

}  // namespace platform::onnxengine
