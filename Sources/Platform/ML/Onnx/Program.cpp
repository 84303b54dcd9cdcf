#include "Platform/ML/Onnx/Program.hpp"

#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/Onnx/Fusion.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <algorithm>
#include <functional>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <queue>
#include <set>
#include <stdexcept>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::onnxengine {

namespace {

constexpr std::int64_t minimumOpset = 7;
constexpr std::int64_t maximumOpset = 21;

// Runs one branch of the two a boolean condition picks, then hands the branch's outputs on as its own.
class IfOperator final : public Operator {
public:
    IfOperator(int thenBlock, int elseBlock, std::vector<int> thenOutputs, std::vector<int> elseOutputs)
        : thenBlock_(thenBlock), elseBlock_(elseBlock), thenOutputs_(std::move(thenOutputs)), elseOutputs_(std::move(elseOutputs)) {}
    bool foldable() const override { return false; }
    int outputLimit() const override { return static_cast<int>(thenOutputs_.size()); }

    int thenBlock() const { return thenBlock_; }
    int elseBlock() const { return elseBlock_; }
    // The values of both branches that become the node's outputs.
    std::vector<int> branchOutputs() const {
        std::vector<int> all = thenOutputs_;
        all.insert(all.end(), elseOutputs_.begin(), elseOutputs_.end());
        return all;
    }

    void run(KernelContext& context) const override {
        const Tensor& condition = context.in(0);
        if (condition.count() != 1) {
            throw KernelFailure("the condition must hold one value, got shape " + condition.shape.description());
        }
        bool taken = false;
        switch (condition.type) {
            case ElementType::boolean: taken = condition.as<const std::uint8_t>()[0] != 0; break;
            case ElementType::int64: taken = condition.as<const std::int64_t>()[0] != 0; break;
            case ElementType::int32: taken = condition.as<const std::int32_t>()[0] != 0; break;
            case ElementType::float32: taken = condition.as<const float>()[0] != 0.0f; break;
            case ElementType::float16: taken = (condition.as<const std::uint16_t>()[0] & 0x7fffu) != 0; break;
        }
        context.runBlock(taken ? thenBlock_ : elseBlock_);
        const std::vector<int>& sources = taken ? thenOutputs_ : elseOutputs_;
        for (int index = 0; index < context.outputCount(); ++index) {
            if (!context.hasOutput(index)) continue;
            const Tensor source = context.value(sources[index]);
            Tensor& target = context.output(index, source.type, source.shape);
            std::memcpy(target.data, source.data, source.byteSize());
        }
    }

private:
    int thenBlock_;
    int elseBlock_;
    std::vector<int> thenOutputs_;
    std::vector<int> elseOutputs_;
};

std::int32_t onnxCodeOf(ElementType type) {
    switch (type) {
        case ElementType::float16: return 10;
        case ElementType::int64: return 7;
        case ElementType::int32: return 6;
        case ElementType::boolean: return 9;
        case ElementType::float32: break;
    }
    return 1;
}

// Marks the values a step is to write, so a kernel that leaves one unwritten is caught rather than its
// stale or empty value read later.
constexpr int unwrittenRank = -1;

void markUnwritten(const Step& step, Tensor* values) {
    for (int id : step.outputs) {
        if (id >= 0) values[id].shape.rank = unwrittenRank;
    }
}

void requireWritten(const Step& step, const Tensor* values) {
    for (std::size_t index = 0; index < step.outputs.size(); ++index) {
        const int id = step.outputs[index];
        if (id >= 0 && values[id].shape.rank == unwrittenRank) {
            throw KernelFailure("the operator wrote no output " + std::to_string(index));
        }
    }
}

// Gives back the memory pages that lie wholly inside a mapped file's tensor; a later read maps them
// from the file again.
void releasePages(const Tensor& tensor) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(tensor.data);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + tensor.byteSize()) / page * page;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// Names a graph reads from the scopes around it (recursively through its own subgraphs).
void collectOuterNames(const GraphDef& graph, std::set<std::string>& outer) {
    std::set<std::string> defined;
    for (const auto& [name, tensor] : graph.initializers) defined.insert(name);
    for (const auto& input : graph.inputs) defined.insert(input.name);
    for (const auto& node : graph.nodes) {
        for (const auto& output : node.outputs) defined.insert(output);
    }
    auto read = [&](const std::string& name) {
        if (!name.empty() && defined.count(name) == 0) outer.insert(name);
    };
    for (const auto& node : graph.nodes) {
        for (const auto& input : node.inputs) read(input);
        for (const auto& [attributeName, attribute] : node.attributes) {
            if (attribute.kind != AttributeDef::Kind::graph || !attribute.g) continue;
            std::set<std::string> nested;
            collectOuterNames(*attribute.g, nested);
            for (const auto& name : nested) read(name);
        }
    }
    for (const auto& output : graph.outputs) read(output.name);
}

}  // namespace

class Planner {
public:
    // `owned`: the model is the planner's to take from (its initialisers' memory then belongs to the
    // program alone, so that weights packed while planning can leave memory at once).
    Planner(Program& program, const ModelDef& model, ModelDef* owned) : program_(program), model_(model), owned_(owned) {}

