#pragma once
#include "Murmel/ASR/TDT/TdtDecoderState.hpp"

#include <optional>
#include <vector>

namespace murmel {

// The result of decoding one window. The four emitted lists have one entry per emitted token; the two
// context lists one per token decoded before the emit-after frame (fed, not emitted).
struct TdtHypothesis {
    float score = 0;                              // sum of `confidences`
    std::vector<int> tokenIds;                    // emitted tokens, in decoding order
    std::optional<TdtDecoderState> decoderState;  // the state after the call's last prediction-network run (or the entry state)
    std::vector<int> timestamps;                  // global encoder frame of each emitted token
    std::vector<int> tokenDurations;              // frames applied when each token was chosen
    std::vector<float> confidences;               // 0...1
    std::vector<int> contextTokenIds;             // tokens before the emit-after frame
    std::vector<int> contextTimestamps;           // their global encoder frames
    std::optional<int> lastToken;                 // the last non-blank token fed (the entry state's when none); none on early returns
};

}  // namespace murmel
