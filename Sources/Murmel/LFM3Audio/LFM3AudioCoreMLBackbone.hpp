#pragma once
// The staged language-model backbone: a chain of stage models, each a multi-function model whose
// functions differ in query width q and cache span; one key/value cache state per stage shared by all its
// functions; a head that turns one hidden row into top-k token candidates. Rows are cut into bucketed
// calls (LFM3AudioPrefill), each call writes the embedding rows, rotary tables, masks and write position
// into arrays made once, and runs every stage in order with its state.
//
// Every tensor shape a call writes or reads is checked when a function is built (at construction, or on
// first use for deferred functions) against the pack's widths, so a pack that does not match its
// configuration is rejected with LFM3AudioError::invalidModel instead of being written past.
#include "Murmel/LFM3Audio/LFM3AudioEmbeddingTable.hpp"
#include "Murmel/LFM3Audio/LFM3AudioInputs.hpp"
#include "Murmel/LFM3Audio/LFM3AudioLanguageModel.hpp"
#include "Murmel/LFM3Audio/LFM3AudioPackConfig.hpp"
#include "Murmel/LFM3Audio/LFM3AudioPrefill.hpp"
#include "Murmel/LFM3Audio/LFM3AudioRope.hpp"
#include "Murmel/LFM3Audio/LFM3AudioStageModel.hpp"

#include "Platform/ML/MLPredictionOptions.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class MLModel;
class MLState;
}  // namespace platform

namespace murmel {

class LFM3AudioCoreMLBackbone final : public LFM3AudioLanguageModel {
public:
    // Builds the backbone from the pack's configuration, its embedding table, the stage models keyed
    // "<stage index>:<function name>" and the head. Throws LFM3AudioError: invalidModel ("pack config has
    // no RoPE tables", "pack has no decode function", "missing tensor h", "embedding shape", shape
    // mismatches), modelNotFound ("backbone stage <j> function <name>"), and loader and array errors.
    LFM3AudioCoreMLBackbone(const LFM3AudioPackConfig& config, LFM3AudioEmbeddingTable embedding,
                            const std::map<std::string, LFM3AudioStageModel>& stageModels,
                            std::shared_ptr<platform::MLModel> head);
    ~LFM3AudioCoreMLBackbone() override;

    void prepare(int rows) override;
    void reset() override;
    // Throws processingFailed ("empty feed", "no backbone call", "padding after slot 0", "head returned no
    // candidate", the row writer's texts), contextFull(needed, available), invalidModel and the runtime's
    // prediction errors. A failed feed leaves a partial context: callers reset() before the next prompt.
    LFM3AudioFeedResult feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) override;

    // Checks the tensors of one stage model of a function of width q and span `span` (stage index
    // `stage`) against `config`; throws LFM3AudioError::invalidModel naming the tensor.
    static void validateStage(const platform::MLModel& model, std::size_t stage, std::int64_t q, std::int64_t span,
                              const LFM3AudioPackConfig& config);
    // Checks the head: an "h" input of at least hiddenSize half values, "topk_v" (half) and "topk_i"
    // (32-bit integers, at least as many as "topk_v") outputs.
    static void validateHead(const platform::MLModel& head, const LFM3AudioPackConfig& config);

    // The cache slots filled so far and the pad rows at the front of the cache.
    std::int64_t slot() const;
    std::int64_t padRows() const;
    // The distinct prefill buckets, largest first.
    std::vector<std::int64_t> buckets() const;
    // The spans of the functions of width q, ascending; which of them are still unloaded.
    std::vector<std::int64_t> spans(std::int64_t q) const;
    std::vector<bool> pending(std::int64_t q) const;

private:
    struct Stage {
        std::shared_ptr<platform::MLModel> model;
        std::unique_ptr<LFM3AudioInputs> inputs;
        platform::MLPredictionOptions options;
        std::map<std::string, std::shared_ptr<platform::MLMultiArray>> outputs;
    };
    struct Function {
        std::int64_t q = 0;
        std::int64_t span = 0;
        std::vector<std::unique_ptr<Stage>> stages;
        std::map<std::string, std::shared_ptr<platform::MLMultiArray>> shared;
        std::optional<std::vector<LFM3AudioStageModel>> pending;
    };

    void build(Function& function) const;
    std::vector<std::shared_ptr<platform::MLState>> makeStates();
    Function& function(std::int64_t q);
    platform::MLMultiArray& call(const LFM3AudioChunk& chunk, const std::function<void(std::uint16_t*)>& fill);
    std::int32_t greedy(const std::uint16_t* row, const std::set<std::int32_t>& suppress);

    mutable std::mutex mutex_;
    LFM3AudioPackConfig config_;
    LFM3AudioEmbeddingTable embedding_;
    LFM3AudioRope ropeFull_;
    LFM3AudioRope ropeSliding_;
    std::map<std::int64_t, std::vector<std::unique_ptr<Function>>> functions_;
    std::vector<std::int64_t> buckets_;
    std::shared_ptr<platform::MLModel> head_;
    std::unique_ptr<LFM3AudioInputs> headInputs_;
    platform::MLPredictionOptions headOptions_;
    std::map<std::string, std::shared_ptr<platform::MLMultiArray>> headOutputs_;
    std::shared_ptr<platform::MLMultiArray> headHidden_;
    std::vector<std::shared_ptr<platform::MLState>> states_;
    std::int64_t slot_ = 0;
    std::int64_t nPad_ = 0;
};

}  // namespace murmel
