#include "Platform/ML/Onnx/OnnxModel.hpp"

#include "Platform/ProcessMemory.hpp"

#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/Onnx/Fusion.hpp"
#include "Platform/ML/Onnx/GraphReader.hpp"
#include "Platform/ML/Onnx/Operators/Sgemm.hpp"
#include "Platform/ML/Onnx/Program.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"
#include "Platform/ProcessMemory.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <set>

#include <sys/mman.h>

namespace platform::onnxengine {
namespace {

struct HalfTag {};
struct BoolTag {};

template <class F>
decltype(auto) withArrayType(MLMultiArrayDataType type, F f) {
    switch (type) {
        case MLMultiArrayDataType::float16: return f(HalfTag{});
        case MLMultiArrayDataType::float64: return f(double{});
        case MLMultiArrayDataType::int32: return f(std::int32_t{});
        case MLMultiArrayDataType::float32: break;
    }
    return f(float{});
}

template <class F>
decltype(auto) withTensorType(ElementType type, F f) {
    switch (type) {
        case ElementType::float16: return f(HalfTag{});
        case ElementType::int64: return f(std::int64_t{});
        case ElementType::int32: return f(std::int32_t{});
        case ElementType::boolean: return f(BoolTag{});
        case ElementType::float32: break;
    }
    return f(float{});
}

template <class T>
double loadValue(const void* data, std::int64_t index) {
    if constexpr (std::is_same_v<T, HalfTag>) {
        return Float16::toFloat(static_cast<const std::uint16_t*>(data)[index]);
    } else if constexpr (std::is_same_v<T, BoolTag>) {
        return static_cast<const std::uint8_t*>(data)[index] != 0 ? 1.0 : 0.0;
    } else {
        return static_cast<double>(static_cast<const T*>(data)[index]);
    }
}

template <class T>
void storeValue(void* data, std::int64_t index, double value) {
    if constexpr (std::is_same_v<T, HalfTag>) {
        static_cast<std::uint16_t*>(data)[index] = Float16::fromFloat(static_cast<float>(value));
    } else if constexpr (std::is_same_v<T, BoolTag>) {
        static_cast<std::uint8_t*>(data)[index] = value != 0.0;
    } else if constexpr (std::is_integral_v<T>) {
        // Integers take the value truncated toward zero, clamped to their range (NaN gives 0).
        T result = 0;
        if (std::isnan(value)) result = 0;
        else if (value >= static_cast<double>(std::numeric_limits<T>::max())) result = std::numeric_limits<T>::max();
        else if (value <= static_cast<double>(std::numeric_limits<T>::lowest())) result = std::numeric_limits<T>::lowest();
        else result = static_cast<T>(value);
        static_cast<T*>(data)[index] = result;
    } else {
        static_cast<T*>(data)[index] = static_cast<T>(value);
    }
}

// Whether multi-array elements of `array` and tensor elements of `tensor` have one representation.
bool sameRepresentation(MLMultiArrayDataType array, ElementType tensor) {
    return (array == MLMultiArrayDataType::float32 && tensor == ElementType::float32) ||
           (array == MLMultiArrayDataType::float16 && tensor == ElementType::float16) ||
           (array == MLMultiArrayDataType::int32 && tensor == ElementType::int32);
}

// Copies `count` contiguous elements from multi-array memory into tensor memory, converting.
void arrayToTensor(const void* source, MLMultiArrayDataType from, void* target, ElementType to, std::int64_t count) {
    if (count == 0) return;  // an empty array may have no memory at all
    if (sameRepresentation(from, to)) {
        std::memmove(target, source, static_cast<std::size_t>(count) * elementSize(to));
    } else if (from == MLMultiArrayDataType::float16 && to == ElementType::float32) {
        Float16::toFloats(static_cast<const std::uint16_t*>(source), static_cast<float*>(target), static_cast<std::size_t>(count));
    } else if (from == MLMultiArrayDataType::float32 && to == ElementType::float16) {
        Float16::fromFloats(static_cast<const float*>(source), static_cast<std::uint16_t*>(target), static_cast<std::size_t>(count));
    } else {
        withArrayType(from, [&](auto s) {
            withTensorType(to, [&](auto d) {
                for (std::int64_t i = 0; i < count; ++i) storeValue<decltype(d)>(target, i, loadValue<decltype(s)>(source, i));
            });
        });
    }
}

void tensorToArray(const Tensor& tensor, MLMultiArray& array) {
    const std::int64_t count = tensor.count();
    const MLMultiArrayDataType to = array.dataType();
    if (count == 0) return;  // an empty tensor may have no memory at all
    if (array.isContiguous()) {
        void* target = array.dataPointer();
        if (sameRepresentation(to, tensor.type)) {
            std::memmove(target, tensor.data, tensor.byteSize());
        } else if (tensor.type == ElementType::float32 && to == MLMultiArrayDataType::float16) {
            Float16::fromFloats(tensor.as<const float>(), static_cast<std::uint16_t*>(target), static_cast<std::size_t>(count));
        } else if (tensor.type == ElementType::float16 && to == MLMultiArrayDataType::float32) {
            Float16::toFloats(tensor.as<const std::uint16_t>(), static_cast<float*>(target), static_cast<std::size_t>(count));
        } else {
            withTensorType(tensor.type, [&](auto s) {
                withArrayType(to, [&](auto d) {
                    for (std::int64_t i = 0; i < count; ++i) storeValue<decltype(d)>(target, i, loadValue<decltype(s)>(tensor.data, i));
                });
            });
        }
        return;
    }
    withTensorType(tensor.type, [&](auto s) {
        for (std::int64_t i = 0; i < count; ++i) array.setValue(i, loadValue<decltype(s)>(tensor.data, i));
    });
}

MLMultiArray::Shape arrayShape(const Dims& dims) {
    if (dims.rank == 0) return {1};
    return MLMultiArray::Shape(dims.sizes, dims.sizes + dims.rank);
}

// a + b and factor * a for byte counts, held at the largest value instead of overflowing.
// The bytes of the tensors a graph stores: its initialisers and the tensors of its nodes' attributes
// (constants), branches included.
std::int64_t storedBytes(const GraphDef& graph) {
    std::int64_t bytes = 0;
    for (const auto& [name, tensor] : graph.initializers) {
        bytes = saturatingSum(bytes, static_cast<std::int64_t>(tensor.tensor.byteSize()));
    }
    for (const auto& node : graph.nodes) {
        for (const auto& [name, attribute] : node.attributes) {
            if (attribute.t) bytes = saturatingSum(bytes, static_cast<std::int64_t>(attribute.t->tensor.byteSize()));
            if (attribute.g) bytes = saturatingSum(bytes, storedBytes(*attribute.g));
        }
    }
    return bytes;
}

std::string declaredShape(const Program::Input& input) {
    std::string text = "[";
    for (std::size_t axis = 0; axis < input.dims.size(); ++axis) {
        if (axis > 0) text += ", ";
        text += input.dims[axis] ? std::to_string(*input.dims[axis]) : "?";
    }
    return text + "]";
}

// Memory made ready for a model's first call while the rest of the model loads, on a thread of its own:
// the buffers of a first call otherwise have their memory made by the system as they are first written,
// which on the virtual machines we measure on costs a trip to the host for every page (0.5 GB/s): a
// flow-matching step's first call spent 35 of its 150 ms there, against 4 ms for ONNX Runtime, whose
// load leaves memory in its heap that its first call reuses. Made here, it costs the load no time where
// a core is free. How much the first call needs follows its inputs, which a load does not know: a
// quarter of the weights, the medium buffers at most four huge pages and the large ones at most 64 MiB
// (a flow-matching step's 27 MB for 154 MB of weights, a GPT-style step's 55 MB for 676 MB; what no
// buffer takes stays, while the model is loaded, for its later and longer inputs).
class FirstCallMemory {
public:
    FirstCallMemory() = default;
    FirstCallMemory(const FirstCallMemory&) = delete;
    FirstCallMemory& operator=(const FirstCallMemory&) = delete;
    // A load that fails gives back what was made for it.
    ~FirstCallMemory() {
        if (!making_.valid()) return;
        const Made made = making_.get();
        if (made.base != nullptr) munmap(made.base, made.length);
    }

