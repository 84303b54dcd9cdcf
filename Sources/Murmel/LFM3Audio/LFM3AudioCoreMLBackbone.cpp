/*
 * Runs the language model's backbone as a chain of stage models that share one set of per-stage
 * states, and picks tokens with a separate top-k head. The constructor turns call plans into
 * functions grouped by width q and sorted by span, and builds each at once or defers it. build
 * loads and validates the stage models and lets same-named inputs of all stages share one array.
 * feed splits rows into chunks; call fills the shared x, rotary tables, masks, write position and
 * onehot once, runs each stage with the previous h as x, and advances slot_. prepare, reset, feed
 * and the accessors lock mutex_.
 */
#include "Murmel/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"

#include "Murmel/LFM3Audio/LFM3AudioArrays.hpp"
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace murmel {
namespace {

using NamedArrays = std::map<std::string, std::shared_ptr<platform::MLMultiArray>>;

// Null when the name is absent, so each optional tensor is skipped with a plain if.
std::shared_ptr<platform::MLMultiArray> find(const NamedArrays& arrays, const std::string& name) {
    auto found = arrays.find(name);
    return found == arrays.end() ? nullptr : found->second;
}

// Half-precision values are handled as raw 16-bit words and converted only through Float16.
std::uint16_t* halfData(platform::MLMultiArray& array) { return array.data<std::uint16_t>(); }

}  // namespace

// Checks one stage against width q and span. x is required only at stage 0 because later stages
// take the previous stage's h. Other inputs are checked only when present, for a minimum element
// count and for being int32 or not. The output h is always required.
void LFM3AudioCoreMLBackbone::validateStage(const platform::MLModel& model, std::size_t stage, std::int64_t q,
                                            std::int64_t span, const LFM3AudioPackConfig& config) {
    const auto& description = model.modelDescription();
    const std::string where = "backbone stage " + std::to_string(stage) + " (q " + std::to_string(q) + ", span " +
                              std::to_string(span) + ")";
    const auto tensor = [](const std::map<std::string, platform::MLFeatureDescription>& features, const std::string& name)
        -> const platform::MLMultiArrayConstraint* {
        auto found = features.find(name);
        if (found == features.end() || !found->second.multiArrayConstraint) return nullptr;
        return &*found->second.multiArrayConstraint;
    };
    // A null constraint passes. Asking for floats accepts any type except int32.
    const auto require = [&](const platform::MLMultiArrayConstraint* constraint, const std::string& name,
                             std::int64_t atLeast, bool integer) {
        if (constraint == nullptr) return;
        const std::int64_t count = LFM3AudioArrays::elementCount(constraint->shape);
        if (count < atLeast) {
            throw LFM3AudioError::invalidModel(where + ": " + name + " holds " + std::to_string(count) +
                                               " values, needs at least " + std::to_string(atLeast));
        }
        const bool isInteger = constraint->dataType == platform::MLMultiArrayDataType::int32;
        if (isInteger != integer) {
            throw LFM3AudioError::invalidModel(where + ": " + name + (integer ? " must hold 32-bit integers" : " must hold floats"));
        }
    };
    const auto& inputs = description.inputDescriptionsByName;
    const std::int64_t hidden = config.hiddenSize;
    const auto* x = tensor(inputs, "x");
    if (stage == 0 && x == nullptr) throw LFM3AudioError::invalidModel("missing tensor x");
    require(x, "x", q * hidden, false);
    for (const char* name : {"cos_g", "sin_g", "cos_s", "sin_s"}) require(tensor(inputs, name), name, q * config.headDim, false);
    if (const auto* mask = tensor(inputs, "mask_g")) {
        if (mask->shape.size() < 4) throw LFM3AudioError::invalidModel(where + ": mask_g needs at least 4 dimensions");
        // mask_g is sized by its own fourth dimension, the key length the model declares, so it
        // needs q rows of that length.
        require(mask, "mask_g", q * mask->shape[3], false);
    }
    // The sliding mask needs q rows, each covering the q new keys plus fifoLen cached ones.
    require(tensor(inputs, "mask_s"), "mask_s", q * (q + config.fifoLen), false);
    require(tensor(inputs, "write_pos"), "write_pos", 1, true);
    // onehot marks the write slot among span slots, so it must hold all of them.
    require(tensor(inputs, "onehot"), "onehot", span, false);
    const auto* h = tensor(description.outputDescriptionsByName, "h");
    if (h == nullptr) throw LFM3AudioError::invalidModel("missing tensor h");
    require(h, "h", q * hidden, false);
}

// The head must take one hidden row as a non-integer h and return scores topk_v together with at
// least as many int32 ids in topk_i, which greedy reads in pairs.
void LFM3AudioCoreMLBackbone::validateHead(const platform::MLModel& head, const LFM3AudioPackConfig& config) {
    const auto& description = head.modelDescription();
    const auto constraint = [](const std::map<std::string, platform::MLFeatureDescription>& features,
                               const std::string& name) -> const platform::MLMultiArrayConstraint* {
        auto found = features.find(name);
        if (found == features.end() || !found->second.multiArrayConstraint) return nullptr;
        return &*found->second.multiArrayConstraint;
    };
    const auto* h = constraint(description.inputDescriptionsByName, "h");
    if (h == nullptr) throw LFM3AudioError::invalidModel("missing tensor h");
    if (LFM3AudioArrays::elementCount(h->shape) < config.hiddenSize || h->dataType == platform::MLMultiArrayDataType::int32) {
        throw LFM3AudioError::invalidModel("head input h must hold " + std::to_string(config.hiddenSize) + " half values");
    }
    const auto* values = constraint(description.outputDescriptionsByName, "topk_v");
    if (values == nullptr) throw LFM3AudioError::invalidModel("missing tensor topk_v");
    const auto* indices = constraint(description.outputDescriptionsByName, "topk_i");
    if (indices == nullptr) throw LFM3AudioError::invalidModel("missing tensor topk_i");
    if (values->dataType == platform::MLMultiArrayDataType::int32 || indices->dataType != platform::MLMultiArrayDataType::int32) {
        throw LFM3AudioError::invalidModel("head outputs topk_v (half) and topk_i (32-bit integers) have other types");
    }
    if (LFM3AudioArrays::elementCount(values->shape) < 1 || LFM3AudioArrays::elementCount(indices->shape) < LFM3AudioArrays::elementCount(values->shape)) {
        throw LFM3AudioError::invalidModel("head output topk_i holds fewer candidates than topk_v");
    }
}

LFM3AudioCoreMLBackbone::LFM3AudioCoreMLBackbone(const LFM3AudioPackConfig& config, LFM3AudioEmbeddingTable embedding,
                                                 const std::map<std::string, LFM3AudioStageModel>& stageModels,
                                                 std::shared_ptr<platform::MLModel> head) {
    auto full = config.rope.find("full");
    auto sliding = config.rope.find("sliding");
    if (full == config.rope.end() || sliding == config.rope.end()) {
        throw LFM3AudioError::invalidModel("pack config has no RoPE tables");
    }
    config_ = config;
    // Rows are written with the table's width and read back with the configuration's: they must agree.
    if (embedding.hidden != config.hiddenSize || embedding.vocab < 0 ||
        static_cast<std::uint64_t>(embedding.vocab) * static_cast<std::uint64_t>(embedding.hidden) * 2 != embedding.data.size()) {
        // Two bytes per half value: a vocabulary of 1000 rows of width 512 needs exactly 1024000
        // bytes.
        throw LFM3AudioError::invalidModel("embedding shape");
    }
    embedding_ = std::move(embedding);
    ropeFull_ = LFM3AudioRope(full->second.theta, full->second.pairs, config.headDim);
    ropeSliding_ = LFM3AudioRope(sliding->second.theta, sliding->second.pairs, config.headDim);

    // Each plan becomes one function. Stage j's model is looked up as "j:<call name>", and every
    // plan must name every stage of the pack.
    for (const auto& plan : config.callPlans()) {
        if (plan.q < 1 || plan.span < plan.q) {
            throw LFM3AudioError::invalidModel("call plan of width " + std::to_string(plan.q) + " and span " +
                                               std::to_string(plan.span));
        }
        if (plan.calls.size() != config.stages.size()) {
            throw LFM3AudioError::invalidModel("call plan of width " + std::to_string(plan.q) + " names " +
                                               std::to_string(plan.calls.size()) + " stages, the pack has " +
                                               std::to_string(config.stages.size()));
        }
        std::vector<LFM3AudioStageModel> models;
        for (std::size_t j = 0; j < plan.calls.size(); ++j) {
            auto found = stageModels.find(std::to_string(j) + ":" + plan.calls[j]);
            if (found == stageModels.end()) {
                throw LFM3AudioError::modelNotFound("backbone stage " + std::to_string(j) + " function " + plan.calls[j]);
            }
            models.push_back(found->second);
        }
        auto function = std::make_unique<Function>();
        function->q = plan.q;
        function->span = plan.span;
        // A function with any deferred stage keeps its models pending and is built on first use.
        // Otherwise it is built now, so load and validation errors come from the constructor.
        const bool deferred = std::any_of(models.begin(), models.end(), [](const auto& m) { return m.isDeferred(); });
        if (deferred) {
            function->pending = std::move(models);
        } else {
            function->pending = std::move(models);
            build(*function);
        }
        // Several functions may share a width q and differ only in span.
        functions_[plan.q].push_back(std::move(function));
    }
    if (!functions_.contains(1)) throw LFM3AudioError::invalidModel("pack has no decode function");
    for (auto& [q, list] : functions_) {
        // Ascending spans let function() take the first span that fits; the stable sort keeps plan
        // order among equal spans.
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->span < b->span; });
    }
    buckets_ = config.prefill.buckets;
    // Buckets are kept largest first and without duplicates, the order that feed hands to the
    // prefill planner.
    std::sort(buckets_.begin(), buckets_.end(), std::greater<>());
    buckets_.erase(std::unique(buckets_.begin(), buckets_.end()), buckets_.end());

    if (!head) throw LFM3AudioError::modelNotFound("head");
    validateHead(*head, config_);
    head_ = std::move(head);
    NamedArrays headArrays = LFM3AudioArrays::zeroInputs(head_->modelDescription());
    headHidden_ = find(headArrays, "h");
    if (!headHidden_) throw LFM3AudioError::invalidModel("missing tensor h");
    // rp is added, or replaces a declared input, as an all-zero half array of one vocabulary-wide
    // row.
    headArrays["rp"] = LFM3AudioArrays::float16({1, 1, config_.vocabSize}, 0.0f);
    headInputs_ = std::make_unique<LFM3AudioInputs>(headArrays);
    headOutputs_ = LFM3AudioArrays::outputBackings(head_->modelDescription());
    // The head writes into preallocated backings, which greedy reads after each prediction.
    headOptions_.outputBackings = headOutputs_;
    // Making the states builds the first width-1 function, even when it was deferred.
    states_ = makeStates();
}