    void plan(const std::vector<std::string>& wanted) {
        checkOpsets();
        const GraphDef& graph = model_.graph;
        const std::map<std::string, int> uses = readsOf(graph, wanted);
        Scope scope;
        for (const auto& [name, tensor] : graph.initializers) {
            const int id = addConstant(name, tensor);
            scope.names[name] = id;
            auto found = uses.find(name);
            remainingReads_[id] = found == uses.end() ? 0 : found->second;
            auto overridable = graph.overridableInitializers.find(name);
            if (overridable != graph.overridableInitializers.end()) {
                // A caller may replace it, so nothing that reads it is evaluated ahead.
                constant_[id] = false;
                ValueDef declared = overridable->second;
                if (declared.elementTypeCode == 0) declared.elementTypeCode = onnxCodeOf(tensor.tensor.type);
                Program::Input input = inputFrom(declared, id);
                input.hasDefault = true;
                input.defaultValue = tensor.tensor;
                program_.inputs_.push_back(std::move(input));
            }
        }
        if (owned_ != nullptr) {
            for (auto& [name, tensor] : owned_->graph.initializers) tensor.storage.reset();
        }
        for (const auto& declared : graph.inputs) {
            const int id = newValue(declared.name);
            scope.names[declared.name] = id;
            program_.inputs_.push_back(inputFrom(declared, id));
        }
        program_.blocks_.emplace_back();
        planGraph(graph, scope, 0, wanted);
        failOnUnsupported();
        for (const auto& name : wanted) program_.outputs_.push_back({name, scope.find(name)});
        program_.valueCount_ = static_cast<int>(names_.size());
        dropAdoptedConstants();
        assignBuffers();
    }

private:
    struct Scope {
        std::map<std::string, int> names;
        const Scope* parent = nullptr;
        int find(const std::string& name) const {
            for (const Scope* scope = this; scope != nullptr; scope = scope->parent) {
                auto found = scope->names.find(name);
                if (found != scope->names.end()) return found->second;
            }
            return -1;
        }
    };

    [[noreturn]] void fail(const std::string& text) const {
        throw MLModelError(MLModelError::Code::customModel, program_.label_ + ": " + text);
    }

    // One message naming every operator the engine lacks, so a model's author learns them all at once.
    void failOnUnsupported() const {
        if (unsupported_.empty()) return;
        if (unsupported_.size() == 1 && unsupported_.begin()->second.size() == 1) {
            fail("unsupported operator " + unsupported_.begin()->first + " at " + unsupported_.begin()->second.front());
        }
        std::string text;
        for (const auto& [opType, nodes] : unsupported_) {
            if (!text.empty()) text += ", ";
            text += opType + " (" + std::to_string(nodes.size()) + (nodes.size() == 1 ? " node)" : " nodes)");
        }
        fail("unsupported operators: " + text + "; first at " + firstUnsupported_);
    }

    void noteUnsupported(const std::string& opType, const NodeDef& node, Scope& scope) {
        if (unsupported_.empty()) firstUnsupported_ = nodeText(node);
        unsupported_[opType].push_back(nodeText(node));
        // Its outputs stand as unknown values, so the nodes after it are still checked.
        for (const auto& name : node.outputs) {
            if (!name.empty()) scope.names[name] = newValue(name);
        }
    }

    static std::string nodeText(const NodeDef& node) {
        return "node '" + node.label() + "' (" + (node.domain.empty() ? "" : node.domain + ".") + node.opType + ")";
    }

    void checkOpsets() const {
        auto found = model_.opsets.find("");
        if (found == model_.opsets.end()) fail("the model imports no opset of the default ONNX domain");
        if (found->second < minimumOpset || found->second > maximumOpset) {
            fail("opset " + std::to_string(found->second) + " of the default ONNX domain is not supported (supported: " +
                 std::to_string(minimumOpset) + " to " + std::to_string(maximumOpset) + ")");
        }
    }

    Program::Input inputFrom(const ValueDef& declared, int id) const {
        Program::Input input;
        input.name = declared.name;
        input.value = id;
        auto type = elementTypeFromOnnx(declared.elementTypeCode);
        if (!type) {
            fail("input '" + declared.name + "' has element type " + onnxTypeCodeName(declared.elementTypeCode) +
                 ", which the engine does not support");
        }
        input.type = *type;
        input.hasShape = declared.hasShape;
        input.dims = declared.dims;
        return input;
    }

    int newValue(const std::string& name) {
        names_.push_back(name);
        values_.emplace_back();
        constant_.push_back(false);
        adopted_.push_back(false);
        fileMapped_.push_back(false);
        plainReaders_.push_back(0);
        remainingReads_.push_back(unknownReads);
        heldBytes_.push_back(0);
        return static_cast<int>(names_.size()) - 1;
    }

    // The reads of value `id`, named `name`, by the nodes of the graph being planned.
    void countReads(int id, const std::string& name) {
        auto reads = graphReads_->find(name);
        remainingReads_[id] = reads == graphReads_->end() ? 0 : reads->second;
    }

    int addConstant(const std::string& name, const OwnedTensor& tensor) {
        const int id = newValue(name);
        values_[id] = tensor.tensor;
        constant_[id] = true;
        fileMapped_[id] = tensor.fileMapped;
        program_.constants_.emplace_back(id, tensor);
        return id;
    }

    OwnedTensor constantFromNode(const NodeDef& node) const {
        NodeAttributes attributes{node, model_.opsets.at("")};
        if (const OwnedTensor* value = attributes.getTensor("value")) return *value;
        if (attributes.has("value_float")) {
            OwnedTensor made = OwnedTensor::make(ElementType::float32, Dims{});
            made.tensor.as<float>()[0] = attributes.getFloat("value_float", 0);
            return made;
        }
        if (attributes.has("value_int")) {
            OwnedTensor made = OwnedTensor::make(ElementType::int64, Dims{});
            made.tensor.as<std::int64_t>()[0] = attributes.getInt("value_int", 0);
            return made;
        }
        if (attributes.has("value_floats")) {
            const auto values = attributes.getFloats("value_floats");
            OwnedTensor made = OwnedTensor::make(ElementType::float32, Dims{static_cast<std::int64_t>(values.size())});
            std::copy(values.begin(), values.end(), made.tensor.as<float>());
            return made;
        }
        if (attributes.has("value_ints")) {
            const auto values = attributes.getInts("value_ints");
            OwnedTensor made = OwnedTensor::make(ElementType::int64, Dims{static_cast<std::int64_t>(values.size())});
            std::copy(values.begin(), values.end(), made.tensor.as<std::int64_t>());
            return made;
        }
        throw KernelFailure("only tensor, float and integer constants are supported");
    }