    // Starts making the large buffers' memory for a model of `storedBytes` of weights.
    void make(std::int64_t storedBytes) {
        share_ = static_cast<std::size_t>(std::max<std::int64_t>(storedBytes / 4, 0));
        // Only as much as a large buffer's least is worth making.
        if (share_ < hugePageThreshold) return;
        making_ = std::async(std::launch::async, [bytes = std::min<std::size_t>(share_, std::size_t(64) << 20)] {
            Made made;
            made.base = makeLargePages(bytes, made.length);
            made.bytes = bytes;
            return made;
        });
    }

    // Hands the memory over to the first call's buffers, once the load's own buffers are made; returns
    // whether large pages were made ready (the model then holds them). The medium buffers' pages are
    // made now (at most four huge pages).
    bool keep() {
        keepSharedPagesReady(std::clamp<std::size_t>(share_, 1, 4 * hugePageSize));
        if (!making_.valid()) return false;
        const Made made = making_.get();
        if (made.base == nullptr) return false;
        keepLargePagesReady(made.base, made.length, made.bytes);
        return true;
    }

private:
    struct Made {
        void* base = nullptr;
        std::size_t length = 0;
        std::size_t bytes = 0;
    };
    std::size_t share_ = 0;
    std::future<Made> making_;
};

}  // namespace

// Buffers that outputs were handed to callers in, back from arrays that are gone. A run's outputs take
// them before it starts, so that a caller who lets go of the last call's outputs (a decoder feeding
// its cache back, a loop over frames) has the next call written into memory that is already there:
// fresh memory costs a page fault per 4 KiB at first touch. Bounded: beyond `kept` buffers the
// smallest go.
class OutputMemory {
public:
    // Room for every buffer it may hold is made now: a buffer coming back (an output let go between two
    // calls of a loop) then allocates nothing.
    explicit OutputMemory(std::size_t kept) : kept_(kept) { free_.reserve(kept + 1); }