LFM3AudioCoreMLBackbone::~LFM3AudioCoreMLBackbone() = default;

// Loads the pending models, calling the loader for deferred ones, and validates every stage. It
// then merges all stages' zero inputs by name into one map. emplace keeps the first array, so
// stages that declare the same input read one buffer and call fills it once. Clearing pending
// marks the function built; a throw leaves it pending, so the next use retries.
void LFM3AudioCoreMLBackbone::build(Function& function) const {
    if (!function.pending) return;
    std::vector<std::shared_ptr<platform::MLModel>> models;
    for (const auto& stageModel : *function.pending) {
        auto model = stageModel.isDeferred() ? stageModel.loader() : stageModel.model;
        if (!model) throw LFM3AudioError::modelNotFound("backbone stage " + std::to_string(models.size()));
        models.push_back(std::move(model));
    }
    for (std::size_t i = 0; i < models.size(); ++i) validateStage(*models[i], i, function.q, function.span, config_);
    NamedArrays shared;
    for (const auto& model : models) {
        for (auto& [name, array] : LFM3AudioArrays::zeroInputs(model->modelDescription())) shared.emplace(name, array);
    }
    std::vector<std::unique_ptr<Stage>> stages;
    for (const auto& model : models) {
        auto stage = std::make_unique<Stage>();
        stage->model = model;
        NamedArrays inputs;
        // Each stage is given only the shared arrays that its own description names.
        for (const auto& [name, feature] : model->modelDescription().inputDescriptionsByName) {
            if (auto array = find(shared, name)) inputs[name] = array;
        }
        stage->inputs = std::make_unique<LFM3AudioInputs>(inputs);
        stage->outputs = LFM3AudioArrays::outputBackings(model->modelDescription());
        stage->options.outputBackings = stage->outputs;
        stages.push_back(std::move(stage));
    }
    function.stages = std::move(stages);
    function.shared = std::move(shared);
    function.pending.reset();
}