    // The nodes of `graph` that `wanted` needs, in an order where every node follows what it reads.
    std::vector<std::size_t> order(const GraphDef& graph, const std::vector<std::string>& wanted) const {
        std::map<std::string, std::size_t> producer;
        for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
            for (const auto& output : graph.nodes[index].outputs) {
                if (!output.empty()) producer[output] = index;
            }
        }
        std::vector<std::vector<std::size_t>> dependencies(graph.nodes.size());
        for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
            const NodeDef& node = graph.nodes[index];
            std::set<std::string> reads(node.inputs.begin(), node.inputs.end());
            for (const auto& [name, attribute] : node.attributes) {
                if (attribute.kind == AttributeDef::Kind::graph && attribute.g) collectOuterNames(*attribute.g, reads);
            }
            for (const auto& name : reads) {
                auto found = producer.find(name);
                if (found != producer.end()) dependencies[index].push_back(found->second);
            }
        }
        std::vector<bool> needed(graph.nodes.size(), false);
        std::vector<std::size_t> stack;
        for (const auto& name : wanted) {
            auto found = producer.find(name);
            if (found != producer.end() && !needed[found->second]) {
                needed[found->second] = true;
                stack.push_back(found->second);
            }
        }
        while (!stack.empty()) {
            const std::size_t index = stack.back();
            stack.pop_back();
            for (std::size_t dependency : dependencies[index]) {
                if (!needed[dependency]) {
                    needed[dependency] = true;
                    stack.push_back(dependency);
                }
            }
        }
        // Kahn's algorithm, which finds a cycle; the order itself comes after.
        std::vector<std::size_t> waiting(graph.nodes.size(), 0);
        std::vector<std::vector<std::size_t>> dependents(graph.nodes.size());
        std::size_t neededCount = 0;
        for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
            if (!needed[index]) continue;
            ++neededCount;
            std::set<std::size_t> unique(dependencies[index].begin(), dependencies[index].end());
            unique.erase(index);
            waiting[index] = unique.size();
            for (std::size_t dependency : unique) dependents[dependency].push_back(index);
            if (unique.size() != dependencies[index].size() && std::count(dependencies[index].begin(), dependencies[index].end(), index) > 0) {
                fail(nodeText(graph.nodes[index]) + " reads its own output");
            }
        }
        std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
        for (std::size_t index = 0; index < graph.nodes.size(); ++index) {
            if (needed[index] && waiting[index] == 0) ready.push(index);
        }
        std::vector<std::size_t> sorted;
        while (!ready.empty()) {
            const std::size_t index = ready.top();
            ready.pop();
            sorted.push_back(index);
            for (std::size_t dependent : dependents[index]) {
                if (--waiting[dependent] == 0) ready.push(dependent);
            }
        }
        if (sorted.size() != neededCount) fail("the graph has a cycle");
        return depthFirst(graph, wanted, producer, dependencies, needed);
    }

    // The order the nodes run in: depth first from the graph's outputs, each node right after what it
    // reads, and of the values a node reads, the one that needs the most nodes not yet run computed
    // first (then the earlier in the file). A value needed late is then made late rather than where the
    // file puts it, and a long chain's intermediate values are gone before a short chain's result is
    // made: an attention's position scores, shifted into place through several copies, before its
    // content scores, which would otherwise be held through all of them. Which value comes first does
    // not change what any node computes. Weighing is bounded (2^24 nodes counted in all): past that,
    // the nodes still to be arranged keep their file's order.
    std::vector<std::size_t> depthFirst(const GraphDef& graph, const std::vector<std::string>& wanted,
                                        const std::map<std::string, std::size_t>& producer,
                                        const std::vector<std::vector<std::size_t>>& dependencies, const std::vector<bool>& needed) const {
        const std::size_t count = graph.nodes.size();
        std::vector<char> done(count, 0);
        std::vector<std::size_t> seen(count, 0);  // the weighing that last counted the node
        std::size_t weighing = 0;
        std::int64_t effort = 0;  // nodes counted by all weighings
        constexpr std::int64_t effortBound = std::int64_t(1) << 24;
        std::vector<std::size_t> pending;
        // How many nodes not yet run `node` needs, itself included.
        auto weight = [&](std::size_t node) {
            ++weighing;
            std::int64_t total = 0;
            pending.assign(1, node);
            seen[node] = weighing;
            while (!pending.empty()) {
                const std::size_t next = pending.back();
                pending.pop_back();
                ++total;
                for (std::size_t dependency : dependencies[next]) {
                    if (done[dependency] || seen[dependency] == weighing) continue;
                    seen[dependency] = weighing;
                    pending.push_back(dependency);
                }
            }
            effort += total;
            return total;
        };
        // Puts the nodes in `nodes` (not yet run, each once) in the order they are to be visited.
        std::vector<std::pair<std::int64_t, std::size_t>> weighed;
        auto arrange = [&](std::vector<std::size_t>& nodes) {
            if (nodes.size() < 2) return;
            weighed.clear();
            for (std::size_t node : nodes) weighed.emplace_back(effort < effortBound ? -weight(node) : 0, node);
            std::sort(weighed.begin(), weighed.end());
            for (std::size_t index = 0; index < nodes.size(); ++index) nodes[index] = weighed[index].second;
        };
        std::vector<std::size_t> roots;
        for (const auto& name : wanted) {
            auto found = producer.find(name);
            if (found != producer.end() && std::find(roots.begin(), roots.end(), found->second) == roots.end()) roots.push_back(found->second);
        }
        arrange(roots);
        std::vector<std::size_t> sorted;
        // Entries of the walk: a node, and whether what it reads has been visited.
        std::vector<std::pair<std::size_t, bool>> stack;
        for (auto root = roots.rbegin(); root != roots.rend(); ++root) stack.emplace_back(*root, false);
        std::vector<std::size_t> reads;
        while (!stack.empty()) {
            auto [node, expanded] = stack.back();
            if (done[node]) {
                stack.pop_back();
                continue;
            }
            if (expanded) {
                stack.pop_back();
                done[node] = 1;
                sorted.push_back(node);
                continue;
            }
            stack.back().second = true;
            reads.clear();
            for (std::size_t dependency : dependencies[node]) {
                if (!done[dependency] && needed[dependency] && dependency != node &&
                    std::find(reads.begin(), reads.end(), dependency) == reads.end()) {
                    reads.push_back(dependency);
                }
            }
            std::sort(reads.begin(), reads.end());
            arrange(reads);
            for (auto read = reads.rbegin(); read != reads.rend(); ++read) stack.emplace_back(*read, false);
        }
        return sorted;
    }

    void planGraph(const GraphDef& graph, Scope& scope, int block, const std::vector<std::string>& wanted) {
        const std::map<std::string, int> reads = readsOf(graph, wanted);
        const std::map<std::string, int>* outerReads = graphReads_;
        graphReads_ = &reads;
        struct Restore {
            const std::map<std::string, int>*& reads;
            const std::map<std::string, int>* outer;
            ~Restore() { reads = outer; }
        } restore{graphReads_, outerReads};
        for (const auto& name : wanted) {
            bool produced = scope.find(name) >= 0;
            for (const auto& node : graph.nodes) {
                if (std::find(node.outputs.begin(), node.outputs.end(), name) != node.outputs.end()) produced = true;
            }
            if (!produced) fail("output '" + name + "' is produced by no node, input or initialiser");
        }
        for (std::size_t index : order(graph, wanted)) planNode(graph.nodes[index], scope, block);
    }

    void planNode(const NodeDef& node, Scope& scope, int block) {
        if (!node.domain.empty()) {
            noteUnsupported(node.domain + "." + node.opType, node, scope);
            return;
        }
        const std::int64_t opset = model_.opsets.at("");
        try {
            if (node.opType == "Constant") {
                if (!node.outputs.empty() && !node.outputs[0].empty()) {
                    const int id = addConstant(node.outputs[0], constantFromNode(node));
                    scope.names[node.outputs[0]] = id;
                    // Counted as a folded output is, so that it goes once the nodes evaluated ahead have read it.
                    countReads(id, node.outputs[0]);
                }
                return;
            }
            std::vector<int> inputs;
            for (const auto& name : node.inputs) {
                if (name.empty()) {
                    inputs.push_back(-1);
                    continue;
                }
                const int id = scope.find(name);
                if (id < 0) fail(nodeText(node) + " reads '" + name + "', which no node, input or initialiser provides");
                inputs.push_back(id);
            }

            Step step;
            step.opType = node.opType;
            step.label = node.label();
            step.inputs = inputs;
            std::unique_ptr<Operator> op;
            if (node.opType == "If") {
                op = planIf(node, scope);
            } else {
                const OperatorFactory* factory = OperatorTable::shared().find(node.opType);
                // Fused kernels run what graph fusion made, never a node of that name in a file.
                if (factory == nullptr || ((node.opType == convThenDepthwiseType || node.opType == tanhGeluType) && !node.fused)) {
                    noteUnsupported(node.opType, node, scope);
                    return;
                }
                op = (*factory)(NodeAttributes{node, opset});
            }
            if (node.outputs.size() > static_cast<std::size_t>(op->outputLimit())) {
                throw KernelFailure("lists " + std::to_string(node.outputs.size()) + " outputs, but the operator has at most " +
                                    std::to_string(op->outputLimit()));
            }
            step.op = op.get();
            program_.operators_.push_back(std::move(op));

            for (int id : inputs) {
                if (id >= 0) --remainingReads_[id];
            }
            bool allConstant = step.op->foldable();
            for (int id : inputs) {
                if (id >= 0 && !constant_[id]) allConstant = false;
            }
            if (allConstant) {
                fold(step, node, scope);
                // Constants only nodes evaluated ahead read (their last reader now run) go, so that
                // what loading holds is what the model keeps.
                for (int id : inputs) {
                    if (id >= 0 && remainingReads_[id] == 0 && plainReaders_[id] == 0 && !adopted_[id]) dropConstant(id);
                }
                return;
            }
            for (std::size_t index = 0; index < inputs.size(); ++index) {
                const int id = inputs[index];
                if (id < 0) continue;
                if (constant_[id] && program_.operators_.back()->adoptConstant(static_cast<int>(index), values_[id])) {
                    adopted_[id] = true;
                    // Weights read from a mapped file leave memory now that they are packed, rather than
                    // when the model is made, so that loading never holds both forms of every matrix.
                    if (fileMapped_[id]) releasePages(values_[id]);
                } else {
                    ++plainReaders_[id];
                }
            }
            for (int id : inputs) {
                // The last node to read these weights keeps them packed: the plain form can go now.
                if (id >= 0 && adopted_[id] && plainReaders_[id] == 0 && remainingReads_[id] == 0) dropConstant(id);
            }
            for (const auto& name : node.outputs) {
                if (name.empty()) {
                    step.outputs.push_back(-1);
                    continue;
                }
                const int id = newValue(name);
                scope.names[name] = id;
                step.outputs.push_back(id);
            }
            program_.blocks_[block].steps.push_back(std::move(step));
        } catch (const MLModelError&) {
            throw;  // a node of a branch, named already
        } catch (const KernelFailure& failure) {
            fail(nodeText(node) + ": " + failure.what());
        } catch (const std::bad_alloc&) {
            fail(nodeText(node) + ": the system gave no memory for the node's work");
        } catch (const std::length_error&) {
            fail(nodeText(node) + ": the system gave no memory for the node's work");
        } catch (const std::exception& failure) {
            // A kernel evaluated ahead, or a library under it, failing in its own way.
            fail(nodeText(node) + ": " + failure.what());
        }
    }

    std::unique_ptr<Operator> planIf(const NodeDef& node, Scope& scope) {
        int blocks[2] = {-1, -1};
        std::vector<int> branchOutputs[2];
        const char* names[2] = {"then_branch", "else_branch"};
        for (int branch = 0; branch < 2; ++branch) {
            auto found = node.attributes.find(names[branch]);
            if (found == node.attributes.end() || found->second.kind != AttributeDef::Kind::graph || !found->second.g) {
                throw KernelFailure(std::string("needs the graph attribute '") + names[branch] + "'");
            }
            const GraphDef& graph = *found->second.g;
            if (graph.outputs.size() != node.outputs.size()) {
                throw KernelFailure(std::string(names[branch]) + " has " + std::to_string(graph.outputs.size()) +
                                    " outputs for " + std::to_string(node.outputs.size()) + " node outputs");
            }
            if (!graph.inputs.empty()) throw KernelFailure(std::string(names[branch]) + " may not declare inputs");
            Scope inner;
            inner.parent = &scope;
            for (const auto& [name, tensor] : graph.initializers) inner.names[name] = addConstant(name, tensor);
            blocks[branch] = static_cast<int>(program_.blocks_.size());
            program_.blocks_.emplace_back();
            std::vector<std::string> wanted;
            for (const auto& output : graph.outputs) wanted.push_back(output.name);
            planGraph(graph, inner, blocks[branch], wanted);
            for (const auto& name : wanted) {
                const int id = inner.find(name);
                branchOutputs[branch].push_back(id);
                if (id >= 0) ++plainReaders_[id];
            }
        }
        return std::make_unique<IfOperator>(blocks[0], blocks[1], branchOutputs[0], branchOutputs[1]);
    }

    // Runs a node whose inputs are all constant now, keeping its outputs as constants. Its outputs
    // count, with the constants evaluated ahead that are still kept, against what those may hold at
    // once; an output nothing reads is not kept.
    void fold(Step& step, const NodeDef& node, Scope& scope) {
        std::vector<Buffer> buffers(node.outputs.size());
        std::vector<int> ids;
        for (std::size_t index = 0; index < node.outputs.size(); ++index) {
            ids.push_back(newValue(node.outputs[index].empty() ? std::string() : node.outputs[index]));
            step.outputBuffers.push_back(static_cast<int>(index));
        }
        step.outputs = ids;
        Scratch scratch;
        RunMemory memory;
        memory.begin(program_.foldBound_, foldHeld_);
        scratch.memory = &memory;
        KernelContext context(step, values_.data(), buffers.data(), scratch, nullptr);
        markUnwritten(step, values_.data());
        step.op->run(context);
        requireWritten(step, values_.data());
        for (std::size_t index = 0; index < node.outputs.size(); ++index) {
            if (node.outputs[index].empty()) continue;
            const int id = ids[index];
            countReads(id, node.outputs[index]);
            if (remainingReads_[id] == 0) continue;
            const Tensor& result = values_[id];
            OwnedTensor owned;
            owned.tensor = result;
            if (result.byteSize() > 0 && result.data == buffers[index].data()) {
                // The buffer the kernel wrote becomes the constant's memory.
                owned.storage = std::make_shared<Buffer>(std::move(buffers[index]));
            } else {
                // A view of an input: a copy of its own, held beside the others.
                auto copy = std::make_shared<Buffer>();
                owned.tensor.data = memory.provide(*copy, result.byteSize(), &result.shape);
                if (result.byteSize() > 0) std::memcpy(owned.tensor.data, result.data, result.byteSize());
                owned.storage = std::move(copy);
            }
            values_[id] = owned.tensor;
            constant_[id] = true;
            heldBytes_[id] = static_cast<std::int64_t>(owned.tensor.byteSize());
            foldHeld_ += heldBytes_[id];
            program_.constants_.emplace_back(id, owned);
            scope.names[node.outputs[index]] = id;
        }
    }

    // Lets go of the data of constants that only operators keeping their own form of them read (the
    // plain weights once packed), so that the model does not hold its weights twice. The shape stays.
    void dropAdoptedConstants() {
        for (const auto& output : program_.outputs_) {
            if (output.value >= 0) ++plainReaders_[output.value];
        }
        for (auto& [id, owned] : program_.constants_) {
            if (adopted_[id] && plainReaders_[id] == 0) dropConstant(id);
        }
        if (dropped_ > 0) trimHeap();
    }

    void dropConstant(int id) {
        foldHeld_ -= heldBytes_[id];
        heldBytes_[id] = 0;
        for (auto& [constant, owned] : program_.constants_) {
            if (constant != id || owned.tensor.data == nullptr) continue;
            const bool last = owned.storage.use_count() == 1;
            owned.storage.reset();
            owned.tensor.data = nullptr;
            values_[id].data = nullptr;
            if (last && !fileMapped_[id]) dropped_ += owned.tensor.byteSize();
        }
        // The allocator keeps memory it gets back for later requests, and a packed matrix (made before
        // its plain form goes) rarely fits there: give the pages back every few megabytes, or the load
        // holds nearly both forms of the weights after all.
        if (dropped_ >= trimBytes) trimHeap();
    }

    void trimHeap() {
        malloc_trim(0);
        dropped_ = 0;
    }

    // How many times each name is read in `graph`: by its nodes, and as many as never run out when a
    // subgraph reads it or it is among the graph's outputs or those `wanted`.
    static std::map<std::string, int> readsOf(const GraphDef& graph, const std::vector<std::string>& wanted) {
        std::map<std::string, int> count;
        for (const auto& node : graph.nodes) {
            for (const auto& name : node.inputs) {
                if (!name.empty()) ++count[name];
            }
            for (const auto& [attributeName, attribute] : node.attributes) {
                if (attribute.kind != AttributeDef::Kind::graph || !attribute.g) continue;
                std::set<std::string> outer;
                collectOuterNames(*attribute.g, outer);
                for (const auto& name : outer) count[name] = unknownReads;
            }
        }
        for (const auto& output : graph.outputs) count[output.name] = unknownReads;
        for (const auto& name : wanted) count[name] = unknownReads;
        return count;
    }

    // Gives every computed value a buffer, shared between values whose lifetimes do not overlap. The
    // positions number the steps in the order they can run (a branch's steps before its If node), so a
    // lifetime is an interval; views, and values that may be views, extend the lifetime of the buffer
    // they may look into. Each step then lists the values it reads last (Step::releases): a value's
    // memory goes back when no value still to be read lies in it, which the run counts as it goes
    // (whether a value that may be a view is one is only known then).
    void assignBuffers() {
        const int count = program_.valueCount_;
        std::vector<int> root(count, -1);    // the value whose buffer a value's data lies in (itself when it has one)
        std::vector<int> within(count, -1);  // for a value that may be a view: the root of the value it may view
        std::vector<std::int64_t> defined(count, -1);
        std::vector<std::int64_t> span(count, -1);      // per value with a buffer: the last step that may read its memory
        std::vector<std::int64_t> lastRead(count, -1);  // per value a step makes: the last step that reads it
        std::vector<bool> made(count, false);
        std::int64_t position = 0;
        std::vector<Step*> stepAt;               // by position
        std::vector<std::int64_t> branchesFrom;  // by position: where its branches' steps begin (itself: none)
        auto use = [&](int id, std::int64_t at) {
            if (id < 0) return;
            lastRead[id] = std::max(lastRead[id], at);
            for (int held = root[id]; held >= 0; held = within[held]) span[held] = std::max(span[held], at);
        };
        std::function<void(int)> walk = [&](int block) {
            for (Step& step : program_.blocks_[block].steps) {
                const auto* branch = dynamic_cast<const IfOperator*>(step.op);
                std::vector<int> branchOutputs;
                const std::int64_t first = position;
                if (branch != nullptr) {
                    walk(branch->thenBlock());
                    walk(branch->elseBlock());
                    branchOutputs = branch->branchOutputs();
                }
                const std::int64_t at = position++;
                stepAt.push_back(&step);
                branchesFrom.push_back(first);
                for (int id : step.inputs) use(id, at);
                for (int id : branchOutputs) use(id, at);
                const int source = step.inputs.empty() ? -1 : step.inputs[0];
                for (std::size_t index = 0; index < step.outputs.size(); ++index) {
                    const int id = step.outputs[index];
                    if (id < 0) continue;
                    made[id] = true;
                    lastRead[id] = at;
                    if (index == 0 && step.op->aliasesInput()) {
                        root[id] = source < 0 ? -1 : root[source];
                        continue;
                    }
                    root[id] = id;
                    defined[id] = at;
                    span[id] = at;
                    if (index == 0 && step.op->mayViewInput() && source >= 0) within[id] = root[source];
                }
            }
        };
        walk(0);
        constexpr std::int64_t forGood = std::numeric_limits<std::int64_t>::max();
        for (const auto& output : program_.outputs_) use(output.value, forGood);

        std::vector<int> owned;
        for (int id = 0; id < count; ++id) {
            if (root[id] == id) owned.push_back(id);
        }
        std::sort(owned.begin(), owned.end(), [&](int a, int b) { return defined[a] < defined[b]; });
        std::vector<int> bufferOf(count, -1);
        using Expiry = std::pair<std::int64_t, int>;
        std::priority_queue<Expiry, std::vector<Expiry>, std::greater<>> busy;
        std::vector<int> free;
        for (int id : owned) {
            while (!busy.empty() && busy.top().first < defined[id]) {
                free.push_back(busy.top().second);
                busy.pop();
            }
            int buffer;
            if (free.empty()) {
                buffer = program_.bufferCount_++;
            } else {
                buffer = free.back();
                free.pop_back();
            }
            bufferOf[id] = buffer;
            busy.emplace(span[id], buffer);
        }
        for (auto& block : program_.blocks_) {
            for (Step& step : block.steps) {
                step.outputBuffers.clear();
                for (int id : step.outputs) step.outputBuffers.push_back(id >= 0 ? bufferOf[id] : -1);
            }
        }
        for (auto& output : program_.outputs_) {
            output.buffer = output.value >= 0 && root[output.value] >= 0 ? bufferOf[root[output.value]] : -1;
        }
        for (int id = 0; id < count; ++id) {
            if (made[id] && lastRead[id] != forGood) stepAt[static_cast<std::size_t>(lastRead[id])]->releases.push_back(id);
        }
        // An output may take the memory of an input this step reads last (whether it does is decided as
        // the step runs: see KernelContext::output).
        for (std::size_t at = 0; at < stepAt.size(); ++at) {
            Step& step = *stepAt[at];
            step.writeOver.clear();
            if (step.outputs.empty() || step.outputs[0] < 0) continue;
            for (std::size_t index = 0; index < step.inputs.size(); ++index) {
                const int id = step.inputs[index];
                if (id < 0 || !made[id] || root[id] < 0 || lastRead[id] != static_cast<std::int64_t>(at)) continue;
                if (step.op->mayWriteOver(static_cast<int>(index)) || step.op->mayComputeOver(static_cast<int>(index))) {
                    step.writeOver.push_back(static_cast<int>(index));
                }
            }
        }
        // A value last read in a branch that did not run is let go after the If node.
        for (std::size_t at = 0; at < stepAt.size(); ++at) {
            const std::int64_t first = branchesFrom[at];
            if (first == static_cast<std::int64_t>(at)) continue;
            for (int id = 0; id < count; ++id) {
                if (made[id] && lastRead[id] >= first && lastRead[id] < static_cast<std::int64_t>(at)) stepAt[at]->releases.push_back(id);
            }
        }
    }

    Program& program_;
    const ModelDef& model_;
    ModelDef* owned_;
    std::vector<std::string> names_;
    std::vector<Tensor> values_;
    std::vector<bool> constant_;
    std::vector<bool> adopted_;      // a constant that some operator keeps in a form of its own
    std::vector<bool> fileMapped_;   // a constant whose data maps a file (OwnedTensor::fileMapped)
    std::vector<int> plainReaders_;  // how many steps, branches and outputs read a value's data
    // Reads of an initialiser by nodes not yet planned; unknownReads where that is not counted.
    static constexpr int unknownReads = std::numeric_limits<int>::max() / 2;
    std::vector<int> remainingReads_;
    const std::map<std::string, int>* graphReads_ = nullptr;  // readsOf the graph being planned
    std::vector<std::int64_t> heldBytes_;  // the bytes of a constant evaluated ahead while it is kept
    std::int64_t foldHeld_ = 0;             // their sum
    static constexpr std::size_t trimBytes = std::size_t(8) << 20;
    std::size_t dropped_ = 0;  // bytes of plain weights freed since the heap was last trimmed
    std::map<std::string, std::vector<std::string>> unsupported_;  // operator type -> the nodes using it
    std::string firstUnsupported_;
};