    // The smallest buffer of at least `bytes`, or an empty one.
    Buffer take(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        auto best = free_.end();
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->capacity() >= bytes && (best == free_.end() || it->capacity() < best->capacity())) best = it;
        }
        if (best == free_.end()) return Buffer();
        Buffer taken = std::move(*best);
        free_.erase(best);
        return taken;
    }

    void giveBack(Buffer buffer) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(buffer));
        if (free_.size() > kept_) {
            auto smallest = std::min_element(free_.begin(), free_.end(),
                                             [](const Buffer& a, const Buffer& b) { return a.capacity() < b.capacity(); });
            free_.erase(smallest);
        }
    }

private:
    const std::size_t kept_;
    std::mutex mutex_;
    std::vector<Buffer> free_;
};

namespace {

// The memory of an output array, back to the model's output memory when the array goes (whoever holds
// it last). Held as the array's keep-alive: one allocation an output, where a deallocator holding the
// buffer and the memory took three.
struct ReturnedBuffer {
    Buffer buffer;
    std::shared_ptr<OutputMemory> memory;
    ReturnedBuffer(Buffer held, std::shared_ptr<OutputMemory> to) : buffer(std::move(held)), memory(std::move(to)) {}
    ReturnedBuffer(const ReturnedBuffer&) = delete;
    ReturnedBuffer& operator=(const ReturnedBuffer&) = delete;
    ~ReturnedBuffer() { memory->giveBack(std::move(buffer)); }
};

}  // namespace