// Makes one state per stage of the smallest-span width-1 function. call uses states_[i] for stage
// i of whichever function it runs, so every function reads and writes these same states.
std::vector<std::shared_ptr<platform::MLState>> LFM3AudioCoreMLBackbone::makeStates() {
    auto found = functions_.find(1);
    if (found == functions_.end() || found->second.empty()) throw LFM3AudioError::invalidModel("no decode function");
    Function& decode = *found->second.front();
    build(decode);
    std::vector<std::shared_ptr<platform::MLState>> states;
    for (const auto& stage : decode.stages) states.push_back(stage->model->makeState());
    return states;
}

// Builds every function of width rows ahead of use; a width with no function does nothing.
void LFM3AudioCoreMLBackbone::prepare(int rows) {
    std::lock_guard lock(mutex_);
    auto found = functions_.find(rows);
    if (found == functions_.end()) return;
    for (auto& function : found->second) build(*function);
}

void LFM3AudioCoreMLBackbone::reset() {
    std::lock_guard lock(mutex_);
    // The new states exist before anything is replaced, so a failure here leaves slot_, nPad_ and
    // the old states untouched.
    auto states = makeStates();
    states_ = std::move(states);
    slot_ = 0;
    nPad_ = 0;
}

// Picks the smallest span that holds slot_ + q slots and builds it. For example, slot_ 100, q 16
// and spans 128 and 512 pick 128. When none fits, contextFull reports the need and the largest
// span, or 0 when the width has no function.
LFM3AudioCoreMLBackbone::Function& LFM3AudioCoreMLBackbone::function(std::int64_t q) {
    const std::int64_t needed = slot_ + q;
    auto found = functions_.find(q);
    if (found != functions_.end()) {
        for (auto& function : found->second) {
            if (function->span >= needed) {
                build(*function);
                return *function;
            }
        }
    }
    const std::int64_t available = found == functions_.end() || found->second.empty() ? 0 : found->second.back()->span;
    throw LFM3AudioError::contextFull(needed, available);
}

