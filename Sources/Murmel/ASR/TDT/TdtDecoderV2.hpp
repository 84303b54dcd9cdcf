#pragma once
// The decoder of models without script filtering: the greedy loop of TdtDecoderV3 with blank id 1024
// and no language or vocabulary, so top-K outputs are never asked for and labels never replaced.
#include "Murmel/ASR/TDT/TdtDecoderV3.hpp"

namespace murmel {

class TdtDecoderV2 {
public:
    static constexpr int blankId = 1024;

    // Keeps `config` with tdtConfig.blankId set to 1024.
    explicit TdtDecoderV2(ASRConfig config);

    // TdtDecoderV3::decodeWithTimings with language and vocabulary absent; same results and failures.
    TdtHypothesis decodeWithTimings(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                    int encoderSequenceLength, int actualAudioFrames,
                                    const platform::MLModel& decoderModel, const platform::MLModel& jointModel,
                                    TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk,
                                    int globalFrameOffset, const TokenIdSet* punctuationTokenIds,
                                    std::optional<int> emitTokensAfterGlobalFrame,
                                    std::optional<int> initialTimeIndexOverride,
                                    const platform::CancellationToken& cancellation = {}) const;

    const ASRConfig& config() const noexcept { return config_; }

private:
    ASRConfig config_;
};

}  // namespace murmel