OnnxModel::OnnxModel(const std::filesystem::path& file, MLModelDescription description,
                     std::map<std::string, OnnxStateBinding> states, std::string label, int threadCount,
                     std::int64_t memoryLimitBytes)
    : description_(std::move(description)), states_(std::move(states)), label_(std::move(label)),
      threads_(ThreadPool::shared(threadCount)) {
    auto fail = [&](const std::string& text) { throw MLModelError(MLModelError::Code::customModel, label_ + ": " + text); };
    for (const auto& [name, binding] : states_) {
        if (description_.stateDescriptionsByName.count(name) == 0) fail("the parameters bind state '" + name + "', which the description does not declare");
    }
    for (const auto& [name, state] : description_.stateDescriptionsByName) {
        if (states_.count(name) == 0) fail("state '" + name + "' needs a graph input and output in the parameters' \"states\"");
    }

    // The declared outputs first, in name order (a run makes its results in that order), then the states'.
    std::vector<std::string> outputs;
    for (const auto& [name, output] : description_.outputDescriptionsByName) outputs.push_back(name);
    for (const auto& [name, binding] : states_) {
        stateOutputIndex_[name] = static_cast<int>(outputs.size());
        outputs.push_back(binding.output);
    }
    if (memoryLimitBytes < 0) fail("the memory limit must be at least 0 bytes, got " + std::to_string(memoryLimitBytes));
    memoryLimit_ = memoryLimitBytes;
    prepareProductKernels();
    FirstCallMemory firstCallMemory;
    try {
        ModelDef model = GraphReader::read(file);
        fuseGraph(model.graph);
        const std::int64_t stored = storedBytes(model.graph);  // the weights' bytes
        firstCallMemory.make(stored);
        program_ = std::make_unique<Program>(std::move(model), outputs, label_, memoryBound(0));
    } catch (const KernelFailure& failure) {
        // A stored tensor or a folded node whose size is out of bounds.
        fail(failure.what());
    }

    std::set<std::string> bound;
    const auto& inputs = program_->inputs();
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const auto& input = inputs[index];
        Binding binding;
        binding.programInput = static_cast<int>(index);
        if (description_.inputDescriptionsByName.count(input.name) > 0) {
            binding.feature = input.name;
        } else {
            for (const auto& [name, state] : states_) {
                if (state.input == input.name) {
                    binding.feature = name;
                    binding.fromState = true;
                }
            }
        }
        if (binding.feature.empty()) {
            if (input.hasDefault) continue;
            fail("graph input '" + input.name + "' is neither a declared input nor a state");
        }
        bound.insert(binding.fromState ? "state:" + binding.feature : binding.feature);
        bindings_.push_back(std::move(binding));
    }
    for (const auto& [name, input] : description_.inputDescriptionsByName) {
        if (bound.count(name) == 0) fail("declared input '" + name + "' is not an input of the graph");
    }
    for (const auto& [name, state] : states_) {
        if (bound.count("state:" + name) == 0) fail("state '" + name + "' names '" + state.input + "', which is not an input of the graph");
    }
    // Room for two runs' outputs and states on each of a few threads (a decoder keeping 24 caches as
    // states hands back 24 buffers a step).
    outputMemory_ = std::make_shared<OutputMemory>(8 * std::max<std::size_t>(description_.outputDescriptionsByName.size() + stateOutputIndex_.size(), 1));
    // Only a model that loaded holds the memory.
    holdsReadyPages_ = firstCallMemory.keep();
}

OnnxModel::~OnnxModel() {
    // Pages still being made are waited for (unlocked: they take the lock to join the pool).
    std::future<void> making;
    {
        std::lock_guard lock(readyMutex_);
        making = std::move(makingReadyPages_);
    }
    if (making.valid()) making.wait();
    std::lock_guard lock(readyMutex_);
    if (holdsReadyPages_) releaseLargePagesReady();
}