platform::MLMultiArray& LFM3AudioCoreMLBackbone::call(const LFM3AudioChunk& chunk,
                                                      const std::function<void(std::uint16_t*)>& fill) {
    Function& fn = function(chunk.q);
    // Padding is allowed only in a chunk that starts at slot 0, and nPad_ keeps it for every later
    // call until reset.
    if (chunk.nPad > 0) {
        if (chunk.slotStart != 0) throw LFM3AudioError::processingFailed("padding after slot 0");
        nPad_ = chunk.nPad;
    }
    const std::int64_t hidden = config_.hiddenSize;
    auto x = find(fn.shared, "x");
    if (!x) throw LFM3AudioError::invalidModel("missing tensor x");
    // Padding rows sit at the front of x as zeros, and fill writes the real rows after them.
    std::fill_n(halfData(*x), chunk.nPad * hidden, std::uint16_t{0});
    fill(halfData(*x) + chunk.nPad * hidden);

    // Positions leave out the padding. With nPad_ 3, pos0 is -3 for the chunk at slot 0 and 17 for
    // a later chunk starting at slot 20.
    const std::int64_t pos0 = chunk.slotStart - nPad_;
    auto cosG = find(fn.shared, "cos_g");
    auto sinG = find(fn.shared, "sin_g");
    if (cosG && sinG) ropeFull_.fill(halfData(*cosG), halfData(*sinG), pos0, chunk.q);
    auto cosS = find(fn.shared, "cos_s");
    auto sinS = find(fn.shared, "sin_s");
    if (cosS && sinS) ropeSliding_.fill(halfData(*cosS), halfData(*sinS), pos0, chunk.q);
    if (auto mask = find(fn.shared, "mask_g")) {
        LFM3AudioMasks::full(halfData(*mask), chunk.slotStart, chunk.q, mask->shape()[3], nPad_);
    }
    if (auto mask = find(fn.shared, "mask_s")) {
        LFM3AudioMasks::sliding(halfData(*mask), chunk.slotStart, chunk.q, config_.slidingWindow, config_.fifoLen, nPad_);
    }
    if (auto writePos = find(fn.shared, "write_pos")) writePos->data<std::int32_t>()[0] = static_cast<std::int32_t>(chunk.slotStart);
    if (auto onehot = find(fn.shared, "onehot")) {
        // The function's span holds slotStart + q slots, and its onehot was checked to hold the span.
        if (chunk.slotStart >= onehot->count()) throw LFM3AudioError::processingFailed("write position past onehot");
        // Every slot is cleared on each call, and then only the write slot is set to 1.0.
        std::fill_n(halfData(*onehot), onehot->count(), std::uint16_t{0});
        halfData(*onehot)[chunk.slotStart] = platform::Float16::fromFloat(1.0f);
    }
    // Stage i runs on states_[i], so a function may have no more stages than the decode function
    // that made the states.
    if (fn.stages.size() > states_.size()) {
        throw LFM3AudioError::invalidModel("function of width " + std::to_string(fn.q) + " has more stages than the backbone has states");
    }
    for (std::size_t i = 0; i < fn.stages.size(); ++i) {
        Stage& stage = *fn.stages[i];
        if (i > 0) {
            auto previous = find(fn.stages[i - 1]->outputs, "h");
            if (!previous) throw LFM3AudioError::invalidModel("missing tensor h");
            // Chains the stages: each later stage reads the previous stage's h backing directly as
            // its x.
            stage.inputs->set(previous, "x");
        }
        stage.model->prediction(*stage.inputs, *states_[i], stage.options);
    }
    // slot_ advances only after every stage has run.
    slot_ = chunk.slotStart + chunk.q;
    if (fn.stages.empty()) throw LFM3AudioError::invalidModel("function has no stages");
    auto h = find(fn.stages.back()->outputs, "h");
    if (!h) throw LFM3AudioError::invalidModel("missing tensor h");
    // The result is this function's output backing, which its next call overwrites.
    return *h;
}

