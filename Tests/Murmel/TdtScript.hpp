/*
 * Builds a fake prediction network and joint for decoding tests and records what a decoder under
 * test does with them. Both models are scripted in the constructor. Their callbacks share one heap
 * `Data` through a `shared_ptr`, so answers and the fallback can still be scripted after the
 * models are loaded. A test scripts joint answers with `answer`/`fallback`, feeds `encoder(...)`
 * together with `decoder` and `joint` to the code under test, then checks `jointCalls`,
 * `fedTokens` and the run counts. `clearTrace` resets only the recorded traces between phases.
 */
#pragma once
// A scripted prediction network and joint model for exact TDT decode traces.
//
// The encoder output holds, at every frame f, the values f, 1000 + f, 2000 + f, ... along its hidden
// axis, so the joint reads the frame it was handed (and checks the whole strided copy). The prediction
// network answers a token with a projection filled with that token's id, counts its runs in element 0
// of the hidden state and keeps the last token fed in element 0 of the cell state. The joint answers
// from a table keyed by (frame, token whose projection it sees); unlisted keys give the fallback, a
// blank of duration class 1.
#include "Murmel/ASR/TDT/TdtDecoderState.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tdttest {

using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLFeatureProvider;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Short names for the two element types used by every feature description below.
constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto i32 = MLMultiArrayDataType::int32;

// One scripted joint result. The constructor is not explicit, so a bare token id converts to an
// answer with probability 0.9 and duration class 1.
struct JointAnswer {
    JointAnswer() = default;
    JointAnswer(int token, float probability = 0.9f, int durationClass = 1, std::vector<int> topKIds = {},
                std::vector<float> topKLogits = {})
        : token(token), probability(probability), durationClass(durationClass), topKIds(std::move(topKIds)),
          topKLogits(std::move(topKLogits)) {}

    int token = 0;
    float probability = 0.9f;
    int durationClass = 1;
    std::vector<int> topKIds;      // used by a joint with top-K outputs; padded to its K
    // Entries past those given come out as -100 in the joint's output, and entries beyond K are
    // dropped.
    std::vector<float> topKLogits;
};

// One recorded joint run. `frame` is read from element 0 of the encoder step and `lastToken` from
// element 0 of the decoder step. The defaulted `==` and the `<<` below let test assertions compare
// and print sequences of calls.
struct JointCall {
    int frame;
    int lastToken;
    bool operator==(const JointCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const JointCall& call) {
    return out << "(" << call.frame << ", " << call.lastToken << ")";
}

struct TdtScriptOptions {
    // First dimension of the `h_in`/`c_in` state shape.
    int layers = 2;
    // Length of the encoder's hidden axis, and so of the joint's `encoder_step` input.
    int hidden = 4;
    // Token of the default fallback, and the id that pads top-K ids.
    int blankId = 8192;
    int topK = 0;                                  // 0: the joint has no top-K outputs
    MLMultiArrayDataType topKIdsType = i32;        // element type the joint declares for "top_k_ids"
    bool topKLogitsOutput = true;                  // false: only "top_k_ids"
    bool projectionTimeLast = true;                // "decoder" as [1, 640, 1]; false: [1, 1, 640]
    bool decoderOutputNamedDecoder = true;         // false: the prediction network names it "projection"
};

class TdtScript {
public:
    // Members are built in declaration order, so `directory_` already exists when the constructor
    // body loads the models into it.
    explicit TdtScript(TdtScriptOptions options = {}) : options_(options), data_(std::make_shared<Data>()) {
        data_->fallback = JointAnswer(options.blankId, 0.5f, 1);
        // The state shape takes its last axis from `TdtDecoderState::hiddenSize`, not from
        // `options.hidden`.
        const std::vector<std::int64_t> stateShape{options.layers, 1, murmel::TdtDecoderState::hiddenSize};
        const std::vector<std::int64_t> projectionShape =
            options.projectionTimeLast ? std::vector<std::int64_t>{1, 640, 1} : std::vector<std::int64_t>{1, 1, 640};
        const std::string projectionName = options.decoderOutputNamedDecoder ? "decoder" : "projection";

        decoderKind_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("targets", {1, 1}, i32))
                .addInput(MLFeatureDescription::multiArray("target_length", {1}, i32))
                .addInput(MLFeatureDescription::multiArray("h_in", stateShape, f32))
                .addInput(MLFeatureDescription::multiArray("c_in", stateShape, f32))
                .addOutput(MLFeatureDescription::multiArray(projectionName, projectionShape, f32))
                .addOutput(MLFeatureDescription::multiArray("h_out", stateShape, f32))
                .addOutput(MLFeatureDescription::multiArray("c_out", stateShape, f32)),
            [data = data_, stateShape, projectionShape, projectionName](const MLFeatureProvider& in, platform::MLState*) {
                const int token = static_cast<int>(in.featureValue("targets")->multiArrayValue()->value(0));
                // Throws on any length other than 1, so the prediction network only ever runs one
                // token per call.
                if (in.featureValue("target_length")->multiArrayValue()->value(0) != 1) {
                    throw std::runtime_error("target_length must be 1");
                }
                data->fedTokens.push_back(token);
                auto hidden = MLMultiArray::make(stateShape, f32);
                hidden->copyValues(*in.featureValue("h_in")->multiArrayValue());
                // The state is copied and element 0 is incremented. Starting from zeros, element 0
                // equals the number of runs along that state chain, e.g. 3 after three runs.
                hidden->setValue(0, hidden->value(0) + 1);
                auto cell = MLMultiArray::make(stateShape, f32);
                cell->copyValues(*in.featureValue("c_in")->multiArrayValue());
                // Element 0 of the cell state holds the token just fed, which lets a test see
                // which state the decoder carried forward.
                cell->setValue(0, token);
                auto projection = MLMultiArray::make(projectionShape, f32);
                // All 640 values are set whatever the layout, because the joint reads element 0
                // and checks element 639 by flat index.
                for (std::int64_t k = 0; k < 640; ++k) projection->setValue(k, token);
                return MLFeatureDictionary{{projectionName, projection}, {"h_out", hidden}, {"c_out", cell}};
            });