// Runs the steps of a program on one workspace.
class Executor final : public BlockRunner {
public:
    Executor(const Program& program, Workspace& workspace) : program_(program), workspace_(workspace) {}

    void runBlock(int block) const override {
        RunMemory& memory = workspace_.memory;
        Residence& residence = workspace_.residence;
        for (const Step& step : program_.blocks_[block].steps) {
            runStep(step);
            settle(step);
            // Values nothing reads any more give their memory to those made after them, once no value
            // still to be read lies in it; so does the node's large scratch. (A value last read in a
            // branch is listed again at its If node, and goes once.)
            for (int value : step.releases) {
                int& buffer = residence.bufferOf[static_cast<std::size_t>(value)];
                if (buffer < 0) continue;
                if (--residence.residents[static_cast<std::size_t>(buffer)] == 0) memory.reclaim(workspace_.buffers[static_cast<std::size_t>(buffer)]);
                buffer = -1;
            }
            workspace_.scratch.reclaimLarge();
        }
    }

private:
    // Notes where the step's outputs lie: in their own buffers, or (views) in the memory of input 0.
    void settle(const Step& step) const {
        Residence& residence = workspace_.residence;
        for (std::size_t index = 0; index < step.outputs.size(); ++index) {
            const int id = step.outputs[index];
            if (id < 0) continue;
            const int own = step.outputBuffers[index];
            int lies = -1;
            if (own >= 0 && inside(workspace_.buffers[static_cast<std::size_t>(own)], workspace_.values[static_cast<std::size_t>(id)].data)) {
                lies = own;
            } else if (index == 0 && !step.inputs.empty() && step.inputs[0] >= 0 && (step.op->aliasesInput() || step.op->mayViewInput())) {
                lies = residence.bufferOf[static_cast<std::size_t>(step.inputs[0])];
            }
            residence.bufferOf[static_cast<std::size_t>(id)] = lies;
            if (lies >= 0) ++residence.residents[static_cast<std::size_t>(lies)];
        }
    }

