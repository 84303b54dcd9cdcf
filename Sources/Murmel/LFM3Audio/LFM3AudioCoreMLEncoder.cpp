/*
 * Checks each compiled encoder function's tensor sizes against its rows-per-call T, makes its
 * inputs and two sets of output backings once, and streams calls through it while carrying the
 * conv, k and v state. After each prediction the state outputs become the next call's state
 * inputs, and the set index flips so the next call writes into the other backings, not into the
 * arrays it is reading. encode() resets that state itself, picks one T for the whole piece, plans
 * the calls and runs them. run() can also be called directly after resetState() to stream several
 * pieces through the same state.
 */
#include "Murmel/LFM3Audio/LFM3AudioCoreMLEncoder.hpp"

#include "Murmel/LFM3Audio/LFM3AudioArrays.hpp"
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>
#include <cstring>

namespace murmel {
namespace {

// Returns null both for an absent feature and for one that is not a multi-array, so callers treat
// either as a missing tensor.
const platform::MLMultiArrayConstraint* constraintOf(const std::map<std::string, platform::MLFeatureDescription>& features,
                                                     const std::string& name) {
    auto found = features.find(name);
    if (found == features.end() || !found->second.multiArrayConstraint) return nullptr;
    return &*found->second.multiArrayConstraint;
}

}  // namespace

void LFM3AudioCoreMLEncoder::validate(const platform::MLModel& model, int tokensPerCall) {
    const std::string function = "AudioEncoder function n" + std::to_string(tokensPerCall);
    const auto& description = model.modelDescription();
    const std::int64_t t = tokensPerCall;
    const auto fail = [&](const std::string& text) { return LFM3AudioError::invalidModel(function + ": " + text); };
    const auto input = [&](const std::string& name) {
        const auto* constraint = constraintOf(description.inputDescriptionsByName, name);
        if (constraint == nullptr) throw LFM3AudioError::invalidModel("missing tensor " + name);
        return constraint;
    };
    const auto output = [&](const std::string& name) {
        const auto* constraint = constraintOf(description.outputDescriptionsByName, name);
        if (constraint == nullptr) throw LFM3AudioError::invalidModel("missing tensor " + name);
        return constraint;
    };
    // Sizes scale with T. For T = 4: mel 128 × 40 = 5120, m1 20, m2 10, mask 4 × 35 = 140 values.
    const std::pair<const char*, std::int64_t> sized[] = {
        {"mel", 128 * (8 * t + 8)}, {"m1", 4 * t + 4}, {"m2", 2 * t + 2}, {"mask", t * (t + 31)}};
    for (const auto& [name, expected] : sized) {
        const std::int64_t count = LFM3AudioArrays::elementCount(input(name)->shape);
        if (count != expected) {
            throw fail(std::string("input ") + name + " holds " + std::to_string(count) + " values, expected " +
                       std::to_string(expected));
        }
    }
    // Each state output must match its input's shape exactly, because run() feeds "conv_out"
    // straight back as the next call's "conv" without copying or reshaping.
    for (const char* name : {"conv", "k", "v"}) {
        const auto* state = input(name);
        const auto* next = output(std::string(name) + "_out");
        if (state->shape != next->shape || LFM3AudioArrays::elementCount(state->shape) < 0) {
            throw fail(std::string("output ") + name + "_out does not have the shape of input " + name);
        }
    }
    const std::int64_t emb = LFM3AudioArrays::elementCount(output("emb")->shape);
    // Only a lower bound: for T = 4 "emb" needs at least 4 × 2048 = 8192 values. Extra values are
    // never read, since run() copies only outputRows rows.
    if (emb < t * rowWidth) {
        throw fail("output emb holds " + std::to_string(emb) + " values, expected at least " + std::to_string(t * rowWidth));
    }
}

LFM3AudioCoreMLEncoder::LFM3AudioCoreMLEncoder(const std::map<int, std::shared_ptr<platform::MLModel>>& models) {
    // An empty map or a null model fails here, before any arrays are made.
    if (models.empty()) throw LFM3AudioError::modelNotFound("AudioEncoder functions");
    for (const auto& [tokens, model] : models) {
        if (!model) throw LFM3AudioError::modelNotFound("AudioEncoder function n" + std::to_string(tokens));
        validate(*model, tokens);
        Function function;
        function.model = model;
        function.inputs = LFM3AudioArrays::zeroInputs(model->modelDescription());
        // Both sets share the same fixed inputs (mel, masks). Each set has its own provider,
        // because the state entries it holds point at the other set's outputs.
        for (int set = 0; set < 2; ++set) {
            function.outputs[set] = LFM3AudioArrays::outputBackings(model->modelDescription());
            function.options[set].outputBackings = function.outputs[set];
            function.providers[set] = std::make_unique<LFM3AudioInputs>(function.inputs);
        }
        functions_.emplace(tokens, std::move(function));
    }
    // All functions of a pack share the state shapes; the zero state is shaped after the first one.
    const auto& first = functions_.begin()->second.model->modelDescription().inputDescriptionsByName;
    // constraintOf is non-null here because validate() already required conv, k and v on every
    // function.
    const auto shapeOf = [&](const std::string& name) { return constraintOf(first, name)->shape; };
    for (const auto& [tokens, function] : functions_) {
        const auto& inputs = function.model->modelDescription().inputDescriptionsByName;
        for (const char* name : {"conv", "k", "v"}) {
            if (constraintOf(inputs, name)->shape != shapeOf(name)) {
                throw LFM3AudioError::invalidModel("AudioEncoder function n" + std::to_string(tokens) + ": input " + name +
                                                   " differs in shape from the other functions");
            }
        }
    }
    // The zero arrays are kept apart from the output backings, so a reset never touches arrays a
    // prediction writes into.
    zeroConv_ = LFM3AudioArrays::float16(shapeOf("conv"), 0.0f);
    zeroK_ = LFM3AudioArrays::float16(shapeOf("k"), 0.0f);
    zeroV_ = LFM3AudioArrays::float16(shapeOf("v"), 0.0f);
    conv_ = zeroConv_;
    k_ = zeroK_;
    v_ = zeroV_;
}

void LFM3AudioCoreMLEncoder::resetState() {
    for (const auto& array : {zeroConv_, zeroK_, zeroV_}) {
        std::memset(array->dataPointer(), 0, static_cast<std::size_t>(array->count()) * 2);
    }
    conv_ = zeroConv_;
    k_ = zeroK_;
    v_ = zeroV_;
}

void LFM3AudioCoreMLEncoder::copy(const std::vector<float>& values, platform::MLMultiArray& array) {
    // The sizes must match exactly. A planner call with the wrong length fails here, before any
    // prediction runs.
    if (static_cast<std::int64_t>(values.size()) != array.count()) {
        throw LFM3AudioError::processingFailed("encoder input size " + std::to_string(values.size()) +
                                               " != " + std::to_string(array.count()));
    }
    // Fast path: a contiguous half array is converted in one block. Other types or strided layouts
    // go through setValue element by element.
    if (array.dataType() == platform::MLMultiArrayDataType::float16 && array.isContiguous()) {
        platform::Float16::fromFloats(values.data(), array.data<std::uint16_t>(), values.size());
        return;
    }
    for (std::size_t i = 0; i < values.size(); ++i) array.setValue(static_cast<std::int64_t>(i), values[i]);
}

void LFM3AudioCoreMLEncoder::run(const std::vector<LFM3AudioEncoderCall>& calls, int tokensPerCall,
                                 std::vector<std::uint16_t>& rows) {
    auto found = functions_.find(tokensPerCall);
    if (found == functions_.end()) throw LFM3AudioError::modelNotFound("AudioEncoder function n" + std::to_string(tokensPerCall));
    Function& function = found->second;
    const auto inputArray = [&](const std::string& name) -> platform::MLMultiArray& {
        auto array = function.inputs.find(name);
        if (array == function.inputs.end()) throw LFM3AudioError::invalidModel("missing tensor " + name);
        return *array->second;
    };
    for (const auto& call : calls) {
        copy(call.mel, inputArray("mel"));
        copy(call.m1, inputArray("m1"));
        copy(call.m2, inputArray("m2"));
        copy(call.mask, inputArray("mask"));
        // The provider and options of the current set are used. Its outputs land in set flip_,
        // while the state it reads came from set flip_ ^ 1 on the previous call.
        LFM3AudioInputs& provider = *function.providers[flip_];
        provider.set(conv_, "conv");
        provider.set(k_, "k");
        provider.set(v_, "v");
        function.model->prediction(provider, function.options[flip_]);
        auto& outputs = function.outputs[flip_];
        const auto outputArray = [&](const std::string& name) {
            auto array = outputs.find(name);
            if (array == outputs.end()) throw LFM3AudioError::invalidModel("missing tensor " + name);
            return array->second;
        };
        conv_ = outputArray("conv_out");
        k_ = outputArray("k_out");
        v_ = outputArray("v_out");
        // The flip happens before "emb" is read. That is fine because `outputs` still refers to
        // the set just written.
        flip_ ^= 1;
        const auto emb = outputArray("emb");
        // For example, outputRows = 3 gives 6144 half values taken from the front of "emb".
        const auto values = static_cast<std::size_t>(call.outputRows) * rowWidth;
        // validate() made sure "emb" holds T rows; a call never asks for more than T.
        if (call.outputRows < 0 || static_cast<std::int64_t>(values) > emb->count()) {
            throw LFM3AudioError::processingFailed("encoder call asks for " + std::to_string(call.outputRows) + " rows");
        }
        const auto* data = emb->data<std::uint16_t>();
        // Raw half bit patterns are appended, with no conversion.
        rows.insert(rows.end(), data, data + values);
    }
}

std::vector<std::uint16_t> LFM3AudioCoreMLEncoder::encode(const LFM3AudioMelBuffer& mel) {
    resetState();
    // Rounds up, so a trailing partial group of frames still yields one row.
    const int needed = (mel.frames + LFM3AudioEncoderPlanner::framesPerRow - 1) / LFM3AudioEncoderPlanner::framesPerRow;
    std::vector<int> candidates;
    for (const auto& [tokens, function] : functions_) {
        // Functions other than T = 12 are preferred. T = 12 is used only when no other function
        // exists.
        if (tokens != 12) candidates.push_back(tokens);
    }
    if (candidates.empty()) {
        for (const auto& [tokens, function] : functions_) candidates.push_back(tokens);
    }
    if (candidates.empty()) throw LFM3AudioError::modelNotFound("AudioEncoder");
    int t = candidates.back();
    // The candidates are ascending because the map is ordered. With {4, 16, 64}: needed 10 picks
    // 16, and needed 100 keeps 64, the largest, from candidates.back().
    for (const int size : candidates) {
        if (size >= needed) {
            t = size;
            break;
        }
    }
    LFM3AudioEncoderPlanner planner(t, 31, 32);
    std::vector<std::uint16_t> rows;
    rows.reserve(static_cast<std::size_t>(needed) * rowWidth);
    // The whole piece is pushed in one go, with the final flag set, so the planner emits every
    // call at once.
    run(planner.push(mel, true), t, rows);
    return rows;
}

}  // namespace murmel
