#pragma once
// Greedy token-and-duration transducer decoding of one window of encoder frames. At each step the joint
// model looks at one encoder frame and the prediction network's output for the last token and picks a
// token and a duration class: a blank moves time on, a non-blank token is recorded with its frame,
// confidence and duration, fed to the prediction network, and moves time on by its duration. With a
// language hint the joint's top-K candidates keep tokens in the language's script.
//
// A decoder value is made for one call and keeps nothing between calls: what continues a stream is in
// the caller's TdtDecoderState, whose arrays every prediction-network run overwrites in place (also on
// a failed call). One state and one decoder must not serve two calls at once.
#include "Murmel/ASR/ASRConfig.hpp"
#include "Murmel/ASR/Language.hpp"
#include "Murmel/ASR/TDT/TdtHypothesis.hpp"
#include "Murmel/ASR/TDT/TdtModelInference.hpp"
#include "Murmel/ASR/TokenVocabulary.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <optional>
#include <span>
#include <unordered_set>

namespace murmel {

using TokenIdSet = std::unordered_set<int>;

class TdtDecoderV3 {
public:
    // `config`: reads encoderHiddenSize and, of tdtConfig, maxSymbolsPerStep, durationBins, blankId,
    // maxTokensPerChunk and consecutiveBlankLimit.
    TdtDecoderV3(AppLogger logger, ASRConfig config, TdtModelInference modelInference);
    // Logger category "TDT", prediction options without output backings.
    explicit TdtDecoderV3(ASRConfig config);

    // Decodes one window and updates `decoderState`.
    //   encoderOutput: Float32 [1, hidden, time] or [1, time, hidden]
    //   encoderSequenceLength: valid encoder frames; below 2 gives an empty result and no model run
    //   actualAudioFrames: frames holding real audio; decoding stops at min(this, encoderSequenceLength)
    //   contextFrameAdjustment: the start frame without an override; added to a carried timeJump
    //   isLastChunk: the window ends the stream: run the final flush and leave no timeJump
    //   globalFrameOffset: added to every frame so timestamps count in stream frames
    //   language: script hint (null: no top-K outputs, no script filter, no French blocklist)
    //   vocabulary: token id to piece for the filters (null: none)
    //   punctuationTokenIds: a call ending on one of these leaves no saved output (null: 7883, 7956, 8020)
    //   emitTokensAfterGlobalFrame: tokens at earlier stream frames go to the context lists
    //   initialTimeIndexOverride: explicit start frame
    //   cancellation: checked before every joint call; throws platform::CancellationError
    // Throws ASRError processingFailed for malformed model outputs ("Invalid decoder output", the
    // frame view's and the joint's texts, "Duration bin index out of range: "), and the runtime's
    // errors unchanged; a failed call leaves the state's lastToken and timeJump as they were.
    //
    // A window whose tokens pass maxTokensPerChunk is still decoded to its end (nothing after the cap
    // is dropped); the decoder logs one warning for it.
    TdtHypothesis decodeWithTimings(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                    int encoderSequenceLength, int actualAudioFrames,
                                    const platform::MLModel& decoderModel, const platform::MLModel& jointModel,
                                    TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk,
                                    int globalFrameOffset, std::optional<Language> language,
                                    const TokenVocabulary* vocabulary, const TokenIdSet* punctuationTokenIds,
                                    std::optional<int> emitTokensAfterGlobalFrame,
                                    std::optional<int> initialTimeIndexOverride,
                                    const platform::CancellationToken& cancellation = {});

    // The 44 ids of English pieces that a French hint replaces; built once.
    static const TokenIdSet& englishBlocklistIds();
    // The punctuation ids used when the caller gives none: 7883, 7956, 8020.
    static const TokenIdSet& defaultPunctuationTokenIds();

    // With a French hint: a label in the blocklist becomes the highest-logit top-K candidate that is
    // not blank, not in the blocklist, has a piece and is written in Latin (the earliest wins a tie);
    // its score is its softmax share of all top-K logits. Unchanged when there is no such candidate.
    static void applyEnglishBlocklist(int& label, float& score, std::span<const int> topKIds,
                                      std::span<const float> topKLogits, const TokenVocabulary& vocabulary, int blankId);

    const ASRConfig& config() const noexcept { return config_; }

private:
    static void tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits,
                                    std::optional<Language> language, const TokenVocabulary* vocabulary, int blankId);

    AppLogger logger_;
    ASRConfig config_;
    TdtModelInference modelInference_;
};

}  // namespace murmel