    static bool inside(const Buffer& buffer, const void* data) {
        const auto* begin = static_cast<const unsigned char*>(buffer.data());
        const auto* at = static_cast<const unsigned char*>(data);
        return begin != nullptr && at >= begin && at <= begin + buffer.capacity();
    }

    void runStep(const Step& step) const {
        KernelContext context(step, workspace_.values.data(), workspace_.buffers.data(), workspace_.scratch, this,
                              &workspace_.residence);
        try {
            markUnwritten(step, workspace_.values.data());
            if (step.op->computesInFloat() && readsHalf(step)) {
                runWidened(step, context);
            } else {
                step.op->run(context);
                requireWritten(step, workspace_.values.data());
            }
        } catch (const MLModelError&) {
            throw;  // a node of a branch this one ran, named already
        } catch (const KernelFailure& failure) {
            fail(step, failure.what());
        } catch (const std::bad_alloc&) {
            // Memory a kernel takes for itself (on any of the pool's threads) that the system did not give.
            fail(step, "the system gave no memory for the node's work while the run held " + std::to_string(workspace_.memory.held()) +
                           " bytes");
        } catch (const std::length_error&) {
            fail(step, "the system gave no memory for the node's work while the run held " + std::to_string(workspace_.memory.held()) +
                           " bytes");
        } catch (const std::exception& failure) {
            // Whatever else a kernel or a library under it throws (a transform longer than it takes, ...).
            fail(step, failure.what());
        } catch (...) {
            fail(step, "the node's work failed");
        }
    }

