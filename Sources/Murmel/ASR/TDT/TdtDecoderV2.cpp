/*
 * Decodes with TdtDecoderV3 for models whose blank id is 1024 and that need no script filtering.
 * The constructor pins that blank id into the kept config. Each call builds a decoder from that
 * config with the default logger and prediction options, and forwards every argument with no
 * language and no vocabulary.
 */
#include "Murmel/ASR/TDT/TdtDecoderV2.hpp"

namespace murmel {

TdtDecoderV2::TdtDecoderV2(ASRConfig config) : config_(std::move(config)) { config_.tdtConfig.blankId = blankId; }

TdtHypothesis TdtDecoderV2::decodeWithTimings(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                              int encoderSequenceLength, int actualAudioFrames,
                                              const platform::MLModel& decoderModel, const platform::MLModel& jointModel,
                                              TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk,
                                              int globalFrameOffset, const TokenIdSet* punctuationTokenIds,
                                              std::optional<int> emitTokensAfterGlobalFrame,
                                              std::optional<int> initialTimeIndexOverride,
                                              const platform::CancellationToken& cancellation) const {
    // A fresh decoder per call lets this const method run V3's non-const decode, and no backing
    // bindings carry over between calls.
    TdtDecoderV3 decoder(config_);
    return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames, decoderModel, jointModel,
                                     decoderState, contextFrameAdjustment, isLastChunk, globalFrameOffset, std::nullopt,
                                     nullptr, punctuationTokenIds, emitTokensAfterGlobalFrame, initialTimeIndexOverride,
                                     cancellation);
}

}  // namespace murmel
