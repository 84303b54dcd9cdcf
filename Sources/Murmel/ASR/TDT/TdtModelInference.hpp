#pragma once
// One prediction-network step and one joint step of the TDT decoder, writing the models' outputs into
// buffers the caller prepared: the decoder's new hidden and cell state into the state's own arrays,
// the joint's decision into three one-element arrays. One value serves one decode call at a time.
//
// Prediction network: "targets" Int32 [1, 1], "target_length" Int32 [1], "h_in" / "c_in" Float32
// [layers, 1, 640] in; "decoder" ([1, 640, 1] or [1, 1, 640]), "h_out", "c_out" out.
// Joint: "encoder_step" Float32 [1, hidden, 1], "decoder_step" Float32 [1, 640, 1] in; "token_id"
// Int32, "token_prob" Float32, "duration" Int32 of one element each, optional "top_k_ids" Int32 and
// "top_k_logits" Float32 of equal length out.
//
// Every failure found here is an ASRError processingFailed with the texts below; the runtime's own
// errors pass through unchanged.
#include "Murmel/ASR/TDT/EncoderFrameView.hpp"
#include "Murmel/ASR/TDT/TdtDecoderState.hpp"
#include "Murmel/ASR/TDT/TdtJointDecision.hpp"
#include "Platform/ML/MLModel.hpp"

#include <memory>
#include <utility>

namespace murmel {

class TdtModelInference {
public:
    // `predictionOptions`: the options of every prediction made through this value; their output
    // backings are replaced for each call.
    explicit TdtModelInference(platform::MLPredictionOptions predictionOptions = {});

    // Feeds `token` to the prediction network from `state`: writes it into `targetArray` (Int32
    // [1, 1]), binds "h_out"/"c_out" to the state's own arrays and predicts. Returns the prediction's
    // result (holding "decoder") and a copy of `state` updated from it.
    std::pair<std::shared_ptr<platform::MLFeatureProvider>, TdtDecoderState> runDecoder(
        int token, const TdtDecoderState& state, const platform::MLModel& model,
        const std::shared_ptr<platform::MLMultiArray>& targetArray,
        const std::shared_ptr<platform::MLMultiArray>& targetLengthArray);

    // Copies encoder frame `timeIndex` into the encoder step (`encoderDestPtr`, `encoderDestStride`
    // elements apart), runs the joint on `inputProvider` with the three one-element backings and reads
    // its decision; the top-K outputs only when `needsTopK`. `preparedDecoderStep` must already hold
    // the prediction network's output. Throws the frame view's errors and those of jointDecision.
    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex,
                                      const platform::MLMultiArray& preparedDecoderStep, const platform::MLModel& model,
                                      const platform::MLMultiArray& encoderStep, float* encoderDestPtr,
                                      std::int64_t encoderDestStride, const platform::MLFeatureProvider& inputProvider,
                                      const std::shared_ptr<platform::MLMultiArray>& tokenIdBacking,
                                      const std::shared_ptr<platform::MLMultiArray>& tokenProbBacking,
                                      const std::shared_ptr<platform::MLMultiArray>& durationBacking, bool needsTopK);

    // Reads a joint result. Throws "Joint decision output missing token_id" (token_prob, duration),
    // "Joint decision returned unexpected tensor shapes" unless each holds one element; with
    // `needsTopK`: "Expected Int32 for top_k_ids, got " / "Expected Float32 for top_k_logits, got " +
    // the raw data-type code, "Joint decision top-K outputs must be present as a pair (top_k_ids +
    // top_k_logits)", "Joint decision top-K length mismatch: " + n + " vs " + m.
    static TdtJointDecision jointDecision(const platform::MLFeatureProvider& output, bool needsTopK);

    // Copies the prediction network's "decoder" output into the [1, 640, 1] Float32 decoder step
    // (`destination`, or a new zeroed aligned array when null) and returns it. Throws "Invalid decoder
    // projection rank: " + shape, "Unsupported decoder batch dimension: " + n, "Unsupported decoder
    // projection type: " + type name, "Decoder projection hidden size mismatch: " + shape, "Decoder
    // projection time axis must be 1: " + shape, "Prepared decoder step shape mismatch: " + AxBxC, and
    // "Decoder projection stride exceeds supported range" / "Decoder destination stride exceeds
    // supported range".
    static std::shared_ptr<platform::MLMultiArray> normalizeDecoderProjection(
        const platform::MLMultiArray& projection, std::shared_ptr<platform::MLMultiArray> destination = nullptr);

    platform::MLPredictionOptions& predictionOptions() noexcept { return predictionOptions_; }

private:
    // Runs `body` while the options' backings are exactly `backings`, without allocating: the prepared
    // map is swapped in for the prediction and out again afterwards.
    template <class Body>
    auto withBackings(std::map<std::string, std::shared_ptr<platform::MLMultiArray>>& backings, Body&& body);

    platform::MLPredictionOptions predictionOptions_;
    std::map<std::string, std::shared_ptr<platform::MLMultiArray>> decoderBackings_{{"h_out", nullptr}, {"c_out", nullptr}};
    std::map<std::string, std::shared_ptr<platform::MLMultiArray>> jointBackings_{
        {"token_id", nullptr}, {"token_prob", nullptr}, {"duration", nullptr}};
    // The arrays the two maps above hold now; compared by address, never dereferenced.
    const platform::MLMultiArray* boundHidden_ = nullptr;
    const platform::MLMultiArray* boundCell_ = nullptr;
    const platform::MLMultiArray* boundTokenId_ = nullptr;
    const platform::MLMultiArray* boundTokenProb_ = nullptr;
    const platform::MLMultiArray* boundDuration_ = nullptr;
};

}  // namespace murmel