    [[noreturn]] void fail(const Step& step, const std::string& text) const {
        throw MLModelError(MLModelError::Code::customModel, program_.label_ + ": node '" + step.label + "' (" + step.opType + "): " + text);
    }

    bool readsHalf(const Step& step) const {
        for (int id : step.inputs) {
            if (id >= 0 && workspace_.values[id].type == ElementType::float16) return true;
        }
        return false;
    }

    // A Float32 kernel on Float16 inputs: inputs widened, Float32 outputs narrowed back when the first
    // input was Float16 (the kernel's result type follows it).
    void runWidened(const Step& step, KernelContext& context) const {
        constexpr int maximumInputs = 16;
        const int inputCount = context.inputCount();
        if (inputCount > maximumInputs) throw KernelFailure("too many Float16 inputs");
        Scratch& scratch = workspace_.scratch;
        if (scratch.halfInputs.size() < static_cast<std::size_t>(inputCount)) scratch.halfInputs.resize(inputCount);
        if (scratch.halfOutputs.size() < static_cast<std::size_t>(context.outputCount())) {
            scratch.halfOutputs.resize(context.outputCount());
        }
        Tensor widened[maximumInputs];
        const Tensor* inputs[maximumInputs] = {};
        for (int index = 0; index < inputCount; ++index) {
            const Tensor* tensor = context.input(index);
            if (tensor != nullptr && tensor->type == ElementType::float16) {
                widened[index] = Tensor{ElementType::float32, tensor->shape, nullptr};
                const std::size_t bytes = static_cast<std::size_t>(tensor->count()) * 4;
                widened[index].data = bytes >= largeScratchBytes ? workspace_.memory.provide(scratch.halfInputs[index], bytes, nullptr)
                                                                 : scratch.halfInputs[index].reserve(bytes);
                Float16::toFloats(tensor->as<const std::uint16_t>(), widened[index].as<float>(),
                                  static_cast<std::size_t>(tensor->count()));
                inputs[index] = &widened[index];
            } else {
                inputs[index] = tensor;
            }
        }
        const bool narrow = inputCount > 0 && context.input(0) != nullptr && context.input(0)->type == ElementType::float16;
        context.overrideInputs(inputs);
        context.redirectOutputs(scratch.halfOutputs.data());
        step.op->run(context);
        requireWritten(step, workspace_.values.data());
        for (std::size_t index = 0; index < step.outputs.size(); ++index) {
            const int id = step.outputs[index];
            if (id < 0) continue;
            Tensor& value = workspace_.values[id];
            Buffer& target = workspace_.buffers[step.outputBuffers[index]];
            const std::size_t count = static_cast<std::size_t>(value.count());
            if (narrow && value.type == ElementType::float32) {
                Dims shape = value.shape;
                auto* half = static_cast<std::uint16_t*>(workspace_.memory.provide(target, count * 2, &shape));
                Float16::fromFloats(value.as<const float>(), half, count);
                value.type = ElementType::float16;
                value.data = half;
            } else {
                void* data = workspace_.memory.provide(target, value.byteSize(), &value.shape);
                std::memcpy(data, value.data, value.byteSize());
                value.data = data;
            }
        }
    }

