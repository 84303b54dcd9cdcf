#pragma once
// One loaded function of an "onnx" compiled folder: the planned graph, how declared features and
// states map to graph inputs and outputs, and a pool of workspaces so predictions on several threads
// each reuse buffers of their own.
#include "Platform/ML/MLModelConfiguration.hpp"
#include "Platform/ML/MLModelImplementation.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Platform/ML/Onnx/RunMemory.hpp"
#include "Platform/ML/Onnx/Tensor.hpp"

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::onnxengine {

class Program;
class ThreadPool;
struct Workspace;
class OutputMemory;

class OnnxModel final : public MLModelImplementation {
public:
    // Plans `file` for `description` and `states`; `label` names the model in messages; `threadCount`
    // sizes its intra-operator threads (0: from the hardware); `memoryLimitBytes` as
    // MLModelConfiguration has it. Throws MLModelError as OnnxModelKind::load.
    OnnxModel(const std::filesystem::path& file, MLModelDescription description,
              std::map<std::string, OnnxStateBinding> states, std::string label, int threadCount = 0,
              std::int64_t memoryLimitBytes = 0);
    ~OnnxModel() override;

    MLModelDescription modelDescription() const override { return description_; }
    MLFeatureDictionary predict(const MLFeatureProvider& input, MLState* state) const override;
    // Zero-filled state buffers in memory the engine can take back: each prediction hands the state
    // it computed over to the state rather than copying it, and the old buffer serves a later run.
    std::shared_ptr<MLState> makeState() const override;

    // The planned graph, for tests and benchmarks of the engine.
    const Program& program() const { return *program_; }

private:
    struct Binding {
        int programInput = -1;  // index into Program::inputs()
        std::string feature;    // the declared input or state that feeds it
        bool fromState = false;
    };

    std::unique_ptr<Workspace> acquire() const;
    MLFeatureDictionary run(const MLFeatureProvider& input, MLState* state) const;
    void release(std::unique_ptr<Workspace> workspace) const;
    // Program output `index` of the run on `workspace` as a multi-array of `type` in the workspace's own
    // buffer, handed over (the workspace takes other memory for its next run); null when the output
    // does not start a buffer of its own, was handed over already or is of another representation.
    std::shared_ptr<MLMultiArray> handOver(Workspace& workspace, int index, MLMultiArrayDataType type) const;
    // A multi-array of `shape` and `type` in engine memory, whose memory comes back when it goes.
    std::shared_ptr<MLMultiArray> arrayIn(Buffer buffer, MLMultiArray::Shape shape, MLMultiArrayDataType type) const;

    MLModelDescription description_;
    std::map<std::string, OnnxStateBinding> states_;
    std::string label_;
    std::unique_ptr<Program> program_;
    std::shared_ptr<ThreadPool> threads_;
    std::vector<Binding> bindings_;
    std::map<std::string, int> stateOutputIndex_;  // state to index into Program::outputs()
    std::int64_t memoryLimit_ = 0;  // as configured; 0: the machine's bound alone
    // What a run (or the load) may hold at once: the configured limit or the machine's bound, the lower;
    // `ownBytes` is the memory of the run's workspace, which it reuses before taking more (see
    // ProcessMemory::available).
    MemoryBound memoryBound(std::int64_t ownBytes) const;
    mutable std::mutex poolMutex_;
    mutable std::vector<std::unique_ptr<Workspace>> idle_;
    // The memory of outputs handed to callers, back once they let go of it, for the outputs of later runs.
    std::shared_ptr<OutputMemory> outputMemory_;
    // Huge pages made ahead for large buffers (see keepLargePagesReady): made at load for the first call
    // and held while the model is loaded; after a run that leaves less than half of what a longer input
    // would take (as much as the run's large buffers), made again on a thread of its own.
    void makeReadyForLongerInputs(const Workspace& workspace) const;
    mutable std::mutex readyMutex_;
    mutable bool holdsReadyPages_ = false;  // guarded by readyMutex_
    mutable std::future<void> makingReadyPages_;  // guarded by readyMutex_
};

}  // namespace platform::onnxengine