// Runs the head on one hidden row and returns the highest-scoring token not in suppress. topk_v,
// shaped [1, chunks, per], holds per scores for each vocabulary chunk, and topk_i holds their ids
// within that chunk. The token id is c × chunkSize + local id. Without a top-k config the chunk
// size is the vocabulary size.
std::int32_t LFM3AudioCoreMLBackbone::greedy(const std::uint16_t* row, const std::set<std::int32_t>& suppress) {
    std::copy_n(row, config_.hiddenSize, halfData(*headHidden_));
    head_->prediction(*headInputs_, headOptions_);
    auto values = find(headOutputs_, "topk_v");
    if (!values) throw LFM3AudioError::invalidModel("missing tensor topk_v");
    auto indices = find(headOutputs_, "topk_i");
    if (!indices) throw LFM3AudioError::invalidModel("missing tensor topk_i");
    std::int64_t chunks = 1;
    std::int64_t per = values->count();
    if (values->shape().size() == 3 && values->shape()[1] > 0) {
        chunks = values->shape()[1];
        per = values->count() / chunks;
    }
    const std::int64_t chunkSize = config_.topk ? config_.topk->chunkSize : config_.vocabSize;
    const auto* scores = values->data<std::uint16_t>();
    const auto* local = indices->data<std::int32_t>();
    float bestScore = -std::numeric_limits<float>::infinity();
    std::int64_t bestToken = -1;
    for (std::int64_t c = 0; c < chunks; ++c) {
        for (std::int64_t i = 0; i < per; ++i) {
            // For example, chunkSize 4096, chunk 2 and local id 17 give token 8209.
            const std::int64_t k = c * per + i;
            std::int64_t token = 0;
            // A pack's chunk size is not trusted to keep the sum inside 64 bits.
            if (__builtin_mul_overflow(c, chunkSize, &token) || __builtin_add_overflow(token, std::int64_t{local[k]}, &token)) continue;
            const float score = platform::Float16::toFloat(scores[k]);
            // Ids that a 32-bit token cannot hold are no candidates.
            if (token < 0 || token > INT32_MAX) continue;
            // Strict > keeps the first of equal scores, and a NaN score is never chosen.
            if (score > bestScore && !suppress.contains(static_cast<std::int32_t>(token))) {
                bestScore = score;
                bestToken = token;
            }
        }
    }
    // Reached when every candidate was suppressed, overflowed or fell outside the 32-bit range.
    if (bestToken < 0) throw LFM3AudioError::processingFailed("head returned no candidate");
    return static_cast<std::int32_t>(bestToken);
}