    const Program& program_;
    Workspace& workspace_;
};

Program::Program(const ModelDef& model, const std::vector<std::string>& outputs, const std::string& label,
                 MemoryBound memoryBound)
    : label_(label), foldBound_(std::move(memoryBound)) {
    Planner(*this, model, nullptr).plan(outputs);
}

Program::Program(ModelDef&& model, const std::vector<std::string>& outputs, const std::string& label,
                 MemoryBound memoryBound)
    : label_(label), foldBound_(std::move(memoryBound)) {
    Planner(*this, model, &model).plan(outputs);
}

Program::~Program() = default;

std::unique_ptr<Workspace> Program::makeWorkspace() const {
    auto workspace = std::make_unique<Workspace>();
    workspace->values.resize(static_cast<std::size_t>(valueCount_));
    workspace->buffers.resize(static_cast<std::size_t>(bufferCount_));
    workspace->residence.bufferOf.assign(static_cast<std::size_t>(valueCount_), -1);
    workspace->residence.residents.assign(static_cast<std::size_t>(bufferCount_), 0);
    workspace->inputCopies.resize(inputs_.size());
    workspace->handedOver.resize(static_cast<std::size_t>(bufferCount_), 0);
    for (const auto& [id, tensor] : constants_) workspace->values[id] = tensor.tensor;
    workspace->scratch.memory = &workspace->memory;
    return workspace;
}