        auto joint = MLModelDescription{}
                         .addInput(MLFeatureDescription::multiArray("encoder_step", {1, options.hidden, 1}, f32))
                         .addInput(MLFeatureDescription::multiArray("decoder_step", {1, 640, 1}, f32))
                         .addOutput(MLFeatureDescription::multiArray("token_id", {1, 1, 1}, i32))
                         .addOutput(MLFeatureDescription::multiArray("token_prob", {1, 1, 1}, f32))
                         .addOutput(MLFeatureDescription::multiArray("duration", {1, 1, 1}, i32));
        // The top-K outputs are declared only when K is positive; `top_k_logits` also needs
        // `topKLogitsOutput`.
        if (options.topK > 0) {
            joint.addOutput(MLFeatureDescription::multiArray("top_k_ids", {1, 1, options.topK}, options.topKIdsType));
            if (options.topKLogitsOutput) {
                joint.addOutput(MLFeatureDescription::multiArray("top_k_logits", {1, 1, options.topK}, f32));
            }
        }
        jointKind_ = std::make_unique<testsupport::ScriptedModel>(
            joint, [data = data_, options](const MLFeatureProvider& in, platform::MLState*) {
                const auto& encoderStep = *in.featureValue("encoder_step")->multiArrayValue();
                const auto& decoderStep = *in.featureValue("decoder_step")->multiArrayValue();
                // Hidden index 0 holds 1000·0 + f, so element 0 is the frame number itself.
                const int frame = static_cast<int>(encoderStep.value(0));
                for (int k = 1; k < options.hidden; ++k) {
                    // Each other hidden element must equal 1000·k + frame. For example, with
                    // hidden 4 and frame 3 the joint expects 3, 1003, 2003, 3003, and a wrong
                    // stride or axis order throws.
                    if (encoderStep.value(k) != 1000.0 * k + frame) throw std::runtime_error("encoder frame copied wrongly");
                }
                const int lastToken = static_cast<int>(decoderStep.value(0));
                // Only the first and last of the 640 values are compared.
                if (decoderStep.value(639) != lastToken) throw std::runtime_error("decoder projection copied wrongly");
                // The call is recorded before the lookup, so runs answered by the fallback also
                // appear in the trace.
                data->jointCalls.push_back({frame, lastToken});
                auto found = data->answers.find({frame, lastToken});
                const JointAnswer& answer = found != data->answers.end() ? found->second : data->fallback;
                MLFeatureDictionary out{
                    {"token_id", MLMultiArray::make({1, 1, 1}, i32, {static_cast<double>(answer.token)})},
                    {"token_prob", MLMultiArray::make({1, 1, 1}, f32, {answer.probability})},
                    {"duration", MLMultiArray::make({1, 1, 1}, i32, {static_cast<double>(answer.durationClass)})}};
                if (options.topK > 0) {
                    // Ids default to the blank and logits to -100 before the scripted entries are
                    // laid over them. For example, with K = 3 and ids {5} the output is {5, blank,
                    // blank}.
                    std::vector<double> ids(static_cast<std::size_t>(options.topK), options.blankId);
                    std::vector<double> logits(static_cast<std::size_t>(options.topK), -100.0);
                    for (std::size_t k = 0; k < answer.topKIds.size() && k < ids.size(); ++k) ids[k] = answer.topKIds[k];
                    for (std::size_t k = 0; k < answer.topKLogits.size() && k < logits.size(); ++k) {
                        logits[k] = answer.topKLogits[k];
                    }
                    // The ids array takes the declared `topKIdsType`, so a test can present them
                    // as int32 or another element type.
                    out.emplace("top_k_ids", MLMultiArray::make({1, 1, options.topK}, options.topKIdsType, ids));
                    if (options.topKLogitsOutput) out.emplace("top_k_logits", MLMultiArray::make({1, 1, options.topK}, f32, logits));
                }
                return out;
            });
        // Both scripted models are loaded from compiled folders inside the temporary directory
        // that this object owns.
        decoder = decoderKind_->load(directory_.path(), "Decoder.mlmodelc");
        this->joint = jointKind_->load(directory_.path(), "Joint.mlmodelc");
    }

    // The answer at (frame, lastToken); lastToken is the blank id right after priming.
    TdtScript& answer(int frame, int lastToken, JointAnswer answer) {
        // A later call with the same key replaces the earlier answer.
        data_->answers[{frame, lastToken}] = std::move(answer);
        return *this;
    }
    TdtScript& fallback(JointAnswer answer) {
        data_->fallback = std::move(answer);
        return *this;
    }

    // An encoder output of `frames` frames: [1, hidden, frames], or [1, frames, hidden] with `timeMajor`.
    std::shared_ptr<MLMultiArray> encoder(int frames, bool timeMajor = false) const {
        const std::int64_t hidden = options_.hidden;
        // The default layout is hidden-major, [1, hidden, frames]; `timeMajor` swaps the last two
        // axes.
        auto array = timeMajor ? MLMultiArray::make({1, frames, hidden}, f32) : MLMultiArray::make({1, hidden, frames}, f32);
        for (int f = 0; f < frames; ++f) {
            for (std::int64_t k = 0; k < hidden; ++k) {
                // For example, frame 2 at hidden index 1 holds 1002.
                const double value = 1000.0 * static_cast<double>(k) + f;
                if (timeMajor) array->setValueAt({0, f, k}, value);
                else array->setValueAt({0, k, f}, value);
            }
        }
        return array;
    }

    const std::vector<JointCall>& jointCalls() const { return data_->jointCalls; }
    const std::vector<int>& fedTokens() const { return data_->fedTokens; }
    // These counts come from the scripted models and are not reset by `clearTrace`.
    long decoderRuns() const { return decoderKind_->predictionCount(); }
    long jointRuns() const { return jointKind_->predictionCount(); }
    // Answers, the fallback and the run counts are kept; only the two recorded traces are emptied.
    void clearTrace() {
        data_->jointCalls.clear();
        data_->fedTokens.clear();
    }

    std::shared_ptr<platform::MLModel> decoder;
    std::shared_ptr<platform::MLModel> joint;

private:
    // State shared by this object and both model callbacks, which hold their own `shared_ptr`
    // copies of it.
    struct Data {
        // Keyed by (frame, token seen in the decoder projection).
        std::map<std::pair<int, int>, JointAnswer> answers;
        JointAnswer fallback;
        std::vector<JointCall> jointCalls;
        std::vector<int> fedTokens;
    };

    TdtScriptOptions options_;
    std::shared_ptr<Data> data_;
    // Holds the compiled model folders loaded in the constructor.
    testsupport::TemporaryDirectory directory_;
    std::unique_ptr<testsupport::ScriptedModel> decoderKind_;
    std::unique_ptr<testsupport::ScriptedModel> jointKind_;
};

}  // namespace tdttest
