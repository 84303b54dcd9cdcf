/*
 * Greedy transducer decoding that carries on across calls. The constructor and reset set zero LSTM
 * states and the blank as the last token. Each decode first runs the prediction network on the
 * stored token and states. Then, for each encoder frame, it asks the joint decision model for up
 * to maxSymbolsPerFrame tokens, advancing the prediction network after each non-blank one. The
 * members are written only at the end, so a throw leaves them unchanged. Every model call goes
 * through the predictor.
 */
#include "Murmel/ASR/Streaming/UnifiedRnntDecoder.hpp"

#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/ASR/Streaming/RnntDecoder.hpp"
#include "Murmel/ASR/Streaming/StreamingModelInputs.hpp"
#include "Murmel/Shared/ASRError.hpp"

#include <array>

namespace murmel {
namespace {

// The models' input and output names, made once.
const std::array<std::string, 4> kUnifiedDecoderInputs{"targets", "target_length", "h_in", "c_in"};
// Listed in the same order as the arrays passed with them at each joint call.
const std::array<std::string, 2> kUnifiedJointInputs{"encoder_step", "decoder_step"};
const std::string kUnifiedDecoderOut = "decoder";
const std::string kUnifiedHiddenOut = "h_out";
const std::string kUnifiedCellOut = "c_out";
const std::string kUnifiedTokenOut = "token_id";
const std::string kUnifiedProbabilityOut = "token_prob";

}  // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<platform::MLModel> decoderModel,
                                       std::shared_ptr<platform::MLModel> jointDecisionModel, UnifiedConfig config,
                                       StreamingModelPredictor predictor)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(std::move(config)),
      predictor_(std::move(predictor)),
      tokenInput_(int32Array({1, 1}, 0)),
      tokenLength_(int32Array({1}, 1)) {
    // The constructor relies on reset for the initial states and last token.
    reset();
}

std::shared_ptr<platform::MLMultiArray> UnifiedRnntDecoder::zeroState(const UnifiedConfig& config) {
    return EncoderCacheManager::createZeroArray({config.decoderLayers, 1, config.decoderHidden},
                                                platform::MLMultiArrayDataType::float32);
}

void UnifiedRnntDecoder::reset() {
    // Both arrays are made before either member changes, so a failed allocation leaves the old
    // state.
    auto h = zeroState(config_);
    auto c = zeroState(config_);
    hState_ = std::move(h);
    cState_ = std::move(c);
    // Decoding starts from the blank as the prediction network's input token.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token, const std::shared_ptr<platform::MLMultiArray>& h,
                                                               const std::shared_ptr<platform::MLMultiArray>& c) {
    // The token and its length are arrays made once and rewritten for every step.
    reusableArray(tokenInput_, {1, 1}, platform::MLMultiArrayDataType::int32).data<std::int32_t>()[0] = token;
    // Inputs are the token, its length 1 and the incoming h and c states.
    const auto output = predictor_(*decoderModel_, StreamingModelInputs(kUnifiedDecoderInputs, {tokenInput_, tokenLength_, h, c}));
    DecoderStep step{outputArray(*output, kUnifiedDecoderOut), outputArray(*output, kUnifiedHiddenOut),
                     outputArray(*output, kUnifiedCellOut)};
    // A missing output stops decoding with an error rather than continuing with null arrays.
    if (!step.decoder || !step.h || !step.c) throw ASRError::processingFailed("Unified decoder failed");
    return step;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const platform::MLMultiArray& encoded,
                                                                     std::int64_t frameBegin, std::int64_t frameEnd,
                                                                     std::int64_t globalFrameOffset) {
    // Runs before the empty-range check, so even an empty range calls the decoder model once, but
    // it writes no member.
    DecoderStep current = runDecoder(lastToken_, hState_, cState_);
    // h0 and c0 are the states that produced the current prediction; that prediction came from the
    // stored states, so they start as those.
    auto h0 = hState_;
    auto c0 = cState_;
    std::int32_t last = lastToken_;
    std::vector<Emission> emissions;
    // An empty range yields no emissions and keeps the stored state and last token.
    if (frameBegin >= frameEnd) return emissions;
    const auto blank = static_cast<std::int32_t>(config_.blankIdx);
    for (std::int64_t t = frameBegin; t < frameEnd; ++t) {
        const auto step = encoderFrame(encoded, t, frame_);
        // Caps the non-blank tokens per frame; a cap of 0 emits nothing.
        for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
            const auto output = predictor_(*jointDecisionModel_, StreamingModelInputs(kUnifiedJointInputs, {step, current.decoder}));
            const auto tokenArray = outputArray(*output, kUnifiedTokenOut);
            if (!tokenArray) throw ASRError::processingFailed("Unified joint decision missing token_id");
            const auto k = static_cast<std::int32_t>(tokenArray->value(0));
            // A blank moves on to the next frame without advancing the prediction network.
            if (k == blank) break;
            const auto probArray = outputArray(*output, kUnifiedProbabilityOut);
            // The frame is global: with offset 100, local frame 3 becomes frame 103. prob is 0
            // when the joint gives no probability.
            emissions.push_back({k, globalFrameOffset + t, probArray ? static_cast<float>(probArray->value(0)) : 0.0f});
            // The states fed into the step for k, so h0, c0 and k together reproduce the new
            // prediction on the next call.
            h0 = current.h;
            c0 = current.c;
            current = runDecoder(k, current.h, current.c);
            last = k;
        }
    }
    // The state before the last emitted token: the next call recomputes its prediction from there.
    hState_ = std::move(h0);
    // Stored only after every model call has succeeded.
    cState_ = std::move(c0);
    lastToken_ = last;
    return emissions;
}

}  // namespace murmel