LFM3AudioFeedResult LFM3AudioCoreMLBackbone::feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) {
    std::lock_guard lock(mutex_);
    const std::int64_t hidden = config_.hiddenSize;
    const std::int64_t count = rows.count(hidden);
    if (count <= 0) throw LFM3AudioError::processingFailed("empty feed");
    const auto chunks = LFM3AudioPrefill::plan(count, buckets_, slot_ == 0 && config_.prefill.padFirst, slot_);
    if (chunks.empty()) throw LFM3AudioError::processingFailed("no backbone call");
    std::int64_t offset = 0;
    std::int64_t cursor = 0;
    platform::MLMultiArray* out = nullptr;
    for (const auto& chunk : chunks) {
        // offset counts the real rows consumed so far; each chunk takes q - nPad of them.
        const std::int64_t real = chunk.q - chunk.nPad;
        out = &call(chunk, [&](std::uint16_t* destination) { rows.write(offset, real, destination, embedding_, cursor); });
        offset += real;
    }
    // Padding sits at the front of a chunk, so the last row of the final chunk is the last real
    // row.
    const std::uint16_t* row = out->data<std::uint16_t>() + (chunks.back().q - 1) * hidden;
    LFM3AudioFeedResult result;
    if (want.kind == LFM3AudioWant::Kind::token) {
        result.token = greedy(row, want.suppress);
    } else {
        result.hidden.assign(row, row + hidden);
    }
    return result;
}

// The number of slots written since reset, padding included.
std::int64_t LFM3AudioCoreMLBackbone::slot() const {
    std::lock_guard lock(mutex_);
    return slot_;
}

std::int64_t LFM3AudioCoreMLBackbone::padRows() const {
    std::lock_guard lock(mutex_);
    return nPad_;
}

std::vector<std::int64_t> LFM3AudioCoreMLBackbone::buckets() const {
    std::lock_guard lock(mutex_);
    return buckets_;
}

// Spans of width q in ascending order; empty for a width with no function.
std::vector<std::int64_t> LFM3AudioCoreMLBackbone::spans(std::int64_t q) const {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> result;
    if (auto found = functions_.find(q); found != functions_.end()) {
        for (const auto& function : found->second) result.push_back(function->span);
    }
    return result;
}

// True for each function of width q that is still waiting to be built, in span order.
std::vector<bool> LFM3AudioCoreMLBackbone::pending(std::int64_t q) const {
    std::lock_guard lock(mutex_);
    std::vector<bool> result;
    if (auto found = functions_.find(q); found != functions_.end()) {
        for (const auto& function : found->second) result.push_back(function->pending.has_value());
    }
    return result;
}

}  // namespace murmel
