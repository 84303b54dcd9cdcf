#pragma once
// Turns the decoder's parallel lists of one window (token ids, encoder frames, confidences, durations)
// into what callers see: "<unk>" tokens dropped, token timings in seconds, one result confidence, and
// the head of a newer window cleared of tokens that repeat the tail of the older one. The batch
// recogniser calls these with its vocabulary, configuration and logger. Mismatched list lengths are
// never errors: each operation says what it returns for them.
#include "Murmel/ASR/TDT/TdtDecoderV3.hpp"
#include "Murmel/ASR/TokenVocabulary.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/TokenTiming.hpp"

#include <cstdint>
#include <vector>

namespace murmel {

class TokenPostProcessing {
public:
    struct TokenLists {
        std::vector<int> tokenIds;
        std::vector<int> timestamps;       // encoder frames
        std::vector<float> confidences;
        std::vector<int> tokenDurations;   // frames; may be empty
        bool operator==(const TokenLists&) const = default;
    };
    struct DeduplicatedTokens {
        std::vector<int> deduped;  // `current` without its removed head
        int removedCount = 0;      // elements removed from the front of `current`
        bool operator==(const DeduplicatedTokens&) const = default;
    };

    // 0.1 when `isEmpty` (the transcript is empty); 0.5 with the warning "Expected token confidences
    // but got none - this should not happen" when the confidences are empty or their count is not
    // `tokenCount`; otherwise the mean, limited to 0.1 ... 1.0.
    static float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences,
                                     const AppLogger& logger);

    // One timing per token, sorted by frame (stably). Frames are moved earlier by the emission delay
    // (TDT_EMISSION_DELAY_FRAMES, default 1) and turned into seconds at 0.08 s per frame; a token ends
    // after its duration, else at the next token's start, and at least 1 ms after it starts. Pieces
    // have "▁" replaced by a space; unknown ids are "token_<id>". Empty when the ids, timestamps and
    // confidences differ in count; a shorter non-empty duration list shortens the result.
    static std::vector<TokenTiming> createTokenTimings(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                                       const std::vector<float>& confidences,
                                                       const std::vector<int>& tokenDurations,
                                                       const TokenVocabulary& vocabulary);

    // The lists without the tokens whose piece is "<unk>"; a list whose count differs from the ids' is
    // returned as it was.
    static TokenLists droppingUnknownTokens(std::vector<int> tokenIds, std::vector<int> timestamps,
                                            std::vector<float> confidences, std::vector<int> tokenDurations,
                                            const TokenVocabulary& vocabulary);

    // Removes from the front of `current` what repeats the tail of `previous`: a repeated punctuation
    // token (`punctuationTokens`, null: 7883, 7956, 8020), then the longest exact suffix-prefix overlap
    // of at least 2 (up to `maxOverlap`), else the longest run of at least 2 within the last 15 tokens
    // of `previous` starting within the first `boundarySearchFrames` positions of `current` (with
    // everything before it). Tokens match on id when either frame is unknown (no timestamps, or a
    // count that differs) or their frames differ by at most `frameTolerance`. Logs the overlap found at
    // debug level.
    static DeduplicatedTokens removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                           const std::vector<int>& current, int maxOverlap,
                                                           const std::vector<int>* previousTimestamps,
                                                           const std::vector<int>* currentTimestamps,
                                                           int frameTolerance, const TokenIdSet* punctuationTokens,
                                                           int boundarySearchFrames, const AppLogger& logger);

    // The emission delay in frames: TDT_EMISSION_DELAY_FRAMES as a decimal integer with an optional
    // sign, read on every call; 1 when unset, empty, malformed or beyond 64 bits.
    static std::int64_t emissionDelayFrames();
};

}  // namespace murmel