void OnnxModel::makeReadyForLongerInputs(const Workspace& workspace) const {
    // Under a limit on the process's memory as a whole, pages made ahead would take room the next
    // prediction may need, and would be made while it runs.
    if (workspace.memoryBound.mapped) return;
    // Pages made ahead for what a longer input takes beyond the memory the run keeps (its blocks, which
    // a longer input's values take as far as they go, growing the large ones with their pages): as much
    // again as that memory while the two stay within 64 MiB (a longer input's first call then finds
    // its new pages made: an encoder's spent a fifth of its time having them made), beyond that an
    // eighth of it, at most 64 MiB. Twice the run's memory, as this once made, took a vocoder's or an
    // attention's peak a third and more past what its values need. Topped up whenever the pool holds two
    // huge pages less, so that one longer input after another finds it full; only checked (no
    // allocation) while the pool holds enough, as it does at every call of a length already met.
    std::size_t buffered = workspace.memory.inUse() + workspace.memory.idle();
    for (const Buffer& buffer : workspace.scratch.slots) {
        if (buffer.capacity() >= populatedThreshold) buffered += buffer.capacity();
    }
    constexpr std::size_t together = std::size_t(64) << 20;
    const std::size_t wanted = std::min(together, std::max(buffered / 8, buffered < together ? std::min(buffered, together - buffered) : 0));
    if (wanted < hugePageThreshold) return;
    const std::size_t ready = largePagesReady();
    if (ready + 2 * hugePageSize > wanted) return;
    std::unique_lock lock(readyMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // another run is seeing to it
    if (makingReadyPages_.valid() && makingReadyPages_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    makingReadyPages_ = std::async(std::launch::async, [this, bytes = wanted - ready, wanted] {
        std::size_t length = 0;
        void* made = makeLargePages(bytes, length);
        if (made == nullptr) return;
        std::lock_guard held(readyMutex_);
        if (holdsReadyPages_) {
            addLargePagesReady(made, length, wanted);
        } else {
            keepLargePagesReady(made, length, wanted);
            holdsReadyPages_ = true;
        }
    });
}

MemoryBound OnnxModel::memoryBound(std::int64_t ownBytes) const {
    const ProcessMemory::Bound machine = ProcessMemory::available(ownBytes);
    if (memoryLimit_ > 0 && memoryLimit_ <= machine.bytes) return MemoryBound{memoryLimit_, false, true, {}};
    if (machine.bytes == std::numeric_limits<std::int64_t>::max()) return MemoryBound{};
    return MemoryBound{machine.bytes, machine.mapped, false, machine};
}

std::unique_ptr<Workspace> OnnxModel::acquire() const {
    {
        std::lock_guard lock(poolMutex_);
        if (!idle_.empty()) {
            auto workspace = std::move(idle_.back());
            idle_.pop_back();
            return workspace;
        }
    }
    auto workspace = program_->makeWorkspace();
    workspace->scratch.pool = threads_.get();
    return workspace;
}

void OnnxModel::release(std::unique_ptr<Workspace> workspace) const {
    std::lock_guard lock(poolMutex_);
    idle_.push_back(std::move(workspace));
}

MLFeatureDictionary OnnxModel::predict(const MLFeatureProvider& input, MLState* state) const {
    try {
        return run(input, state);
    } catch (const KernelFailure& failure) {
        throw MLModelError(MLModelError::Code::customModel, label_ + ": " + failure.what());
    }
}

MLFeatureDictionary OnnxModel::run(const MLFeatureProvider& input, MLState* state) const {
    std::unique_ptr<Workspace> workspace = acquire();
    struct Return {
        const OnnxModel& model;
        std::unique_ptr<Workspace>& workspace;
        ~Return() { model.release(std::move(workspace)); }
    } giveBack{*this, workspace};

    const auto& inputs = program_->inputs();
    for (const auto& input : inputs) {
        if (input.hasDefault) workspace->values[input.value] = input.defaultValue;
    }
    for (const Binding& binding : bindings_) {
        const Program::Input& declared = inputs[binding.programInput];
        Tensor& tensor = workspace->values[declared.value];
        Buffer& copy = workspace->inputCopies[binding.programInput];
        std::shared_ptr<MLMultiArray> array;
        if (binding.fromState) {
            if (state == nullptr) throw MLModelError(MLModelError::Code::generic, label_ + " needs a state");
            array = state->multiArrayLocked(binding.feature);
            if (!array) throw MLModelError(MLModelError::Code::featureType, label_ + ": the state holds no '" + binding.feature + "'");
        } else {
            auto value = input.featureValue(binding.feature);
            if (!value || value->type() == MLFeatureType::invalid) {
                if (declared.hasDefault) continue;
                throw MLModelError(MLModelError::Code::featureType, label_ + ": input '" + binding.feature + "' is missing");
            }
            if (value->type() == MLFeatureType::int64 || value->type() == MLFeatureType::double_) {
                tensor.type = declared.type;
                tensor.shape = declared.hasShape && declared.dims.size() == 1 ? Dims{1} : Dims{};
                tensor.data = copy.reserve(8);
                const double number = value->type() == MLFeatureType::int64 ? static_cast<double>(value->int64Value()) : value->doubleValue();
                withTensorType(declared.type, [&](auto d) { storeValue<decltype(d)>(tensor.data, 0, number); });
                continue;
            }
            array = value->multiArrayValue();
            if (!array) throw MLModelError(MLModelError::Code::featureType, label_ + ": input '" + binding.feature + "' must be a multi-array");
        }

        const auto& shape = array->shape();
        if (shape.size() > static_cast<std::size_t>(Dims::maxRank)) {
            throw MLModelError(MLModelError::Code::featureType, label_ + ": input '" + binding.feature + "' has more than 8 dimensions");
        }
        Dims dims = Dims::of(shape.data(), static_cast<int>(shape.size()));
        if (declared.hasShape && declared.dims.empty() && dims.count() == 1) dims = Dims{};
        bool fits = !declared.hasShape || static_cast<std::size_t>(dims.rank) == declared.dims.size();
        for (int axis = 0; fits && declared.hasShape && axis < dims.rank; ++axis) {
            if (declared.dims[axis] && *declared.dims[axis] != dims[axis]) fits = false;
        }
        if (!fits) {
            throw MLModelError(MLModelError::Code::featureType, label_ + ": input '" + binding.feature + "' has shape " +
                                                                    shapeDescription(shape) + ", the graph expects " + declaredShape(declared));
        }
        tensor.type = declared.type;
        tensor.shape = dims;
        // An empty caller array may have no memory at all; empty tensors get the copy's (never null).
        if (array->isContiguous() && sameRepresentation(array->dataType(), declared.type) && dims.count() > 0) {
            tensor.data = array->dataPointer();
            continue;
        }
        tensor.data = copy.reserve(static_cast<std::size_t>(dims.count()) * elementSize(declared.type));
        if (array->isContiguous()) {
            arrayToTensor(array->dataPointer(), array->dataType(), tensor.data, declared.type, dims.count());
        } else {
            withTensorType(declared.type, [&](auto d) {
                for (std::int64_t i = 0; i < dims.count(); ++i) storeValue<decltype(d)>(tensor.data, i, array->value(i));
            });
        }
    }

    // Memory of outputs handed over by earlier runs that the callers let go joins the run's idle memory,
    // for the outputs of this one (or any value of its size): fresh memory would be faulted in anew.
    for (const auto& output : program_->outputs()) {
        if (output.buffer < 0) continue;
        std::size_t& handed = workspace->handedOver[static_cast<std::size_t>(output.buffer)];
        if (handed == 0) continue;
        workspace->memory.adopt(outputMemory_->take(handed));
        handed = 0;
    }
    // Every block the run's memory has (idle, or still holding the last run's values) serves this run
    // before it takes more, and so do the huge pages made ahead, which its new blocks take first:
    // counted once, in what the run holds, not also in what the process uses.
    workspace->memoryBound = memoryBound(static_cast<std::int64_t>(workspace->memory.inUse() + workspace->memory.idle() + largePagesReady()));
    program_->run(*workspace);
    makeReadyForLongerInputs(*workspace);

    const auto& outputs = program_->outputs();
    for (const auto& [name, index] : stateOutputIndex_) {
        const Tensor& tensor = workspace->values[outputs[index].value];
        auto buffer = state->multiArrayLocked(name);
        if (arrayShape(tensor.shape) != buffer->shape()) {
            throw MLModelError(MLModelError::Code::customModel, label_ + ": graph output '" + outputs[index].name + "' has shape " +
                                                                    tensor.shape.description() + ", but state '" + name + "' holds " +
                                                                    shapeDescription(buffer->shape()));
        }
    }
    std::set<int> stateBuffers;
    for (const auto& [name, index] : stateOutputIndex_) {
        if (outputs[index].buffer >= 0) stateBuffers.insert(outputs[index].buffer);
    }
    MLFeatureDictionary results;
    // The declared outputs are the program's first outputs, in name order (see the constructor), and
    // the results are made in that order, each placed at the end.
    int index = 0;
    for (const auto& [name, described] : description_.outputDescriptionsByName) {
        const Tensor& tensor = workspace->values[outputs[index].value];
        if (described.type == MLFeatureType::int64 || described.type == MLFeatureType::double_) {
            if (tensor.count() != 1) {
                throw MLModelError(MLModelError::Code::customModel, label_ + ": output '" + name + "' has shape " +
                                                                        tensor.shape.description() + ", not one value");
            }
            const double number = withTensorType(tensor.type, [&](auto s) { return loadValue<decltype(s)>(tensor.data, 0); });
            results.emplace_hint(results.end(), name,
                                 described.type == MLFeatureType::int64 ? MLFeatureValue::withInt64(static_cast<std::int64_t>(number))
                                                                        : MLFeatureValue::withDouble(number));
            ++index;
            continue;
        }
        const MLMultiArrayDataType type = described.multiArrayConstraint ? described.multiArrayConstraint->dataType
                                                                         : MLMultiArrayDataType::float32;
        // A buffer that holds a state's new value too stays for the state (states come last, so that
        // a failure here leaves them as they were).
        std::shared_ptr<MLMultiArray> array = stateBuffers.count(outputs[index].buffer) > 0 ? nullptr : handOver(*workspace, index, type);
        if (!array) {
            array = MLMultiArray::make(arrayShape(tensor.shape), type);
            tensorToArray(tensor, *array);
        }
        results.emplace_hint(results.end(), name, MLFeatureValue(std::move(array)));
        ++index;
    }
    // Only after every state update fits and every output is made: write them all, each state handed
    // the memory its new value was computed in where it can be, else copied.
    for (const auto& [name, index] : stateOutputIndex_) {
        auto current = state->multiArrayLocked(name);
        std::shared_ptr<MLMultiArray> computed = current->isContiguous() ? handOver(*workspace, index, current->dataType()) : nullptr;
        if (computed) {
            state->replaceLocked(name, std::move(computed));
        } else {
            tensorToArray(workspace->values[outputs[index].value], *current);
        }
    }
    return results;
}

std::shared_ptr<MLState> OnnxModel::makeState() const {
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (const auto& [name, description] : description_.stateDescriptionsByName) {
        const MLStateConstraint constraint = description.stateConstraint.value_or(MLStateConstraint{});
        const auto shape = constraint.bufferShape.empty() ? MLMultiArray::Shape{1} : constraint.bufferShape;
        std::int64_t count = 1;
        for (std::int64_t size : shape) {
            if (size < 0) {
                throw MLModelError(MLModelError::Code::generic, label_ + ": state '" + name + "' has a negative size in its shape " +
                                                                    shapeDescription(shape));
            }
            if (size > 0 && count > Dims::maxElements / size) {
                throw MLModelError(MLModelError::Code::generic, label_ + ": state '" + name + "' of shape " + shapeDescription(shape) +
                                                                    " is larger than the engine allows (" +
                                                                    std::to_string(Dims::maxElements) + " elements)");
            }
            count *= size;
        }
        const std::size_t bytes = static_cast<std::size_t>(count) * elementByteSize(constraint.dataType);
        Buffer buffer = outputMemory_->take(bytes);
        void* data = buffer.reserve(bytes);
        if (bytes > 0) std::memset(data, 0, bytes);
        buffers.emplace(name, arrayIn(std::move(buffer), shape, constraint.dataType));
    }
    return std::make_shared<MLState>(std::move(buffers));
}

std::shared_ptr<MLMultiArray> OnnxModel::arrayIn(Buffer buffer, MLMultiArray::Shape shape, MLMultiArrayDataType type) const {
    auto held = std::make_shared<ReturnedBuffer>(std::move(buffer), outputMemory_);
    void* data = held->buffer.data();
    MLMultiArray::Shape strides = MLMultiArray::contiguousStrides(shape);
    return MLMultiArray::make(data, std::move(shape), type, std::move(strides), {}, std::move(held));
}

std::shared_ptr<MLMultiArray> OnnxModel::handOver(Workspace& workspace, int index, MLMultiArrayDataType type) const {
    const Program::Output& output = program_->outputs()[static_cast<std::size_t>(index)];
    const Tensor& tensor = workspace.values[static_cast<std::size_t>(output.value)];
    if (output.buffer < 0 || tensor.count() == 0 || !sameRepresentation(type, tensor.type)) return nullptr;
    Buffer& buffer = workspace.buffers[static_cast<std::size_t>(output.buffer)];
    std::size_t& handed = workspace.handedOver[static_cast<std::size_t>(output.buffer)];
    // Only the value that starts the buffer, and once (two outputs may be one value).
    if (buffer.data() == nullptr || tensor.data != buffer.data() || handed != 0) return nullptr;
    handed = tensor.byteSize();
    return arrayIn(workspace.memory.surrender(buffer), arrayShape(tensor.shape), type);
}

}  // namespace platform::onnxengine
