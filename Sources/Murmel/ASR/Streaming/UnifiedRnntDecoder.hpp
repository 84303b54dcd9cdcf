#pragma once
// The greedy transducer decoder of the unified models: a prediction network ("decoder") and a
// single-step joint decision network. It keeps the state before its last emitted token, so the next call
// recomputes the prediction from there; a failed call leaves the state as it was.
#include "Murmel/ASR/Streaming/StreamingModelPredictor.hpp"
#include "Murmel/ASR/Streaming/UnifiedConfig.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace murmel {

class UnifiedRnntDecoder {
public:
    struct Emission {
        std::int64_t token = 0;
        std::int64_t frame = 0;  // global encoder frame
        float prob = 0;          // the joint's "token_prob"; 0 without it
        bool operator==(const Emission&) const = default;
    };

    // Zero states and the blank as last token. Throws when the states cannot be allocated.
    UnifiedRnntDecoder(std::shared_ptr<platform::MLModel> decoderModel, std::shared_ptr<platform::MLModel> jointDecisionModel,
                       UnifiedConfig config, StreamingModelPredictor predictor = directPrediction);

    // Decodes local frames [frameBegin, frameEnd) of an encoder output [1, D, T] (float32), local frame 0
    // being global frame `globalFrameOffset`. Throws ASRError::processingFailed ("Unified decoder failed",
    // "Unified joint decision missing token_id") and the models' errors, leaving the state unchanged.
    std::vector<Emission> decode(const platform::MLMultiArray& encoded, std::int64_t frameBegin, std::int64_t frameEnd,
                                 std::int64_t globalFrameOffset);
    // Fresh zero states and the blank as last token.
    void reset();

    // A float32 [decoderLayers, 1, decoderHidden] array of zeros.
    static std::shared_ptr<platform::MLMultiArray> zeroState(const UnifiedConfig& config);

    const std::shared_ptr<platform::MLMultiArray>& hState() const { return hState_; }
    const std::shared_ptr<platform::MLMultiArray>& cState() const { return cState_; }
    std::int32_t lastToken() const { return lastToken_; }

private:
    struct DecoderStep {
        std::shared_ptr<platform::MLMultiArray> decoder, h, c;
    };
    DecoderStep runDecoder(std::int32_t token, const std::shared_ptr<platform::MLMultiArray>& h,
                           const std::shared_ptr<platform::MLMultiArray>& c);

    std::shared_ptr<platform::MLModel> decoderModel_;
    std::shared_ptr<platform::MLModel> jointDecisionModel_;
    UnifiedConfig config_;
    StreamingModelPredictor predictor_;
    std::shared_ptr<platform::MLMultiArray> tokenInput_;   // int32 [1, 1]: the decoder step's token
    std::shared_ptr<platform::MLMultiArray> tokenLength_;  // int32 [1] holding 1
    std::shared_ptr<platform::MLMultiArray> frame_;        // the frame decoded, written again (see reusableArray)
    std::shared_ptr<platform::MLMultiArray> hState_;
    std::shared_ptr<platform::MLMultiArray> cState_;
    std::int32_t lastToken_ = 0;
};

}  // namespace murmel