void Program::run(Workspace& workspace) const {
    // Sleeping workers start waking now, while the first small nodes run, rather than at the first
    // kernel that has work for them; but only if the last run gave them work: a model whose nodes all
    // run on the caller would wake them on every call, each to spin for a millisecond and sleep again.
    ThreadPool* pool = workspace.scratch.pool;
    if (pool != nullptr && workspace.handedOutWork) pool->wakeWorkers();
    // What the last run left (its outputs, or everything when it failed) serves this one.
    RunMemory& memory = workspace.memory;
    for (Buffer& buffer : workspace.buffers) memory.reclaim(buffer);
    std::fill(workspace.residence.bufferOf.begin(), workspace.residence.bufferOf.end(), -1);
    std::fill(workspace.residence.residents.begin(), workspace.residence.residents.end(), 0);
    workspace.scratch.reclaimLarge();
    memory.begin(workspace.memoryBound);
    const std::uint64_t before = ThreadPool::jobsHandedOutHere();
    try {
        Executor(*this, workspace).runBlock(0);
    } catch (...) {
        // What a failed run took (a file refused on its way to gigabytes) goes back to the system rather
        // than staying for the next run.
        for (Buffer& buffer : workspace.buffers) memory.reclaim(buffer);
        workspace.scratch.reclaimLarge();
        memory.release();
        throw;
    }
    memory.end();
    workspace.handedOutWork = ThreadPool::jobsHandedOutHere() != before;
}

std::size_t Program::stepCount() const {
    std::size_t count = 0;
    for (const auto& block : blocks_) count += block.steps.size();
    return count;
}

}  // namespace platform::onnxengine
